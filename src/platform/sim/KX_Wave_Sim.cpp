/*
 * Simulates wave input and output streams with a single device thread. Runtime calls lock mutex_,
 * pass through begin(), look up their stream and change its queue; clock() takes due blocks off
 * the queues, completes them with finish() and reports them to the callbacks with the lock
 * released. Blocks returned by a reset go through pending_ to the same thread, so data messages
 * come from there only. A header has to be prepared, queued and returned before it is unprepared,
 * and breaches of such rules are logged. Time can run by the real clock or be held and released
 * block by block.
 */
#include "sim/KX_Wave_Sim.h"

#include <algorithm>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Header flags are written by the device's thread and read by the runtime's.
uint32_t flags_of(KX_Wave::Header* h) { return std::atomic_ref<uint32_t>(h->flags).load(std::memory_order_acquire); }
// The release store pairs with the acquire load in flags_of: a reader that sees done also sees the
// data and the recorded length written before it.
void set_flags(KX_Wave::Header* h, uint32_t f) {
  std::atomic_ref<uint32_t>(h->flags).store(f, std::memory_order_release);
}

bool listed(const std::vector<int32_t>& values, int32_t v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// These limits are 8 MiB of played bytes and 65536 writes. Anything beyond them still plays but is
// no longer kept.
constexpr size_t played_cap = 8u << 20, writes_cap = 1u << 16;  // what is kept for a look

}  // namespace

KX_Wave_Sim::KX_Wave_Sim() : KX_Wave_Sim(Caps()) {}

// The thread starts inside the initialiser list and uses the other members at once, so thread_ has
// to be declared after them.
KX_Wave_Sim::KX_Wave_Sim(Caps caps) : caps_(std::move(caps)), thread_([this] { clock(); }) {}

KX_Wave_Sim::~KX_Wave_Sim() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the change can't slip in between the clock's check of quit_ and its
    // wait and go unnoticed.
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
  // Only after the join, since the clock walks these streams. Streams still open here get no close
  // message.
  for (Stream* s : streams_) delete s;
}

void KX_Wave_Sim::set_caps(const Caps& caps) {
  std::lock_guard lock(mutex_);
  caps_ = caps;
}

// With 5 calls made, fail_call(2, 3) makes calls 7, 8 and 9 fail.
void KX_Wave_Sim::fail_call(int32_t n, int32_t times) {
  std::lock_guard lock(mutex_);
  fail_from_ = calls_.load() + n;
  fail_to_ = fail_from_ + times;
}

void KX_Wave_Sim::stall_input(bool stalled) {
  {
    std::lock_guard lock(mutex_);
    stalled_ = stalled;
  }
  changed_.notify_all();
}

void KX_Wave_Sim::hold_clock(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
    const auto now = Clock::now();
    // Restarts the timing of every stream, so that the time spent held is not made up in a burst
    // afterwards.
    for (Stream* s : streams_) s->due = now;
  }
  changed_.notify_all();
}

// Credits are shared by all streams of one direction, add up, and are spent only while the clock
// is held; unused ones remain for a later hold.
void KX_Wave_Sim::release(int32_t input_blocks, int32_t output_blocks) {
  {
    std::lock_guard lock(mutex_);
    input_credit_ += input_blocks;
    output_credit_ += output_blocks;
  }
  changed_.notify_all();
}

int32_t KX_Wave_Sim::violations() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(violations_.size());
}

std::vector<std::string> KX_Wave_Sim::violation_log() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

int32_t KX_Wave_Sim::open_handles() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(streams_.size());
}

int32_t KX_Wave_Sim::prepared_headers() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const Stream* s : streams_) n += s->prepared.size();
  return static_cast<int32_t>(n);
}

int32_t KX_Wave_Sim::left_prepared() const {
  std::lock_guard lock(mutex_);
  return left_prepared_;
}

std::vector<KX_Wave_Sim::Write> KX_Wave_Sim::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<unsigned char> KX_Wave_Sim::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

// Takes no lock: the caller must already hold mutex_.
void KX_Wave_Sim::violate(const char* what) { violations_.emplace_back(what); }

