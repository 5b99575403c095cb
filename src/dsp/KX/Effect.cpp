#include "KX/Effect.h"

#include <algorithm>

KX_Effect::KX_Effect() {
  soundpipe = KX_Soundpipe::current;
  if (soundpipe) {
    KX_Effect* before = soundpipe->insert_point;
    soundpipe->effects.insert(&node, before && before->node.list == &soundpipe->effects ? &before->node : nullptr);
  }
}

KX_Effect::~KX_Effect() {
  if (node.list) node.list->remove(&node);
  if (soundpipe && soundpipe->insert_point == this) soundpipe->insert_point = nullptr;
}

namespace {

// Folds a pending fade into the primary half. `from` is what the primary half shows at
// sample 0, `to` what it shows at the end; 64-bit products, truncation toward zero.
void crossfade(int32_t* primary, const int32_t* from, const int32_t* to, int32_t n) {
  const int64_t count = n;
  for (int32_t j = 0; j < n; ++j)
    primary[j] = static_cast<int32_t>((int64_t{to[j]} * j + int64_t{from[j]} * (count - j)) / count);
}

}  // namespace

void KX_Effect::fold(KX_Buffer* buf, int32_t s) {
  const int32_t n = buf->length();
  if (n > 0) {
    if (buf->transition == -1) crossfade(buf->primary, buf->alternate, buf->primary, n);
    else if (buf->transition == +1) crossfade(buf->primary, buf->primary, buf->alternate, n);
    if (s != 0) std::copy_n(buf->primary, n, buf->alternate);
  }
  buf->transition = s;
}

namespace {

KX_Effect* effect(KX_Object* o) { return static_cast<KX_Effect*>(o); }

const char* const kModeNames[KX_Effect::MODES] = {"set", "add", "sub", "stn", "adn", "sbn"};

KX_value param_before(KX_Object* o, KX_value v) {
  KX_Effect* self = effect(o);
  if (v.has_value()) {
    // Moves only within the current soundpipe, and only in front of a block that is in it.
    auto* target = static_cast<KX_Effect*>(KX_read_object_of(v, KX_Effect_class));
    KX_Soundpipe* pipe = KX_Soundpipe::current;
    if (pipe && target && target != self && target->node.list == &pipe->effects &&
        self->node.list == &pipe->effects) {
      pipe->effects.remove(&self->node);
      pipe->effects.insert(&self->node, &target->node);
    }
  }
  KX_Chain_Item* next = self->node.list ? self->node.next : nullptr;
  return KX_value::address(next ? next->data : nullptr);
}

// An unknown name, a null text or a value of another kind leaves the mode unchanged.
KX_value param_mode(KX_Object* o, KX_value v) {
  const int m = KX_read_keyword(v, kModeNames, KX_Effect::MODES);
  std::atomic<int32_t>& mode = effect(o)->mode;
  if (m >= 0) mode.store(m, std::memory_order_relaxed);
  return KX_value::text(kModeNames[mode.load(std::memory_order_relaxed)]);
}

KX_value param_clock(KX_Object* o, KX_value v) {
  if (v.has_value()) {
    effect(o)->clock.store(KX_read_truncated(v), std::memory_order_relaxed);
    effect(o)->clock_changed();
  }
  return KX_value::integer(effect(o)->clock.load(std::memory_order_relaxed));
}

KX_value param_on(KX_Object* o, KX_value v) {
  if (v.has_value()) effect(o)->on_requested.store(v.raw32() != 0, std::memory_order_relaxed);
  return KX_value::integer(effect(o)->on_requested.load(std::memory_order_relaxed));
}

}  // namespace

const KX_Class_Pair KX_Effect_class[] = {
    KX_abstract_pair(),
    {"before", &param_before},
    {"mode", &param_mode},
    {"clock", &param_clock},
    {"on", &param_on},
    {"delete", &KX_Object_delete},
    KX_base_pair(KX_Object_class),
};
