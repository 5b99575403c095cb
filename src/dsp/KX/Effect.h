// Base of every processing block: its place in the soundpipe, output mode, clock and
// click-free on/off switching.
#pragma once

#include <algorithm>
#include <atomic>

#include "KX/Buffer.h"
#include "KX/Mode.h"
#include "KX/Soundpipe.h"

class KX_Effect : public KX_Object {
 public:
  using Mode = KX_Mode::Value;
  using enum KX_Mode::Value;

  KX_Chain_Item node{this};
  bool prepared = false;
  std::atomic<int32_t> mode{SET};
  std::atomic<int32_t> clock{0};
  bool on = true;                    // whether the block ran switched on in the last block
  std::atomic<bool> on_requested{true};
  KX_Soundpipe* soundpipe = nullptr;

  KX_Effect();
  ~KX_Effect() override;

  virtual void process() {}
  virtual void prepare() { prepared = true; }
  virtual void clock_changed() {}
  virtual void reset() {}
  // What the soundpipe runs: process(), or for a block that can do the work of some of the
  // blocks after it in the same pass over the samples, its own and theirs (see take_along).
  virtual void run() { process(); }

  // The soundpipe run in which a block before this one did this block's work; the soundpipe
  // then passes it by.
  uint64_t done_in_run = 0;

  // Samples of buf for this block (null for a null buffer). While the block is being
  // switched, it works on the alternate half and the fade is folded in by the next
  // steady user of the buffer.
  int32_t* access(KX_Buffer* buf) {
    if (!buf) return nullptr;
    const int32_t s = transition();
    if (buf->transition != s) fold(buf, s);
    return s != 0 ? buf->alternate : buf->primary;
  }

  // -1 switching off, +1 switching on, 0 steady.
  int32_t transition() const {
    const bool requested = on_requested.load(std::memory_order_relaxed);
    return on == requested ? 0 : requested ? +1 : -1;
  }

  // The block after `block` in this block's soundpipe when its work can be done ahead, in this
  // block's run: it is of class `kind`, prepared and steadily on (the soundpipe would run it
  // without switching), and not done yet; null otherwise. Only run() takes blocks along: a
  // block's process() does its own work alone.
  KX_Effect* take_along(const KX_Effect* block, const KX_Class_Pair* kind) const {
    KX_Soundpipe* pipe = soundpipe;
    if (!pipe || block->node.list != &pipe->effects || pipe->effects.is_end(block->node.next)) return nullptr;
    auto* next = static_cast<KX_Effect*>(block->node.next->data);
    const bool steady = next->on && next->on_requested.load(std::memory_order_relaxed);
    return next->kx_class == kind && steady && next->prepared && next->done_in_run != pipe->runs ? next : nullptr;
  }
  // Marks a block taken along as done in this run.
  void done_ahead(KX_Effect* block) const { block->done_in_run = soundpipe->runs; }

 private:
  // Folds the buffer's pending fade for a block in transition s (see access).
  void fold(KX_Buffer* buf, int32_t s);
};

// Whether a block can work on the buffer's primary half without folding a fade first: what a
// block that does the work of others needs of every buffer they touch, so that their accesses
// change nothing whenever they happen.
inline bool KX_settled(const KX_Buffer* buf) { return buf && buf->transition == 0; }

// The samples of a one-input block for this run. The count is the input's length, never
// more than the output holds, so that no setting makes a kernel leave either buffer; a block
// missing a buffer gets null samples and does nothing. (The order of the two accesses cannot
// be seen: each folds only its own buffer's fade.)
struct KX_Io {
  int32_t* out;
  const int32_t* in;
  int32_t n;
};
inline KX_Io KX_access_io(KX_Effect* block, KX_Buffer* in, KX_Buffer* out) {
  int32_t* o = block->access(out);
  const int32_t* i = block->access(in);
  if (!o || !i) return {nullptr, nullptr, 0};
  return {o, i, std::min(in->length(), out->length())};
}

extern const KX_Class_Pair KX_Effect_class[];
