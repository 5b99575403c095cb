/*
 * Runs the audio host behind the menus: it lists runtimes, opens one in a mode, attaches plugin
 * instances to input stages, and mixes the instances' output in the audio callback. A menu command
 * enters through command, which takes the lock and lets run_locked pick the action. Each audio
 * block enters through audio_callback and goes through the stages, the instances and the mix to
 * the runtime's outputs. Both sides share the stages, instances and block buffers under the lock,
 * and the callback gives up a block sooner than wait. An input's menu index, its command index and
 * its stage index are the same number.
 */
#include "host/Host.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "KX/Rts/Asio.h"
#include "KX/Rts/Win32.h"
#include "KX_cfuncs.h"

namespace {

void report(const char* proc, KX_error error) { KX_error_func("host", __LINE__, proc, __DATE__, __TIME__, error); }

// The chain stores its objects as untyped pointers, so the caller must name the type that the list
// really holds.
template <class T>
T* element(const KX_Chain_Item* item) {
  return static_cast<T*>(static_cast<KX_Chain_Item*>(const_cast<KX_Chain_Item*>(item))->data);
}

// The low 12 bits are the index and the bits above them the group. With group_input at 6,
// command_of(6, 3) is 0x6003, and index_of(0x6003) is 3 again.
int32_t index_of(int32_t command) { return command & 0xFFF; }
int32_t command_of(int32_t group, int32_t index) { return (group << 12) + index; }

constexpr char kUnconnected[] = "Unconnected";
// The editor area when the first instance gives no rectangle: 600 x 800.
constexpr ERect kDefaultEditor{0, 0, 800, 600};

// Zeroes a channel's block in its own format: every sample's container, stride by stride.
void silence(const KX_Rts::Chan& out) {
  auto* p = static_cast<unsigned char*>(out.samples);
  if (!p) return;
  // The low byte is the stride in bytes. A nonzero top byte means 4-byte samples; otherwise the
  // two middle bytes add up to the sample's bits. For 0x00081004 the stride is 4 and the size (16
  // + 8) / 8 = 3, so three of every four bytes are cleared.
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
  channel->add_command("&Add", group_add << 12);
  channel->add_command("&Delete", group_delete << 12, true);
  bar.add_command("&Help (online)", group_help << 12);
}

namespace {

std::vector<KX_Host::Runtime_Class>& registered() {
  static std::vector<KX_Host::Runtime_Class> classes;
  return classes;
}

}  // namespace

KX_error KX_Host::class_init(std::vector<Runtime_Class> classes) {
  for (Runtime_Class& c : classes) {
    const KX_error e = c.init(&audio_callback);
    // Recorded before the result is looked at, so class_exit also runs the exit of a class whose
    // init failed.
    registered().push_back(std::move(c));
    if (e != KX_OK) return e;
  }
  return KX_OK;
}

void KX_Host::class_init(KX_Asio_Host* drivers, KX_Wave* wave) {
  class_init({{[drivers](KX_Rts_Callback cb) { return KX_Rts_Asio::classInit(cb, drivers); }, &KX_Rts_Asio::classExit},
              {[wave](KX_Rts_Callback cb) { return KX_Rts_Win32::classInit(cb, wave); }, &KX_Rts_Win32::classExit}});
}

void KX_Host::class_exit() {
  std::vector<Runtime_Class>& classes = registered();
  for (auto c = classes.rbegin(); c != classes.rend(); ++c) c->exit();
  classes.clear();
}

bool KX_Host::start() {
  active.store(this);
  runtime_count = 0;
  for (const KX_Chain_Item* i = KX_Rts_instances.first(); !KX_Rts_instances.is_end(i) && runtime_count < kMax;
       i = i->next) {
    KX_Rts* r = element<KX_Rts>(i);
    audio->insert_radio(static_cast<size_t>(runtime_count), r->name, (group_driver << 12) + runtime_count, r);
    runtimes[runtime_count++] = r;
  }
  if (runtime_count == 0) {
    report("WinMain", "No audio drivers found");
    return false;
  }
  // The first runtime opens as a menu choice would, under the lock. True only means that a runtime
  // was listed: an open that fails makes its own report and does not change the result.
  command(group_driver << 12);
  return true;
}

// The lock is recursive and would let the same thread in again, so busy_ is what keeps actions
// from nesting. Group help lies outside the accepted range and is left to the caller.
void KX_Host::command(int32_t c) {
  if (busy_ || closed_) return;  // an error box's message loop must not start another action
  const int32_t group = (c >> 12) & 0xF;
  if (group < group_driver || group > group_input) return;
  busy_ = true;
  actions_begun.fetch_add(1);
  // After kLockWaitMs without the lock the action is dropped, yet actions_ended still advances, so
  // the two counters meet again.
  if (lock.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
    run_locked(c);
    lock.unlock();
  }
  actions_ended.fetch_add(1);
  busy_ = false;
  // This must follow the clearing of busy_, because close only notes the request while that is
  // set.
  if (close_pending_) close();
}

void KX_Host::run_locked(int32_t c) {
  const int32_t i = index_of(c);
  switch ((c >> 12) & 0xF) {
    case group_driver:
      if (i < runtime_count) menu_driver(i);
      break;
    case group_mode:
      if (i < mode_count) menu_mode(i);
      break;
    case group_add:
      menu_add();
      break;
    case group_delete:
      menu_delete();
      break;
    case group_channel:
      if (i < instance_count) menu_channel(i);
      break;
    case group_input:
      if (i < input_count && selected >= 0) menu_input(i);
      break;
    default:
      break;
  }
}

// A host stops its instances before their audio stops, and after it opens a mode gives each
// the mode's rate and starts it: every start is from silence, whatever an instance held.
void KX_Host::suspend_instances() {
  for (int32_t i = 0; i < instance_count; ++i) instances[i]->dispatch(kx_vst::op_mains_changed, 0, 0);
}

// Needs an open mode, since the rate is read through mode_index. The rate is set before the
// instance is switched on.
void KX_Host::start_instance(KX_Host_Instance& instance) {
  instance.dispatch(kx_vst::op_set_sample_rate, 0, 0, nullptr, static_cast<float>(modes[mode_index]->rate));
  instance.dispatch(kx_vst::op_mains_changed, 0, 1);
}

// If free fails, the runtime, its mode and its menu entries stay selected. If exit fails, runtime
// is already -1. In both cases menu_driver stops there and opens nothing new.
KX_error KX_Host::close_runtime() {
  KX_Rts* r = runtimes[runtime];
  if (mode_index >= 0) {
    suspend_instances();
    const KX_error e = r->free();
    if (e != KX_OK) return e;
    mode_index = -1;
  }
  audio->check((group_driver << 12) + runtime, false);
  mode_menu->remove_group(group_mode);
  input->remove_group(group_input);
  mode_count = 0;
  // The runtime's input channels go with it: no stage may keep one.
  for (KX_Host_Stage& s : stages) s.channel = nullptr;
  input_count = 0;
  // The callback reads this without the lock when it skips a block, so it is cleared before the
  // runtime exits.
  playing.store(nullptr, std::memory_order_relaxed);
  const KX_error e = r->exit();
  runtime = -1;
  return e;
}

// Instances keep their input index across the switch. One on input 3 becomes unconnected when the
// new runtime has two inputs, and listens to the new input 3 when it has eight. When init fails,
// runtime stays -1 with the mode and input lists empty.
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
  audio->check((group_driver << 12) + index, true);
  runtime = index;
  playing.store(r, std::memory_order_relaxed);
  for (const KX_Chain_Item* m = r->modes.first(); !r->modes.is_end(m) && mode_count < kMax; m = m->next) {
    auto* mode = element<KX_Rts::Mode>(m);
    mode_menu->insert_radio(mode_menu->items.size(), mode->name, (group_mode << 12) + mode_count, mode);
    modes[mode_count++] = mode;
  }
  fill_inputs();
  relabel_instances();
  if (mode_count > 0) return menu_mode(0);
  return KX_OK;
}