// The unused parameter makes the caller show that it has locked mutex_. A false result means the
// call has to return an error before it changes anything.
bool KX_Wave_Sim::begin(std::unique_lock<std::mutex>&) {
  const int32_t n = ++calls_;
  // The platform says wave functions called from the callback may deadlock.
  if (std::this_thread::get_id() == thread_.get_id()) violate("wave call from inside the callback");
  return !(n >= fail_from_ && n < fail_to_);
}

KX_Wave_Sim::Stream* KX_Wave_Sim::find(Handle h, bool input, const char* call) {
  auto* s = static_cast<Stream*>(h);
  // The set is searched by address before the pointer is followed, so a stale handle is never
  // dereferenced. An output handle given to an input call counts as unknown too.
  if (streams_.count(s) && s->input == input) return s;
  violations_.push_back(std::string(call) + ": unknown handle");
  return nullptr;
}

KX_Wave::Result KX_Wave_Sim::in_open(Handle* h, uint32_t, const Format* f, Proc proc, uintptr_t instance,
                                     uint32_t flags) {
  return open(h, f, proc, instance, flags, true);
}

KX_Wave::Result KX_Wave_Sim::out_open(Handle* h, uint32_t, const Format* f, Proc proc, uintptr_t instance,
                                      uint32_t flags) {
  return open(h, f, proc, instance, flags, false);
}

KX_Wave::Result KX_Wave_Sim::open(Handle* h, const Format* f, Proc proc, uintptr_t instance, uint32_t flags,
                                  bool input) {
  std::unique_lock lock(mutex_);
  if (!begin(lock)) return error;
  // The flag has two bits, so the whole value is compared; a single one of them would mean another
  // kind of callback.
  const bool callback = (flags & callback_function) == callback_function;
  if (!h || !f || (callback && !proc)) {
    violate("open without a handle cell, a format or a callback");
    return invalid_param;
  }
  // The derived fields have to agree with the basic ones. For 2 channels of 16 bits at 44100,
  // block_align must be 4 and bytes_per_second 176400.
  const bool opens = f->tag == format_pcm && listed(caps_.rates, static_cast<int32_t>(f->rate)) &&
                     listed(caps_.bits, f->bits) &&
                     listed(input ? caps_.in_channels : caps_.out_channels, f->channels) &&
                     f->block_align == f->channels * f->bits / 8 &&
                     f->bytes_per_second == f->rate * f->block_align;
  if (!opens) return bad_format;
  // A query ends here: no stream is made, the handle cell stays as it was and no open message is
  // sent.
  if (flags & format_query) return ok;
  auto* s = new Stream;
  s->input = input;
  s->format = *f;
  s->proc = callback ? proc : nullptr;
  s->instance = instance;
  streams_.insert(s);
  *h = s;
  // The open message runs on the caller's thread, without the lock, so that the callback can't
  // block on mutex_. The handle has been stored by then.
  lock.unlock();
  if (s->proc) s->proc(s, input ? wim_open : wom_open, instance, 0, 0);
  return ok;
}

KX_Wave::Result KX_Wave_Sim::close(Handle h, bool input) {
  std::unique_lock lock(mutex_);
  if (!begin(lock)) return error;
  Stream* s = find(h, input, "close");
  if (!s) return invalid_handle;
  if (!s->queue.empty()) return still_playing;  // the platform refuses to close a busy stream
  if (std::this_thread::get_id() != thread_.get_id()) {
    // Waits until no message for this stream is waiting or under way, because the clock still uses
    // the stream while delivering. The clock's own thread skips this, as it would wait for itself.
    changed_.wait(lock, [&] {
      return s->delivering == 0 &&
             std::none_of(pending_.begin(), pending_.end(), [&](const Delivery& d) { return d.stream == s; });
    });
  }
  left_prepared_ += static_cast<int32_t>(s->prepared.size());
  // Taken out of the set under the lock, so later calls no longer find the handle, while the
  // object lives on until its close message has been sent.
  streams_.erase(s);
  lock.unlock();
  if (s->proc) s->proc(s, input ? wim_close : wom_close, s->instance, 0, 0);
  delete s;
  return ok;
}

