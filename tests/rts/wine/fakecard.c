/* A clocked fake sound card for the audio tests: an ALSA external PCM plugin (type
 * "tessel_fakecard") that appends every frame played to the file named by its "playback"
 * setting and records the frames of the file named by "capture" (silence after its end), in
 * the stream's own format. Its hardware position follows the monotonic clock at the stream's
 * rate, but never runs ahead of what the program has given (playback) or taken (capture): a
 * late program makes the card wait, so no frame is lost. With "strict yes" it runs on like
 * hardware instead, and a program that falls a buffer behind gets an xrun. "rates",
 * "channels" and "formats" (lists, e.g. [ 44100 ] and [ S16_LE ]) narrow what it takes.
 * Built 32-bit for the tests under 32-bit Wine and natively for the native ones. */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
  snd_pcm_ioplug_t io;
  char *path;
  FILE *file;
  int timer;
  unsigned frame_bytes;
  unsigned long long position;    /* frames the card has played or recorded */
  unsigned long long transferred; /* frames the program has written or read */
  double fraction;                /* of a frame, carried to the next advance */
  struct timespec last;
  int running;
  int strict;
} fakecard_t;

/* A narrowed parameter: the values it may take, none for the card's whole range. */
typedef struct {
  unsigned int values[16];
  unsigned int count;
} choices_t;

static double seconds(const struct timespec *t) { return t->tv_sec + t->tv_nsec * 1e-9; }

static int advance(fakecard_t *f) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  f->fraction += (seconds(&now) - seconds(&f->last)) * f->io.rate;
  f->last = now;
  unsigned long long frames = (unsigned long long)f->fraction;
  f->fraction -= (double)frames;
  const unsigned long long limit =
      f->io.stream == SND_PCM_STREAM_PLAYBACK ? f->transferred : f->transferred + f->io.buffer_size;
  if (f->strict && f->position + frames > limit) return -EPIPE;
  /* The position is reported modulo the buffer: one step must stay below a whole buffer. */
  if (frames > f->io.buffer_size - 1) frames = f->io.buffer_size - 1;
  if (f->position + frames > limit) {
    frames = limit > f->position ? limit - f->position : 0;
    f->fraction = 0;
  }
  f->position += frames;
  return 0;
}

static snd_pcm_sframes_t fc_pointer(snd_pcm_ioplug_t *io) {
  fakecard_t *f = io->private_data;
  if (f->running) {
    const int err = advance(f);
    if (err < 0) return err;
  }
  return (snd_pcm_sframes_t)(f->position % io->buffer_size);
}

static void arm(fakecard_t *f, int on) {
  struct itimerspec spec;
  memset(&spec, 0, sizeof spec);
  if (on) {
    const double period = (double)f->io.period_size / f->io.rate;
    spec.it_interval.tv_sec = (time_t)period;
    spec.it_interval.tv_nsec = (long)((period - (double)(time_t)period) * 1e9);
    spec.it_value = spec.it_interval;
  }
  timerfd_settime(f->timer, 0, &spec, NULL);
}

static int fc_start(snd_pcm_ioplug_t *io) {
  fakecard_t *f = io->private_data;
  clock_gettime(CLOCK_MONOTONIC, &f->last);
  f->fraction = 0;
  f->running = 1;
  arm(f, 1);
  return 0;
}

static int fc_stop(snd_pcm_ioplug_t *io) {
  fakecard_t *f = io->private_data;
  f->running = 0;
  arm(f, 0);
  return 0;
}

static int fc_prepare(snd_pcm_ioplug_t *io) {
  fakecard_t *f = io->private_data;
  f->running = 0; /* after an xrun the clock starts again with the stream */
  arm(f, 0);
  f->position = f->transferred = 0;
  f->fraction = 0;
  return 0;
}

static int fc_hw_params(snd_pcm_ioplug_t *io, snd_pcm_hw_params_t *params) {
  fakecard_t *f = io->private_data;
  (void)params;
  f->frame_bytes = (unsigned)(snd_pcm_format_physical_width(io->format) / 8 * (int)io->channels);
  return 0;
}

static snd_pcm_sframes_t fc_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                     snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  fakecard_t *f = io->private_data;
  char *frames = (char *)areas->addr + (areas->first + areas->step * offset) / 8;
  const int playback = io->stream == SND_PCM_STREAM_PLAYBACK;
  if (!f->file && f->path && *f->path) f->file = fopen(f->path, playback ? "ab" : "rb");
  if (playback) {
    if (f->file) fwrite(frames, f->frame_bytes, size, f->file);
  } else {
    size_t got = f->file ? fread(frames, f->frame_bytes, size, f->file) : 0;
    memset(frames + got * f->frame_bytes, 0, (size - got) * f->frame_bytes);
  }
  f->transferred += size;
  return (snd_pcm_sframes_t)size;
}