// Expects the old input entries to be gone already, as close_runtime leaves them. The selected
// instance's check mark went with those entries and is set again at the end.
void KX_Host::fill_inputs() {
  KX_Rts* r = runtimes[runtime];
  input_count = 0;
  for (const KX_Chain_Item* c = r->inputs.first(); !r->inputs.is_end(c) && input_count < kMax; c = c->next) {
    auto* chan = element<KX_Rts::Chan>(c);
    input->insert_radio(input->items.size(), chan->name, (group_input << 12) + input_count, chan);
    stages[input_count++].channel = chan;
  }
  if (selected >= 0 && instances[selected]->input >= 0 && instances[selected]->input < input_count)
    input->check(command_of(group_input, instances[selected]->input), true);
}

// Instances whose input the runtime no longer has release their stage and become
// "Unconnected"; the others take their new channel's name.
void KX_Host::relabel_instances() {
  for (int32_t i = 0; i < instance_count; ++i) {
    KX_Host_Instance& in = *instances[i];
    if (in.input >= input_count) release_input(in);
    relabel(i);
  }
}

// A connected instance's stage must have its channel by now, so after a change of runtime this
// runs only once fill_inputs is done.
void KX_Host::relabel(int32_t index) {
  KX_Host_Instance& in = *instances[index];
  in.set_label(index + 1, in.connected() ? stages[in.input].channel->name : kUnconnected);
  if (KX_Host_Menu::Item* item = channel->find(command_of(group_channel, index))) item->text = in.label;
}

