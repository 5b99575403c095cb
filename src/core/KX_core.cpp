#include "KX_core.h"

#include <atomic>

#define KX_DEFINE_ERROR(name, message) const KX_error name = message;
KX_ERROR_CODES(KX_DEFINE_ERROR)
#undef KX_DEFINE_ERROR

void KX_value::apply(void*) {}

KX_value KX_value::none() { return KX_value(); }

KX_value KX_value::nothing() {
  KX_value v;
  v.kind = VOID;
  return v;
}

KX_value KX_value::integer(int32_t i) {
  KX_value v;  // the word is zeroed first, so the upper half of a 64-bit word stays defined
  v.value.i = i;
  v.kind = INTEGER;
  return v;
}

KX_value KX_value::real(float f) {
  KX_value v;
  v.value.f = f;
  v.kind = FLOAT;
  return v;
}

KX_value KX_value::text(const char* s) {
  KX_value v;
  v.value.s = s;
  v.kind = TEXT;
  return v;
}

KX_value KX_value::address(const void* p) {
  KX_value v;
  v.value.p = const_cast<void*>(p);
  v.kind = ADDRESS;
  return v;
}

uint32_t KX_value::raw32() const {
  uint32_t raw;
  std::memcpy(&raw, &value, sizeof raw);  // the low word on a little-endian machine
  return raw;
}

const KX_value KX_value_none;

KX_Chain_Item::KX_Chain_Item(void* d) : data(d) {}

KX_Chain::KX_Chain() {
  head.next = &tail;
  tail.prev = &head;
}

void KX_Chain::insert(KX_Chain_Item* item, KX_Chain_Item* before) {
  if (item->list) return;
  KX_Chain_Item* position = before ? before : &tail;
  item->list = this;
  item->prev = position->prev;
  item->next = position;
  position->prev->next = item;
  position->prev = item;
  ++count;
}

void KX_Chain::remove(KX_Chain_Item* item) {
  if (item->list != this) return;
  item->prev->next = item->next;
  item->next->prev = item->prev;
  item->list = nullptr;
  --count;
}

namespace {

// Far more than any buffer, ring or picture of the system needs; a 32-bit process could
// rarely find it in one piece, and nothing beyond it is ever attempted.
std::atomic<size_t> g_allocation_limit{KX_fuzzing_build ? size_t{256} << 10 : size_t{1} << 30};

}  // namespace

size_t KX_allocation_limit() { return g_allocation_limit.load(std::memory_order_relaxed); }

size_t KX_set_allocation_limit(size_t bytes) { return g_allocation_limit.exchange(bytes); }

KX_Apptpl::KX_Apptpl() = default;

