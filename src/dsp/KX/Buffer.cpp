/*
 * Gives a sample buffer its storage and exposes its settings as command parameters. The
 * constructor and param_l both go through set_length, which swaps the storage and records whether
 * the length is fixed or follows the current soundpipe. A buffer made while a soundpipe is current
 * joins its list, and the destructor unlinks it.
 */
#include "KX/Buffer.h"

#include <algorithm>

#include "KX/Soundpipe.h"

KX_Buffer::KX_Buffer(int32_t length) {
  kx_class = KX_Buffer_class;
  set_length(length);
  if (KX_Soundpipe* pipe = KX_Soundpipe::current) pipe->buffers.insert(&node);
}

KX_Buffer::~KX_Buffer() {
  delete[] primary;
  if (node.list) node.list->remove(&node);
}

bool KX_Buffer::set_length(int32_t setting) {
  KX_Soundpipe* follows = setting == -1 ? KX_Soundpipe::current : nullptr;
  const int32_t size = setting == -1 ? (follows ? follows->block_length : 0) : setting;
  std::unique_ptr<int32_t[]> storage;
  if (size > 0) {  // negative sizes other than -1 are treated as no storage
    // One allocation holds both halves; doubling in 64 bits keeps a size of 2^30 from overflowing
    // int32_t.
    storage = KX_allocate<int32_t>(2 * static_cast<uint64_t>(size));
    if (!storage) {
      KX_fail(KX_ERROR_MEMORY_CANNOT_ALLOCATE);
      return false;
    }
  }
  delete[] primary;
  primary = alternate = nullptr;
  n = 0;
  // With no soundpipe to follow, -1 is stored as 0, because length() dereferences soundpipe
  // whenever the setting is -1.
  length_setting = setting == -1 && !follows ? 0 : setting;
  soundpipe = follows;
  if (!storage) return true;
  primary = storage.release();
  alternate = primary + size;
  n = size;
  // The ring index must stay inside the new half: 700 becomes 188 when n is 256.
  position %= n;
  return true;
}

void KX_Buffer::clear() { std::fill_n(primary, n, 0); }

KX_Buffer* KX_read_buffer(const KX_value& v) {
  return static_cast<KX_Buffer*>(KX_read_object_of(v, KX_Buffer_class));
}

namespace {

KX_Buffer* buffer(KX_Object* o) { return static_cast<KX_Buffer*>(o); }

KX_value param_l(KX_Object* o, KX_value v) {
  if (v.has_value()) buffer(o)->set_length(KX_read_raw_int(v));
  KX_Buffer* b = buffer(o);
  return KX_value::integer(b->length_setting == -1 ? b->length() : b->length_setting);
}

// The raw word of any kind is the name; a literal word is kept as a copy of its own.
KX_value param_t(KX_Object* o, KX_value v) {
  KX_Buffer* b = buffer(o);
  if (v.kind == KX_value::TEXT) {
    // If keep returns null for a non-null word, the old name stays.
    if (const char* kept = b->kept_name.keep(v.value.s); kept || !v.value.s) b->name = const_cast<char*>(kept);
  } else if (v.has_value()) {
    b->name = v.value.p;
  }
  return KX_value::text(static_cast<const char*>(b->name));
}

KX_value param_limit(KX_Object* o, KX_value v) {
  if (v.has_value()) buffer(o)->limit = KX_read_truncated(v);
  return KX_value::integer(buffer(o)->limit);
}

}  // namespace

const KX_Class_Pair KX_Buffer_class[] = {
    KX_factory_pair<KX_Buffer>(),
    {"l", &param_l},
    {"t", &param_t},
    {"limit", &param_limit},
    {"delete", &KX_Object_delete},
    KX_base_pair(KX_Object_class),
};