// Only the selected instance's stage is on the panel, so only that one is unchecked and hidden.
// Here and in the other actions users falls before stage_free, and rises after stage_build.
void KX_Host::release_input(KX_Host_Instance& in) {
  if (!in.connected()) return;
  KX_Host_Stage& s = stages[in.input];
  if (selected >= 0 && instances[selected].get() == &in) {
    input->check(command_of(group_input, in.input), false);
    stage_hide(s, panel);
  }
  --s.users;
  stage_free(s, false);
  in.input = -1;
}

KX_error KX_Host::menu_mode(int32_t index) {
  KX_Rts* r = runtimes[runtime];
  if (mode_index >= 0) {
    suspend_instances();
    if (const KX_error e = r->free(); e != KX_OK) {
      report("menu_mode", e);
      return e;
    }
    mode_menu->check((group_mode << 12) + mode_index, false);
    mode_index = -1;
  }
  // The new buffers exist before the old ones go; the float channel follows their length.
  KX_Rts::Mode* m = modes[index];
  // One zeroed allocation holds all five blocks end to end. With a length of 512 it has 2560
  // floats, and block(block_mix_l) starts at 3 * 512 = 1536. If it fails, the old blocks and their
  // length still match, but no mode is open.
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
  // Set before the instances start, because start_instance reads the rate through it. Had the
  // runtime refused the mode, it would still be -1.
  mode_index = index;
  for (int32_t i = 0; i < instance_count; ++i) start_instance(*instances[i]);
  // Stages in use are rebuilt for the new mode. The others wait until an instance takes them.
  for (KX_Host_Stage& s : stages)
    if (s.users > 0) {
      stage_free(s, true);
      stage_build(s, true);
    }
  mode_menu->check((group_mode << 12) + index, true);
  return KX_OK;
}

void KX_Host::menu_add() {
  if (instance_count >= kMax || !entry) return;
  auto made = std::make_unique<KX_Host_Instance>();
  // A plugin that cannot build has shown its own box; no instance comes of it.
  made->effect = entry(&host_audio_master);
  if (!made->effect) return;
  // Without an open mode there is no rate to give; menu_mode starts the instance when one opens.
  if (runtime >= 0 && mode_index >= 0) start_instance(*made);
  const char* text = kUnconnected;
  // Takes the first input that nobody uses: with 0 and 1 taken it is 2. When all are taken the
  // instance is added unconnected.
  for (int32_t j = 0; runtime >= 0 && j < input_count; ++j)
    if (stages[j].users == 0) {
      text = stages[j].channel->name;
      made->input = j;
      stage_build(stages[j], false);
      ++stages[j].users;
      break;
    }
  const int32_t index = instance_count;
  made->set_label(index + 1, text);
  // Channel entries stand before the popup's first separator, so the index is also the position.
  // The object stays where it is when its owner moves below, which keeps the entry's data pointer
  // valid.
  channel->insert_radio(static_cast<size_t>(index), made->label, command_of(group_channel, index), made.get());
  instances[index] = std::move(made);
  ++instance_count;
  menu_channel(index);
  channel->find(command_of(group_delete, 0))->grayed = instance_count < 2;
  channel->find(command_of(group_add, 0))->grayed = instance_count >= kMax;
}

