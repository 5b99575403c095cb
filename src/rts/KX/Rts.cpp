/*
 * Holds what all runtimes share: chains of modes and channels, which the runtime owns and deletes,
 * and an atomic pointer to the open mode, which the audio thread reads. `mode` publishes that
 * pointer and `free` withdraws it and deletes the outputs, while modes and inputs last until
 * `exit`. The base calls touch no device; derived runtimes add the driver's work around them.
 */
#include "KX/Rts.h"

#include <bit>
#include <cstdio>

KX_Chain KX_Rts_instances;

static_assert(std::endian::native == std::endian::little, "samples are read and written as little-endian words");

std::atomic<uint32_t> KX_Rts::count_mismatches{0};

namespace {

void copy_name(char (&to)[64], const char* from) {
  std::snprintf(to, sizeof to, "%s", from ? from : "");
}

}  // namespace

KX_Rts::Mode::Mode(int32_t r, int32_t b, int32_t l, int32_t c)
    : KX_Chain_Item(this), rate(r), length(l), bits(b), channels(c) {
  static const char* const words[] = {"mono", "stereo", "trio", "quadro"};
  int used = 0;
  auto append = [&](auto... args) {
    // snprintf returns the length it wanted, so `used` can pass the end of `name`; the test then
    // drops later parts and keeps the remaining size from wrapping.
    if (used < static_cast<int>(sizeof name)) used += std::snprintf(name + used, sizeof name - used, args...);
  };
  auto separator = [&] { return used ? ", " : ""; };
  name[0] = '\0';
  // A zero value leaves its part out; 44100 gives " 44.1 kHz", padded to five places.
  if (rate) append("%5.1f kHz", rate / 1000.0);
  if (bits) append("%s%d bit", separator(), bits);
  if (channels >= 1 && channels <= 4) {
    append("%s%s", separator(), words[channels - 1]);
  } else if (channels) {
    append("%s%d ch", separator(), channels);
  }
}

KX_Rts::Chan::Chan() : KX_Chain_Item(this) {}

KX_Rts::Chan::Chan(const char* n, uint32_t f, int32_t c) : KX_Chain_Item(this), count(c), format(f) {
  copy_name(name, n);
}

KX_Rts::KX_Rts(const char* n) {
  if (n) copy_name(name, n);
}

KX_Rts::~KX_Rts() {
  delete_all<Mode>(modes);
  delete_all<Chan>(inputs);
  delete_all<Chan>(outputs);
}

template <class Element>
void KX_Rts::delete_all(KX_Chain& chain) {
  while (chain.count > 0) {
    auto* element = static_cast<Element*>(chain.first()->data);
    // Unlinked before it is deleted, because the element is itself the chain's link.
    chain.remove(element);
    delete element;
  }
}

void KX_Rts::delete_outputs() { delete_all<Chan>(outputs); }

KX_error KX_Rts::init() { return KX_OK; }

KX_error KX_Rts::exit() {
  delete_all<Mode>(modes);
  delete_all<Chan>(inputs);
  delete_all<Chan>(outputs);
  return KX_OK;
}

KX_error KX_Rts::mode(Mode* m) {
  current.store(m, std::memory_order_seq_cst);
  return KX_OK;
}

KX_error KX_Rts::free() {
  close_mode();
  delete_outputs();
  return KX_OK;
}

KX_error KX_Rts::start() {
  running = true;
  return KX_OK;
}

KX_error KX_Rts::stop() {
  running = false;
  return KX_OK;
}

KX_error KX_Rts::idle() { return KX_OK; }
