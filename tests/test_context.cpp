/*
 * Checks the name and value pairs a record carries as a linked list: adding, finding, removing,
 * copying and reversing them. The tests build a list through the library's calls, or by hand from
 * plain nodes where only the links matter. They then mostly compare the whole chain, flattened
 * into strings, so a wrong order or a node left behind shows as well as a wrong value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

using testing_support::Messages;
using testing_support::Record;

namespace {

// Follows next from node to the end, one "name=value" string per variable. A null node gives an
// empty vector.
std::vector<std::string> names(const ContextVariable* node) {
  std::vector<std::string> out;
  for (; node != nullptr; node = node->next) out.push_back(std::string(node->var) + "=" + node->val);
  return out;
}

TEST(Context, AppendsInCallOrderAndFindsTheFirstInAnyCase) {
  Record r;
  ASSERT_EQ(ZALAddContext("units", "mm", r.get()), 1);
  ASSERT_EQ(ZALAddContext("UNITS", "cm", r.get()), 1);
  ASSERT_EQ(ZALAddContext("scale", "", r.get()), 1);  // stored as given
  EXPECT_EQ(names(r->context_list), (std::vector<std::string>{"units=mm", "UNITS=cm", "scale="}));
  EXPECT_STREQ(ZALGetContext("Units", r.get()), "mm");
  EXPECT_STREQ(ZALGetContext("scale", r.get()), "");
  EXPECT_EQ(ZALGetContext("missing", r.get()), nullptr);
  // The value returned is the node's own field.
  ZALGetContext("units", r.get())[0] = 'n';
  EXPECT_STREQ(r->context_list->val, "nm");
}

TEST(Context, RemoveTakesEveryVariableOfTheNameInAnyCase) {
  Record r;
  // Matches stand first, third and fourth of the five, so the removal has to move the head of the
  // list and also drop two neighbours in a row.
  for (const char* name : {"units", "scale", "UNITS", "Units", "site"}) ASSERT_EQ(ZALAddContext(name, "v", r.get()), 1);
  EXPECT_EQ(ZALRemoveContext("uNiTs", r.get()), 3);
  EXPECT_EQ(names(r->context_list), (std::vector<std::string>{"scale=v", "site=v"}));
  EXPECT_EQ(ZALRemoveContext("missing", r.get()), 0);
  EXPECT_EQ(ZALRemoveContext("site", r.get()), 1);
  EXPECT_EQ(ZALRemoveContext("scale", r.get()), 1);
  EXPECT_EQ(r->context_list, nullptr);
  EXPECT_EQ(ZALRemoveContext("scale", nullptr), 0);
  EXPECT_EQ(ZALRemoveContext(nullptr, r.get()), 0);
  EXPECT_EQ(ZALSameName("Layout", "lAYOUT"), 1);
  EXPECT_EQ(ZALSameName("\xc3\x84", "\xc3\xa4"), 0);  // only ASCII letters fold
  EXPECT_EQ(ZALSameName("a", nullptr), 0);
}

TEST(Context, CopyAppendsEveryVariableInOrder) {
  Record from, to;
  for (const char* name : {"a", "b", "A"}) ASSERT_EQ(ZALAddContext(name, name, from.get()), 1);
  ASSERT_EQ(ZALAddContext("kept", "1", to.get()), 1);
  ASSERT_EQ(ZALCopyContext(from.get(), to.get()), 1);
  EXPECT_EQ(names(to->context_list), (std::vector<std::string>{"kept=1", "a=a", "b=b", "A=A"}));
  EXPECT_EQ(names(from->context_list), (std::vector<std::string>{"a=a", "b=b", "A=A"}));
  // A record cannot be copied onto itself: appending to the very list being walked could go on
  // without end.
  EXPECT_EQ(ZALCopyContext(from.get(), from.get()), 0);
  EXPECT_EQ(ZALCopyContext(nullptr, to.get()), 0);
}

TEST(Context, LengthLimitIs63Characters) {
  Record r;
  Messages messages;
  // 63 is the longest length taken and 64 the shortest refused, for a name and a value alike.
  // Neither refusal leaves a node behind, so the list still has one.
  std::string ok(63, 'n'), too_long(64, 'n');
  EXPECT_EQ(ZALAddContext(ok.c_str(), ok.c_str(), r.get()), 1);
  EXPECT_EQ(messages.text(), "");
  EXPECT_EQ(ZALAddContext(too_long.c_str(), "v", r.get()), 0);
  EXPECT_EQ(ZALAddContext("v", too_long.c_str(), r.get()), 0);
  EXPECT_EQ(messages.text(),
            "ZAL error: variable name or its value exceeds 64 chars\n"
            "ZAL error: variable name or its value exceeds 64 chars\n");
  EXPECT_EQ(names(r->context_list).size(), 1u);
}

TEST(Context, LookupOnNullOrEmptyRecord) {
  Record r;
  EXPECT_EQ(ZALGetContext("a", nullptr), nullptr);
  EXPECT_EQ(ZALGetContext("a", r.get()), nullptr);
}

TEST(Context, ReverseRelinksInPlace) {
  // No record owns these nodes, so nothing frees them. Zeroing them makes the last next null,
  // which ends the list.
  ContextVariable nodes[3] = {};
  nodes[0].next = &nodes[1];
  nodes[1].next = &nodes[2];
  ContextVariable* head = ReverseContextList(&nodes[0]);
  EXPECT_EQ(head, &nodes[2]);
  EXPECT_EQ(nodes[2].next, &nodes[1]);
  EXPECT_EQ(nodes[1].next, &nodes[0]);
  EXPECT_EQ(nodes[0].next, nullptr);

  ContextVariable single = {};
  EXPECT_EQ(ReverseContextList(&single), &single);
  EXPECT_EQ(single.next, nullptr);
  EXPECT_EQ(ReverseContextList(nullptr), nullptr);
}

TEST(Context, ReverseOfAVeryLongListUsesNoStack) {
  // A reversal that called itself once per node would go a million calls deep here.
  std::vector<ContextVariable> nodes(1000000);
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
  ContextVariable* head = ReverseContextList(&nodes[0]);
  EXPECT_EQ(head, &nodes.back());
  EXPECT_EQ(nodes[1].next, &nodes[0]);
}

}  // namespace