// The last remaining instance cannot be deleted.
void KX_Host::menu_delete() {
  if (instance_count < 2) return;
  const int32_t s = selected;
  // Another instance is selected first, so the editor closes and the stage leaves the panel while
  // the old instance still exists.
  menu_channel(s == 0 ? 1 : 0);
  std::erase_if(channel->items, [s](const KX_Host_Menu::Item& i) { return i.command == command_of(group_channel, s); });
  std::unique_ptr<KX_Host_Instance> gone = std::move(instances[s]);
  if (gone->connected()) {
    --stages[gone->input].users;
    stage_free(stages[gone->input], false);
  }
  gone.reset();  // closes the plugin
  // Closes the gap from below, so each command number is free before the next entry takes it.
  // Deleting 1 of four moves 2 to 1 and then 3 to 2, and each new label needs the renumbered
  // entry.
  for (int32_t i = s; i + 1 < instance_count; ++i) {
    instances[i] = std::move(instances[i + 1]);
    channel->find(command_of(group_channel, i + 1))->command = command_of(group_channel, i);
    relabel(i);
  }
  --instance_count;
  // Correct in both cases: after deleting 0, the selected instance 1 has moved down to 0;
  // otherwise 0 was selected and did not move.
  selected = 0;
  channel->find(command_of(group_delete, 0))->grayed = instance_count < 2;
  channel->find(command_of(group_add, 0))->grayed = false;
}

// All instances share one editor window, so the old editor closes before the new one opens.
// Choosing the selected instance again closes and reopens its editor.
void KX_Host::menu_channel(int32_t index) {
  if (selected >= 0) {
    KX_Host_Instance& old = *instances[selected];
    channel->check(command_of(group_channel, selected), false);
    old.dispatch(kx_vst::op_edit_close, 0, 0, editor_window);
    if (old.connected()) {
      input->check(command_of(group_input, old.input), false);
      stage_hide(stages[old.input], panel);
    }
  }
  KX_Host_Instance& in = *instances[index];
  channel->check(command_of(group_channel, index), true);
  if (in.connected()) {
    stage_show(stages[in.input], panel);
    input->check(command_of(group_input, in.input), true);
  }
  in.dispatch(kx_vst::op_edit_open, 0, 0, editor_window);
  selected = index;
  if (in.connected()) stages[in.input].show_learn();
}

// Unlike menu_add, this may pick an input already in use; the stage is then shared and its users
// goes from 1 to 2. The old stage is left first, so choosing the same input again releases and
// rebuilds it when nobody else uses it.
void KX_Host::menu_input(int32_t index) {
  KX_Host_Instance& in = *instances[selected];
  if (in.connected()) {
    input->check(command_of(group_input, in.input), false);
    KX_Host_Stage& old = stages[in.input];
    stage_hide(old, panel);
    --old.users;
    stage_free(old, false);
  }
  KX_Host_Stage& s = stages[index];
  input->check(command_of(group_input, index), true);
  stage_build(s, false);
  ++s.users;
  stage_show(s, panel);
  in.input = index;
  relabel(selected);
  s.show_learn();
}

ERect KX_Host::editor_rect() {
  ERect* rect = nullptr;
  // Both a nonzero answer and a filled-in pointer are required before the rectangle is copied out.
  if (instance_count > 0 && instances[0]->dispatch(kx_vst::op_edit_get_rect, 0, 0, &rect) && rect) return *rect;
  report("WinMain", "Cannot get metrics of effect editor");
  return kDefaultEditor;
}

// The name is empty without an instance, and its last byte is always a terminator, whatever the
// plugin wrote within the array.
void KX_Host::product(char (&name)[kx_vst::identity_size]) {
  name[0] = '\0';
  if (instance_count > 0) instances[0]->dispatch(kx_vst::op_get_product_string, 0, 0, name);
  name[sizeof name - 1] = '\0';
}

