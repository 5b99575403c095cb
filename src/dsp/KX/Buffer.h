// One block of signed 32-bit samples, with a primary and an alternate half.
#pragma once

#include "KX_command.h"

class KX_Soundpipe;

class KX_Buffer : public KX_Object {
 public:
  int32_t length_setting = 0;  // `l`: -1 follows the soundpipe, 0 no storage, > 0 fixed
  int32_t n = 0;               // samples in one half of the storage
  void* name = nullptr;        // `t`, stored unchanged
  int32_t* primary = nullptr;
  int32_t* alternate = nullptr;
  int32_t position = 0;        // ring index for blocks that keep a history in the buffer
  int32_t limit = 0x3FFFFFFF;
  KX_Soundpipe* soundpipe = nullptr;  // followed soundpipe, when the setting is -1
  int32_t transition = 0;             // pending crossfade in this block: -1, 0, +1
  KX_Chain_Item node{this};
  KX_Kept_Text kept_name;  // where name points when `t` was given a literal word

  // Follows the current soundpipe (the factory's buffer) or takes a fixed length. Buffers
  // that blocks create for themselves are buffers to the command language as well.
  explicit KX_Buffer(int32_t length = -1);
  ~KX_Buffer() override;

  // Applies a length setting: new storage, both halves zeroed. Storage that cannot be had is
  // reported and leaves the buffer as it was (false).
  bool set_length(int32_t setting);
  // Samples a block processes: the setting, or the followed soundpipe's block length,
  // never more than the storage holds and never below 0.
  int32_t length() const;
  void clear();
};

extern const KX_Class_Pair KX_Buffer_class[];

// A buffer reference given to a parameter, or null when the value refers to no buffer.
KX_Buffer* KX_read_buffer(const KX_value& v);

#include "KX/Soundpipe.h"

// Every block asks, for every buffer, at every run: inline.
inline int32_t KX_Buffer::length() const {
  const int32_t setting = length_setting != -1 ? length_setting : soundpipe->block_length;
  return setting < 0 ? 0 : setting > n ? n : setting;  // a negative setting: none
}
