/*
 * Checks how a sample buffer gets its storage and block length, driving it mostly through text
 * commands and then reading its fields. Each test runs with a fresh 512-sample soundpipe, which a
 * new buffer joins and takes its length from unless given one. Storage is a single run of 2 * n
 * samples, primary half first, so indexing primary past n reaches the alternate half.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "KX/Buffer.h"
#include "KX/Soundpipe.h"

namespace {

// The current soundpipe is global state, so it is saved before a test's own pipe is created and
// put back after that pipe is deleted. Tests may therefore set it to null freely.
struct Buffers : ::testing::Test {
  KX_Soundpipe* saved = KX_Soundpipe::current;
  KX_Soundpipe* pipe = nullptr;
  void SetUp() override { ASSERT_EQ(KX_command("KX_Soundpipe -bl %i", &pipe, 512), KX_OK); }
  void TearDown() override {
    KX_command("%o -delete", pipe);
    KX_Soundpipe::current = saved;
  }
};

TEST_F(Buffers, FollowsTheSoundpipe) {
  KX_Buffer* b = nullptr;
  ASSERT_EQ(KX_command("KX_Buffer", &b), KX_OK);
  EXPECT_EQ(b->n, 512);
  EXPECT_EQ(b->alternate, b->primary + 512);
  for (int j = 0; j < 512; ++j) ASSERT_EQ(b->primary[j], 0);
  EXPECT_EQ(b->node.list, &pipe->buffers);
  int32_t l = 0;
  KX_command("%o -l", b, &l);
  EXPECT_EQ(l, 512);
  pipe->block_length = 100;
  KX_command("%o -l", b, &l);
  EXPECT_EQ(l, 100);
  EXPECT_EQ(b->length(), 100);
  EXPECT_EQ(b->n, 512);  // storage is sized once
  pipe->block_length = 4096;  // beyond the storage: blocks never run past it
  EXPECT_EQ(b->length(), 512);
  KX_command("%o -delete", b);
  EXPECT_EQ(pipe->buffers.count, 0);
}

TEST_F(Buffers, LengthSettings) {
  KX_Buffer* b = nullptr;
  ASSERT_EQ(KX_command("KX_Buffer -l 0", &b), KX_OK);
  int32_t l = -5;
  KX_command("%o -l", b, &l);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(b->primary, nullptr);

  // Set by hand beyond the coming size, so that the resize has to wrap it: 70 mod 64 = 6.
  b->position = 70;
  KX_command("%o -l 64", b);
  EXPECT_EQ(b->n, 64);
  EXPECT_EQ(b->position, 6);  // reduced modulo the new size
  EXPECT_EQ(b->soundpipe, nullptr);

  // The setting reads back as given, while length() clamps it to 0, so loops over a block run zero
  // times.
  KX_command("%o -l -5", b);  // no storage, and no samples for a block
  KX_command("%o -l", b, &l);
  EXPECT_EQ(l, -5);
  EXPECT_EQ(b->length(), 0);

  KX_Soundpipe::current = nullptr;
  KX_command("%o -l -1", b);  // nothing to follow
  EXPECT_EQ(b->length_setting, 0);
  EXPECT_EQ(b->primary, nullptr);
  KX_command("%o -delete", b);

  ASSERT_EQ(KX_command("KX_Buffer", &b), KX_OK);  // no soundpipe: no storage, no chain
  EXPECT_EQ(b->n, 0);
  EXPECT_EQ(b->node.list, nullptr);
  KX_command("%o -delete", b);
}

TEST_F(Buffers, NameAndLimit) {
  KX_Buffer* b = nullptr;
  const char* name = "in";
  ASSERT_EQ(KX_command("KX_Buffer -t %o -limit 0x7FFFFF00", &b, name), KX_OK);
  EXPECT_EQ(b->limit, 2147483392);
  void* t = nullptr;
  int32_t limit = 0;
  // An option followed by a value sets it; a bare one reads into the next pointer argument, in
  // order. 2.9 is truncated to 2.
  KX_command("%o -limit 2.9 -t -limit", b, &t, &limit);
  EXPECT_EQ(t, name);
  EXPECT_EQ(limit, 2);
  KX_command("%o -delete", b);
}

// Blocks read the alternate half, and some read past the block: no sample of new storage is
// left to what the memory held before.
TEST_F(Buffers, NewStorageIsZeroInBothHalves) {
  KX_Buffer* b = nullptr;
  ASSERT_EQ(KX_command("KX_Buffer -l 64", &b), KX_OK);
  for (int32_t length : {64, 1000, 64}) {
    SCOPED_TRACE(length);
    std::fill_n(b->primary, 2 * b->n, 0x5EAD5EAD);
    // Passing through length 0 drops the filled storage first, so even the 64 to 64 pass must
    // allocate again.
    ASSERT_EQ(KX_command("%o -l 0 -l %i", b, length), KX_OK);
    ASSERT_EQ(b->n, length);
    for (int j = 0; j < 2 * length; ++j) ASSERT_EQ(b->primary[j], 0) << j;
  }
  KX_command("%o -delete", b);
}

TEST_F(Buffers, ClearLeavesTheAlternateHalf) {
  KX_Buffer* b = nullptr;
  ASSERT_EQ(KX_command("KX_Buffer -l 8", &b), KX_OK);
  for (int j = 0; j < 16; ++j) b->primary[j] = j + 1;
  pipe->reset_all();
  for (int j = 0; j < 8; ++j) EXPECT_EQ(b->primary[j], 0);
  for (int j = 8; j < 16; ++j) EXPECT_EQ(b->primary[j], j + 1);
  KX_command("%o -delete", b);
}

}  // namespace
