/*
 * Checks the intrusive doubly linked chain and the table of error codes. An element embeds its own
 * link, whose data pointer leads back to the element, and the ids helper walks a chain to turn its
 * order into a plain list of numbers. A link also records the chain that holds it, and insert and
 * remove depend on that membership, which the tests follow through pairs of chains.
 */
#include <gtest/gtest.h>

#include <vector>

#include "KX_core.h"

namespace {

struct Element {
  int id;
  // Holds the address of its own element, so an element has to stay where it was built while it is
  // linked.
  KX_Chain_Item node{this};
};

std::vector<int> ids(const KX_Chain& chain) {
  std::vector<int> out;
  // The walk stops at the end sentinel, before its data is read, since no element stands behind
  // it.
  for (KX_Chain_Item* i = chain.first(); !chain.is_end(i); i = i->next) out.push_back(static_cast<Element*>(i->data)->id);
  return out;
}

TEST(Chain, EmptyChainHasLinkedSentinels) {
  KX_Chain chain;
  EXPECT_EQ(chain.head.next, &chain.tail);
  EXPECT_EQ(chain.tail.prev, &chain.head);
  // The outer links of both sentinels are null, so they mark the limits of the chain.
  EXPECT_EQ(chain.head.prev, nullptr);
  EXPECT_EQ(chain.tail.next, nullptr);
  EXPECT_EQ(chain.count, 0);
  EXPECT_TRUE(ids(chain).empty());
}

TEST(Chain, InsertAppendsOrPlacesInFront) {
  KX_Chain chain;
  Element a{1}, b{2}, c{3};
  chain.insert(&a.node);
  EXPECT_EQ(ids(chain), (std::vector<int>{1}));
  chain.insert(&b.node, nullptr);
  chain.insert(&c.node, &a.node);  // in front of the first: prepends
  EXPECT_EQ(ids(chain), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(chain.count, 3);
  EXPECT_EQ(a.node.list, &chain);
}

TEST(Chain, InsertOfAMemberChangesNothing) {
  KX_Chain one, two;
  Element a{1}, b{2};
  one.insert(&a.node);
  one.insert(&b.node);
  one.insert(&b.node, &a.node);  // same chain, other place
  two.insert(&a.node);           // other chain
  EXPECT_EQ(ids(one), (std::vector<int>{1, 2}));
  EXPECT_EQ(one.count, 2);
  EXPECT_EQ(two.count, 0);
  EXPECT_TRUE(ids(two).empty());
}

TEST(Chain, RemoveOnlyFromTheHoldingChain) {
  KX_Chain one, two;
  Element a{1}, b{2};
  one.insert(&a.node);
  one.insert(&b.node);
  two.remove(&a.node);
  EXPECT_EQ(one.count, 2);
  one.remove(&a.node);
  EXPECT_EQ(ids(one), (std::vector<int>{2}));
  EXPECT_EQ(one.count, 1);
  EXPECT_EQ(a.node.list, nullptr);
  // The first removal cleared the link's list, so this call must not lower the count a second
  // time.
  one.remove(&a.node);  // no longer a member
  EXPECT_EQ(one.count, 1);
  two.insert(&a.node);  // a removed node may join another chain
  EXPECT_EQ(ids(two), (std::vector<int>{1}));
}

TEST(Chain, NewItemIsInNoChain) {
  int payload = 0;
  KX_Chain_Item item(&payload);
  EXPECT_EQ(item.data, &payload);
  EXPECT_EQ(item.prev, nullptr);
  EXPECT_EQ(item.next, nullptr);
  EXPECT_EQ(item.list, nullptr);
}

TEST(ErrorCodes, MessagesAndIdentity) {
  const KX_error codes[] = {
#define ROW(name, message) name,
      KX_ERROR_CODES(ROW)
#undef ROW
  };
  ASSERT_EQ(std::size(codes), 21u);
  EXPECT_STREQ(KX_OK, "Operation OK");
  EXPECT_STREQ(KX_ERROR_COMMAND_NOT_FOUND, "Command not found");
  EXPECT_STREQ(KX_ERROR_COMMAND_NOT_PARAM, "Param not found");
  EXPECT_STREQ(KX_ERROR_COMMAND_NOT_SPACE, "Not enough space for command result");
  EXPECT_STREQ(KX_ERROR_AUDIO_CANNOT_OUTPUT_CLOSE, "Cannot close output audio device");
  // Compares addresses, not texts: codes are told apart by pointer, so no two names may share one
  // string.
  for (size_t i = 0; i < std::size(codes); ++i)
    for (size_t j = i + 1; j < std::size(codes); ++j) EXPECT_NE(codes[i], codes[j]) << i << " " << j;
}

}  // namespace
