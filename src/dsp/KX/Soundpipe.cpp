/*
 * Runs a graph of blocks once per call and keeps track of which graph is current. A process call
 * resets the buffers' transition fields, advances the run counter, then walks the effects chain in
 * order under fault containment. The counter and the on flags are what the walk uses to decide
 * whether a block runs, is skipped or is reset.
 */
#include "KX/Soundpipe.h"

#include "KX/Buffer.h"
#include "KX/Effect.h"
#include "KX_Fault.h"

KX_Soundpipe* KX_Soundpipe::current = nullptr;

KX_Soundpipe::KX_Soundpipe() { current = this; }

KX_Soundpipe::~KX_Soundpipe() {
  // Members outlive their soundpipe only by mistake; make sure none points back here.
  if (current == this) current = nullptr;
  // Each pass unlinks the first item before changing the block, so the loop ends when the chain is
  // empty.
  while (effects.count) {
    auto* block = static_cast<KX_Effect*>(effects.first()->data);
    effects.remove(&block->node);
    block->soundpipe = nullptr;
  }
  while (buffers.count) {
    auto* buffer = static_cast<KX_Buffer*>(buffers.first()->data);
    buffers.remove(&buffer->node);
    if (buffer->soundpipe == this) buffer->set_length(0);
  }
}

void KX_Soundpipe::run(void* self) {
  auto* pipe = static_cast<KX_Soundpipe*>(self);
  for (KX_Chain_Item* item = pipe->effects.first(); !pipe->effects.is_end(item);) {
    auto* block = static_cast<KX_Effect*>(item->data);
    // The counter has already advanced for this call, so a mark left in run 7 no longer matches in
    // run 8.
    if (block->done_in_run == pipe->runs) {  // done, steadily on, by a block before it
      item = item->next;
      continue;
    }
    bool requested = block->on_requested.load(std::memory_order_relaxed);
    if (block->on || requested) {
      if (!block->prepared) block->prepare();
      if (block->prepared) block->run();
    }
    KX_Chain_Item* next = item->next;  // read after the block has run
    // The flag changes only after the run: a block switched off (on true, requested false) runs
    // one last time, is reset, and is passed over from the next call.
    if (block->on != requested) {
      if (!requested) block->reset();
      block->on = requested;
    }
    item = next;
  }
}

int KX_Soundpipe::process() {
  for (KX_Chain_Item* item = buffers.first(); !buffers.is_end(item); item = item->next)
    static_cast<KX_Buffer*>(item->data)->transition = 0;
  ++runs;
  // A fault abandons the rest of the walk, so later blocks do not run in this call; it is counted,
  // and the result is still 0.
  if (!KX_run_contained(&KX_Soundpipe::run, this)) faults.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void KX_Soundpipe::reset_all() {
  for (KX_Chain_Item* item = buffers.first(); !buffers.is_end(item); item = item->next)
    static_cast<KX_Buffer*>(item->data)->clear();
  for (KX_Chain_Item* item = effects.first(); !effects.is_end(item); item = item->next)
    static_cast<KX_Effect*>(item->data)->reset();
}

namespace {

KX_Soundpipe* pipe(KX_Object* o) { return static_cast<KX_Soundpipe*>(o); }

KX_Object* make_soundpipe() {
  // "KX_Soundpipe current" hands out the current soundpipe (null, refused, when none is).
  if (KX_specialobject && std::strcmp(KX_specialobject, "current") == 0) return KX_Soundpipe::current;
  return KX_factory_of<KX_Soundpipe>();
}

KX_value param_bl(KX_Object* o, KX_value v) {
  if (v.has_value()) pipe(o)->block_length = KX_read_raw_int(v);
  return KX_value::integer(pipe(o)->block_length);
}

KX_value param_be(KX_Object* o, KX_value v) {
  if (v.has_value()) pipe(o)->insert_point = static_cast<KX_Effect*>(KX_read_object_of(v, KX_Effect_class));
  return KX_value::address(static_cast<KX_Object*>(pipe(o)->insert_point));
}

// Claims the current place only if it is empty: returns 1 then, and 0 otherwise, even when this
// soundpipe already holds it.
KX_value param_b(KX_Object* o, KX_value) {
  bool became = !KX_Soundpipe::current;
  if (became) KX_Soundpipe::current = pipe(o);
  return KX_value::integer(became);
}

KX_value param_e(KX_Object* o, KX_value) {
  bool was = KX_Soundpipe::current == pipe(o);
  if (was) KX_Soundpipe::current = nullptr;
  return KX_value::integer(was);
}

}  // namespace

const KX_Class_Pair KX_Soundpipe_class[] = {
    KX_Class_Pair(&make_soundpipe),
    {"bl", &param_bl},
    {"be", &param_be},
    {"b", &param_b},
    {"e", &param_e},
    KX_base_pair(KX_Object_class),
};