KX_Wave::Result KX_Wave_Sim::prepare(Handle h, Header* header, bool input) {
  std::unique_lock lock(mutex_);
  if (!begin(lock)) return error;
  Stream* s = find(h, input, "prepare");
  if (!s) return invalid_handle;
  if (!header || !header->data) {
    violate("prepare of a header without data");
    return invalid_param;
  }
  if (flags_of(header) & in_queue) {
    violate("prepare of a queued header");
    return still_playing;
  }
  // The flag is the platform's record of the preparation; a program must not clear it.
  if (s->prepared.count(header) && !(flags_of(header) & prepared)) violate("prepared flag of a prepared header cleared");
  set_flags(header, flags_of(header) | prepared);
  // Preparing the same header again is accepted, and the set still holds it once.
  s->prepared.insert(header);
  return ok;
}

KX_Wave::Result KX_Wave_Sim::unprepare(Handle h, Header* header, bool input) {
  std::unique_lock lock(mutex_);
  if (!begin(lock)) return error;
  Stream* s = find(h, input, "unprepare");
  if (!s) return invalid_handle;
  if (!header) return invalid_param;
  if (flags_of(header) & in_queue) {
    violate("unprepare of a queued header");
    return still_playing;
  }
  // A header that was never prepared also ends with ok; the erase then does nothing.
  set_flags(header, flags_of(header) & ~prepared);
  s->prepared.erase(header);
  return ok;
}

KX_Wave::Result KX_Wave_Sim::queue(Handle h, Header* header, bool input) {
  std::unique_lock lock(mutex_);
  if (!begin(lock)) return error;
  Stream* s = find(h, input, input ? "add" : "write");
  if (!s) return invalid_handle;
  if (!header || !header->data || !header->length) {
    violate("header without data");
    return invalid_param;
  }
  const uint32_t f = flags_of(header);
  // Both the flag and this stream's own set have to agree, so a header prepared on another stream
  // is refused.
  if (!(f & prepared) || !s->prepared.count(header)) {
    violate("header queued before it was prepared");
    return unprepared;
  }
  if (f & in_queue) {
    violate("header queued twice");
    return still_playing;
  }
  // Logged only; the block is queued all the same.
  if (header->length % s->format.block_align) violate("header length is not a whole number of frames");
  const auto now = Clock::now();
  // After an idle spell the timing restarts now. A due time still ahead is kept, so the new block
  // waits out the rest of the previous one's duration.
  if (s->queue.empty() && s->due < now) s->due = now;
  set_flags(header, (f & ~done) | in_queue);
  // Pointer and length are copied so that finish() can tell whether the header was altered while
  // queued.
  s->queue.push_back({header, header->data, header->length});
  if (!input && writes_.size() < writes_cap) {
    Write w{header, header->length, {}};
    std::memcpy(w.head, header->data, std::min<size_t>(sizeof w.head, header->length));
    writes_.push_back(w);
  }
  lock.unlock();
  changed_.notify_all();
  return ok;
}

KX_Wave::Result KX_Wave_Sim::run(Handle h, bool start) {
  std::unique_lock lock(mutex_);
  if (!begin(lock)) return error;
  Stream* s = find(h, true, start ? "start" : "stop");
  if (!s) return invalid_handle;
  // Only a real start resets the timing; starting a running stream again leaves it alone. After a
  // stop, queued blocks stay where they are until a start or a reset.
  if (start && !s->started) s->due = Clock::now();
  s->started = start;
  lock.unlock();
  changed_.notify_all();
  return ok;
}

KX_Wave::Result KX_Wave_Sim::reset(Handle h, bool input) {
  std::unique_lock lock(mutex_);
  if (!begin(lock)) return error;
  Stream* s = find(h, input, "reset");
  if (!s) return invalid_handle;
  // An input stream needs a new start after this before it returns blocks again.
  s->started = false;
  while (!s->queue.empty()) finish(s, pending_);
  changed_.notify_all();
  // Every returned block has reached the callback when reset returns.
  if (std::this_thread::get_id() != thread_.get_id()) {
    // The wait gives up mutex_, which the clock needs to pick up pending_ and deliver it.
    changed_.wait(lock, [&] {
      return s->delivering == 0 &&
             std::none_of(pending_.begin(), pending_.end(), [&](const Delivery& d) { return d.stream == s; });
    });
  }
  return ok;
}

