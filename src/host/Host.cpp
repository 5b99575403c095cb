#include "host/Host.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "KX_cfuncs.h"

namespace {

void report(const char* proc, KX_error error) { KX_error_func("host", __LINE__, proc, __DATE__, __TIME__, error); }

template <class T>
T* element(const KX_Chain_Item* item) {
  return static_cast<T*>(static_cast<KX_Chain_Item*>(const_cast<KX_Chain_Item*>(item))->data);
}

int32_t index_of(int32_t command) { return command & 0xFFF; }

// Zeroes a channel's block in its own format: every sample's container, stride by stride.
void silence(const KX_Rts::Chan& out) {
  auto* p = static_cast<unsigned char*>(out.samples);
  if (!p) return;
  const uint32_t f = out.format;
  const size_t stride = f & 0xFF;
  const size_t size = f >> 24 ? 4 : ((f >> 8 & 0xFF) + (f >> 16 & 0xFF)) / 8;
  for (int32_t i = 0; i < out.count; ++i) std::fill_n(p + i * stride, std::min(size, stride), 0);
}

}  // namespace

std::atomic<KX_Host*> KX_Host::active{nullptr};

KX_Host::KX_Host() {
  audio = bar.add_popup("&Audio");
  audio->add_separator();
  mode_menu = audio->add_popup("&Mode");
  channel = bar.add_popup("&Channel");
  channel->add_separator();
  input = channel->add_popup("&Input");
  channel->add_separator();
  channel->add_command("&Add", ADD << 12);
  channel->add_command("&Delete", DELETE << 12, true);
  bar.add_command("&Help (online)", HELP << 12);
}

bool KX_Host::start() {
  active.store(this);
  runtime_count = 0;
  for (const KX_Chain_Item* i = KX_Rts_instances.first(); !KX_Rts_instances.is_end(i) && runtime_count < kMax;
       i = i->next) {
    KX_Rts* r = element<KX_Rts>(i);
    audio->insert_radio(static_cast<size_t>(runtime_count), r->name, (DRIVER << 12) + runtime_count, r);
    runtimes[runtime_count++] = r;
  }
  if (runtime_count == 0) {
    report("WinMain", "No audio drivers found");
    return false;
  }
  command(DRIVER << 12);
  return true;
}

void KX_Host::command(int32_t c) {
  if (busy_ || closed_) return;  // an error box's message loop must not start another action
  const int32_t group = (c >> 12) & 0xF;
  if (group < DRIVER || group > INPUT) return;
  busy_ = true;
  if (lock.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
    run_locked(c);
    lock.unlock();
  }
  busy_ = false;
  if (close_pending_) close();
}

void KX_Host::run_locked(int32_t c) {
  const int32_t i = index_of(c);
  switch ((c >> 12) & 0xF) {
    case DRIVER:
      if (i < runtime_count) menu_driver(i);
      break;
    case MODE:
      if (i < mode_count) menu_mode(i);
      break;
    default:
      break;
  }
}

KX_error KX_Host::close_runtime() {
  KX_Rts* r = runtimes[runtime];
  if (mode_index >= 0) {
    const KX_error e = r->free();
    if (e != KX_OK) return e;
    mode_index = -1;
  }
  audio->check((DRIVER << 12) + runtime, false);
  mode_menu->remove_group(MODE);
  input->remove_group(INPUT);
  mode_count = 0;
  // The runtime's input channels go with it: no stage may keep one.
  for (InputStage& s : stages) s.channel = nullptr;
  input_count = 0;
  const KX_error e = r->exit();
  runtime = -1;
  return e;
}

KX_error KX_Host::menu_driver(int32_t index) {
  if (runtime >= 0) {
    const KX_error e = close_runtime();
    if (e != KX_OK) {
      report("menu_driver", e);
      return e;
    }
  }
  KX_Rts* r = runtimes[index];
  if (const KX_error e = r->init(); e != KX_OK) {
    report("menu_driver", e);
    return e;
  }
  audio->check((DRIVER << 12) + index, true);
  runtime = index;
  for (const KX_Chain_Item* m = r->modes.first(); !r->modes.is_end(m) && mode_count < kMax; m = m->next) {
    auto* mode = element<KX_Rts::Mode>(m);
    mode_menu->insert_radio(mode_menu->items.size(), mode->name, (MODE << 12) + mode_count, mode);
    modes[mode_count++] = mode;
  }
  fill_inputs();
  if (mode_count > 0) return menu_mode(0);
  return KX_OK;
}