static int fc_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents) {
  fakecard_t *f = io->private_data;
  unsigned long long expirations;
  (void)nfds;
  if (read(f->timer, &expirations, sizeof expirations) < 0) expirations = 0;
  *revents = 0;
  if (pfd->revents & POLLIN) {
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(io->pcm);
    if (avail > 0) *revents = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
  }
  return 0;
}

static int fc_close(snd_pcm_ioplug_t *io) {
  fakecard_t *f = io->private_data;
  if (f->file) fclose(f->file);
  close(f->timer);
  free(f->path);
  free(f);
  return 0;
}

static const snd_pcm_ioplug_callback_t callbacks = {
    .start = fc_start,
    .stop = fc_stop,
    .pointer = fc_pointer,
    .transfer = fc_transfer,
    .close = fc_close,
    .hw_params = fc_hw_params,
    .prepare = fc_prepare,
    .poll_revents = fc_poll_revents,
};

static int narrow(snd_pcm_ioplug_t *io, int type, const choices_t *c, unsigned int min, unsigned int max) {
  return c->count ? snd_pcm_ioplug_set_param_list(io, type, c->count, c->values)
                  : snd_pcm_ioplug_set_param_minmax(io, type, min, max);
}

static int constrain(snd_pcm_ioplug_t *io, const choices_t *rates, const choices_t *channels, choices_t *formats) {
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
  static const unsigned int all_formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S24_3LE,
                                             SND_PCM_FORMAT_S24_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_FLOAT_LE};
  int err;
  if (!formats->count) {
    memcpy(formats->values, all_formats, sizeof all_formats);
    formats->count = sizeof all_formats / sizeof all_formats[0];
  }
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, formats->count, formats->values)) < 0 ||
      (err = narrow(io, SND_PCM_IOPLUG_HW_CHANNELS, channels, 1, 8)) < 0 ||
      (err = narrow(io, SND_PCM_IOPLUG_HW_RATE, rates, 8000, 192000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 4 << 20)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0)
    return err;
  return 0;
}

/* A list of positive numbers, or of sample format names. */
static int read_choices(snd_config_t *n, choices_t *c, int format_names) {
  snd_config_iterator_t i, next;
  if (snd_config_get_type(n) != SND_CONFIG_TYPE_COMPOUND) return -EINVAL;
  snd_config_for_each(i, next, n) {
    snd_config_t *e = snd_config_iterator_entry(i);
    const char *text;
    long value;
    if (c->count == sizeof c->values / sizeof c->values[0]) return -EINVAL;
    if (format_names) {
      if (snd_config_get_string(e, &text) < 0 || (value = snd_pcm_format_value(text)) == SND_PCM_FORMAT_UNKNOWN)
        return -EINVAL;
    } else if (snd_config_get_integer(e, &value) < 0 || value <= 0) {
      return -EINVAL;
    }
    c->values[c->count++] = (unsigned int)value;
  }
  return c->count ? 0 : -EINVAL;
}

SND_PCM_PLUGIN_DEFINE_FUNC(tessel_fakecard) {
  snd_config_iterator_t i, next;
  const char *playback = NULL, *capture = NULL;
  choices_t rates = {{0}, 0}, channels = {{0}, 0}, formats = {{0}, 0};
  int strict = 0;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
    if (!strcmp(id, "playback") && snd_config_get_string(n, &playback) >= 0) continue;
    if (!strcmp(id, "capture") && snd_config_get_string(n, &capture) >= 0) continue;
    if (!strcmp(id, "strict") && (strict = snd_config_get_bool(n)) >= 0) continue;
    if (!strcmp(id, "rates") && read_choices(n, &rates, 0) >= 0) continue;
    if (!strcmp(id, "channels") && read_choices(n, &channels, 0) >= 0) continue;
    if (!strcmp(id, "formats") && read_choices(n, &formats, 1) >= 0) continue;
    SNDERR("tessel_fakecard: unknown or bad field %s", id);
    return -EINVAL;
  }
  fakecard_t *f = calloc(1, sizeof *f);
  if (!f) return -ENOMEM;
  const char *path = stream == SND_PCM_STREAM_PLAYBACK ? playback : capture;
  f->path = path ? strdup(path) : NULL;
  f->strict = strict;
  f->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  f->io.version = SND_PCM_IOPLUG_VERSION;
  f->io.name = "Tessel test sound card";
  f->io.callback = &callbacks;
  f->io.private_data = f;
  f->io.poll_fd = f->timer;
  f->io.poll_events = POLLIN;
  f->io.mmap_rw = 0;
  int err = f->timer < 0 ? -errno : snd_pcm_ioplug_create(&f->io, name, stream, mode);
  if (err < 0) {
    if (f->timer >= 0) close(f->timer);
    free(f->path);
    free(f);
    return err;
  }
  if ((err = constrain(&f->io, &rates, &channels, &formats)) < 0) {
    snd_pcm_ioplug_delete(&f->io);
    return err;
  }
  *pcmp = f->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(tessel_fakecard);