// Runs once; later calls return early. The runtime is freed and exited before any instance or
// buffer goes, and errors from it do not stop the close.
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
    playing.store(nullptr, std::memory_order_relaxed);
    r->exit();
    runtime = -1;
    mode_index = -1;
  }
  // Every instance leaves its stage, the shown one first off the panel, and closes.
  if (selected >= 0 && instances[selected]->connected()) stage_hide(stages[instances[selected]->input], panel);
  for (int32_t i = 0; i < instance_count; ++i) {
    KX_Host_Instance& in = *instances[i];
    if (in.connected()) {
      --stages[in.input].users;
      stage_free(stages[in.input], false);
      in.input = -1;
    }
    instances[i].reset();
  }
  instance_count = 0;
  selected = -1;
  for (KX_Host_Stage& s : stages) s.channel = nullptr;
  // Clears active only if it still names this host, so one that started later keeps its callback.
  // The exchange overwrites its expected value on failure, hence the local copy.
  KX_Host* self = this;
  active.compare_exchange_strong(self, nullptr);
  blocks.reset();
  block_length = 0;
  float_channel.count = 0;
  float_channel.samples = nullptr;
}

void KX_Host::paint_meters() {
  // An error box's message loop during an action may run this: the stages are changing then.
  if (busy_ || closed_ || selected < 0 || !instances[selected]->connected()) return;
  stage_paint(stages[instances[selected]->input]);
}

void KX_Host::audio_callback() {
  if (KX_Host* h = active.load(std::memory_order_relaxed)) h->process_block();
}

void KX_Host::process_block() {
  const uint32_t ended = actions_ended.load();
  if (!lock.try_lock()) {
    // A skipped block is silence: the driver would otherwise send what its buffers held. The
    // streaming runtime's outputs change only while its audio thread is stopped.
    skipped.fetch_add(1, std::memory_order_relaxed);
    // With 5 ended before the try and 6 begun after it, an action explains the skip. With 5 and 5
    // none does, and the block is counted here.
    if (actions_begun.load() == ended) skipped_without_action.fetch_add(1, std::memory_order_relaxed);
    KX_Rts* r = playing.load(std::memory_order_relaxed);
    if (!r) return;
    for (const KX_Chain_Item* c = r->outputs.first(); !r->outputs.is_end(c); c = c->next) silence(*element<KX_Rts::Chan>(c));
    return;
  }
  KX_Rts* r = runtime >= 0 ? runtimes[runtime] : nullptr;
  std::fill_n(block(block_mix_l), block_length, 0.0f);
  std::fill_n(block(block_mix_r), block_length, 0.0f);
  for (int32_t j = 0; j < input_count; ++j)
    if (stages[j].users > 0) stage_process(stages[j]);
  // Counts up and wraps to 0, so the meter measures one block in every kMeterPeriod, and only for
  // the selected instance.
  meter_countdown = (meter_countdown + 1) % KX_Host_Stage::kMeterPeriod;
  if (meter_countdown == 0 && selected >= 0 && instances[selected]->connected())
    stage_meter(stages[instances[selected]->input]);
  run_instances();
  if (r) {
    int32_t k = 0;
    // Mix left goes to the first output and mix right to the second; a runtime with a single
    // output gets the left one.
    for (const KX_Chain_Item* c = r->outputs.first(); !r->outputs.is_end(c) && k < 2; c = c->next, ++k) {
      float_channel.samples = block(k == 0 ? block_mix_l : block_mix_r);
      KX_Rts::copyBuffer(element<KX_Rts::Chan>(c), &float_channel);
    }
  }
  lock.unlock();
}

void KX_Host::run_instances() {
  float* in = block(block_in);
  float* out_l = block(block_out_l);
  float* out_r = block(block_out_r);
  float* mix_l = block(block_mix_l);
  float* mix_r = block(block_mix_r);
  float* inputs[1] = {in};
  float* outputs[2] = {out_l, out_r};
  for (int32_t i = 0; i < instance_count; ++i) {
    KX_Host_Instance& instance = *instances[i];
    // An instance without an input, or whose stage has no sample buffer, adds nothing to the mix.
    if (!instance.connected() || !stages[instance.input].own.samples) continue;
    float_channel.samples = in;
    KX_Rts::copyBuffer(&float_channel, &stages[instance.input].own);
    AEffect* e = instance.effect;
    // The output blocks are overwritten for each instance, so they are added to the mix before the
    // next one runs. Samples of 0.25 and 0.5 give 0.75; the sum is not limited here.
    e->processReplacing(e, inputs, outputs, block_length);
    for (int32_t k = 0; k < block_length; ++k) {
      mix_l[k] += out_l[k];
      mix_r[k] += out_r[k];
    }
  }
}