// Needs mutex_ held and a block in the queue. It completes the oldest block and leaves its message
// in out for the clock to send. Blocks cut short by a reset go through here too, so inputs are
// filled and outputs count as played.
void KX_Wave_Sim::finish(Stream* s, std::vector<Delivery>& out) {
  const Queued q = s->queue.front();
  s->queue.pop_front();
  if (q.header->data != q.data || q.header->length != q.length) violate("header changed while queued");
  if (s->input) {
    // The counter runs on from block to block, so a lost or swapped block shows as a jump in the
    // bytes.
    for (uint32_t i = 0; i < q.length; ++i) q.data[i] = static_cast<char>(s->counter++);
    q.header->recorded = q.length;
    ++returned_inputs_;
  } else {
    // The inner min keeps the unsigned subtraction from going below zero.
    const size_t room = played_cap - std::min(played_cap, played_.size());
    played_.insert(played_.end(), q.data, q.data + std::min<size_t>(room, q.length));
  }
  // Comes after the data and the recorded length, since the flag tells a polling reader that both
  // are ready.
  set_flags(q.header, (flags_of(q.header) & ~in_queue) | done);
  out.push_back({s, q.header});
}

bool KX_Wave_Sim::due(Stream* s, Clock::time_point now) {
  // Stopped or stalled input is never due, not even with credit left.
  if (s->queue.empty() || (s->input && (!s->started || stalled_))) return false;
  if (held_) return (s->input ? input_credit_ : output_credit_) > 0;
  return now >= s->due;
}

void KX_Wave_Sim::clock() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    std::vector<Delivery> batch;
    // Blocks from a reset go first in the batch, ahead of those that fall due in this pass.
    batch.swap(pending_);
    const auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(50);
    for (Stream* s : streams_) {
      if (due(s, now)) {
        if (held_) --(s->input ? input_credit_ : output_credit_);
        const Format& f = s->format;
        // 1764 bytes at block_align 4 and rate 44100 last 10 ms, or 5 ms at speed 2.
        const double seconds = double(s->queue.front().length) / f.block_align / f.rate / speed.load();
        // Lateness of up to 100 ms is caught up, one block per pass; more is dropped. A 10 ms
        // block that was due 250 ms ago moves the due time to 90 ms ago. The first block of an
        // idle stream returns at once and the next one a block's duration later.
        s->due = std::max(s->due, now - std::chrono::milliseconds(100)) +
                 std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        finish(s, batch);
      }
      if (!s->queue.empty() && !held_) next = std::min(next, s->due);
    }
    if (batch.empty()) {
      changed_.wait_until(lock, next);
      continue;
    }
    // The batch has left pending_, so this count is what tells close and reset that messages are
    // still under way.
    for (const Delivery& d : batch) ++d.stream->delivering;
    lock.unlock();
    for (const Delivery& d : batch) {
      if (d.stream->proc)
        d.stream->proc(d.stream, d.stream->input ? wim_data : wom_done, d.stream->instance,
                       reinterpret_cast<uintptr_t>(d.header), 0);
    }
    lock.lock();
    for (const Delivery& d : batch) --d.stream->delivering;
    // Wakes a close or reset waiting for these messages to end.
    changed_.notify_all();
  }
}

void KX_Wave_Sim::sleep(int32_t ms) {
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms * time_scale.load()));
  // Counts the time asked for, not the time slept: at a time_scale of 0.1, sleep(200) takes about
  // 20 ms and adds 200.
  waited_ms_ += ms;
}

bool KX_Wave_Sim::wait(Signal& signal, int32_t ms) {
  // Read once, so that a change during the wait can't mix two scales. It has to be above zero, as
  // it divides below.
  const double scale = time_scale.load();
  const auto start = Clock::now();
  const bool raised = signal.wait_for(std::chrono::duration<double, std::milli>(ms * scale));
  const double real = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // A signal raised after 5 real ms at scale 0.1 counts as 50 ms; a timeout counts as the full ms.
  waited_ms_ += raised ? static_cast<int64_t>(real / scale) : ms;
  return raised;
}