void KX_Host::fill_inputs() {
  KX_Rts* r = runtimes[runtime];
  input_count = 0;
  for (const KX_Chain_Item* c = r->inputs.first(); !r->inputs.is_end(c) && input_count < kMax; c = c->next) {
    auto* chan = element<KX_Rts::Chan>(c);
    input->insert_radio(input->items.size(), chan->name, (INPUT << 12) + input_count, chan);
    stages[input_count++].channel = chan;
  }
}

KX_error KX_Host::menu_mode(int32_t index) {
  KX_Rts* r = runtimes[runtime];
  if (mode_index >= 0) {
    if (const KX_error e = r->free(); e != KX_OK) {
      report("menu_mode", e);
      return e;
    }
    mode_menu->check((MODE << 12) + mode_index, false);
    mode_index = -1;
  }
  // The new buffers exist before the old ones go; the float channel follows their length.
  KX_Rts::Mode* m = modes[index];
  std::unique_ptr<float[]> fresh(new (std::nothrow) float[static_cast<size_t>(kBlocks) * m->length]());
  if (!fresh) {
    report("menu_mode", KX_ERROR_MEMORY_CANNOT_ALLOCATE);
    return KX_ERROR_MEMORY_CANNOT_ALLOCATE;
  }
  blocks = std::move(fresh);
  block_length = m->length;
  float_channel.count = m->length;
  float_channel.samples = blocks.get();
  if (const KX_error e = r->mode(m); e != KX_OK) {
    report("menu_mode", e);
    return e;
  }
  for (InputStage& s : stages)
    if (s.users > 0) {
      stage_free(s, true);
      stage_build(s, true);
    }
  mode_menu->check((MODE << 12) + index, true);
  mode_index = index;
  return KX_OK;
}

void KX_Host::close() {
  if (busy_) {
    close_pending_ = true;
    return;
  }
  close_pending_ = false;
  if (closed_) return;
  closed_ = true;
  if (runtime >= 0) {
    KX_Rts* r = runtimes[runtime];
    if (mode_index >= 0) r->free();
    r->exit();
    runtime = -1;
    mode_index = -1;
  }
  for (InputStage& s : stages) {
    s.users = 0;
    stage_free(s, true);
    s.channel = nullptr;
  }
  KX_Host* self = this;
  active.compare_exchange_strong(self, nullptr);
  blocks.reset();
  block_length = 0;
  float_channel.count = 0;
  float_channel.samples = nullptr;
}

void KX_Host::audio_callback() {
  if (KX_Host* h = active.load(std::memory_order_relaxed)) h->process_block();
}

void KX_Host::process_block() {
  KX_Rts* r = runtime >= 0 ? runtimes[runtime] : nullptr;
  if (!lock.try_lock()) {
    // A skipped block is silence: the driver would otherwise send what its buffers held.
    skipped.fetch_add(1, std::memory_order_relaxed);
    if (!r) return;
    for (const KX_Chain_Item* c = r->outputs.first(); !r->outputs.is_end(c); c = c->next) silence(*element<KX_Rts::Chan>(c));
    return;
  }
  std::fill_n(block(MIX_L), block_length, 0.0f);
  std::fill_n(block(MIX_R), block_length, 0.0f);
  for (int32_t j = 0; j < input_count; ++j)
    if (stages[j].users > 0) stage_process(stages[j]);
  meter_countdown = (meter_countdown + 1) % InputStage::kMeterPeriod;
  if (r) {
    int32_t k = 0;
    for (const KX_Chain_Item* c = r->outputs.first(); !r->outputs.is_end(c) && k < 2; c = c->next, ++k) {
      float_channel.samples = block(k == 0 ? MIX_L : MIX_R);
      KX_Rts::copyBuffer(element<KX_Rts::Chan>(c), &float_channel);
    }
  }
  lock.unlock();
}
