// Context variables: free name/value pairs that travel with a data set.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "limits.hpp"
#include "messages.hpp"
#include "records_internal.hpp"
#include "text.hpp"
#include "zal.h"

extern "C" {

// Keeps a data set's name/value pairs in a singly linked list of malloc'd nodes, oldest first.
// Adding and copying append at the tail without looking for duplicates, lookup takes the first
// match, and removal frees every match. Names match without regard to ASCII case.
int ZALAddContext(const char* var, const char* val, ZAT* zat) {
  if (var == nullptr || val == nullptr || zat == nullptr) return 0;
  std::size_t var_length = std::strlen(var);
  std::size_t val_length = std::strlen(val);
  if (var_length > daveda::kMaxLabelLength || val_length > daveda::kMaxLabelLength) {
    daveda::report(DAVEDA_MSG_CONTEXT_TOO_LONG, daveda::kNoLine, ZAL_LABEL_SIZE);
    return 0;
  }
  auto* node = static_cast<ContextVariable*>(std::malloc(sizeof(ContextVariable)));
  if (node == nullptr) return 0;
  std::memcpy(node->var, var, var_length + 1);
  std::memcpy(node->val, val, val_length + 1);
  node->next = nullptr;

  // Holding the address of the pointer to fill makes an empty list and a longer one the same case.
  ContextVariable** link = &zat->context_list;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return 1;
}

// Of several pairs with one name, the oldest is found. The result points into the node, so it
// dangles once ZALRemoveContext frees that pair.
char* ZALGetContext(const char* varname, const ZAT* zat) {
  if (zat == nullptr || varname == nullptr) return nullptr;
  for (ContextVariable* node = zat->context_list; node != nullptr; node = node->next) {
    if (daveda::ascii_iequals(daveda::label_view(node->var), varname)) return node->val;
  }
  return nullptr;
}

// Pairs already in the target stay ahead of the copies, so their values still win a lookup. An
// empty source gives 1 and changes nothing.
int ZALCopyContext(const ZAT* from, ZAT* to) {
  if (from == nullptr || to == nullptr || from == to) return 0;
  // The copies are made as a list of their own and linked on only when all
  // of them could be had.
  ContextVariable* head = nullptr;
  ContextVariable** tail = &head;
  for (const ContextVariable* node = from->context_list; node != nullptr; node = node->next) {
    auto* copy = static_cast<ContextVariable*>(std::malloc(sizeof(ContextVariable)));
    if (copy == nullptr) {
      while (head != nullptr) std::free(std::exchange(head, head->next));
      return 0;
    }
    std::memcpy(copy->var, node->var, sizeof copy->var);
    std::memcpy(copy->val, node->val, sizeof copy->val);
    copy->next = nullptr;
    *tail = copy;
    tail = &copy->next;
  }
  ContextVariable** link = &to->context_list;
  while (*link != nullptr) link = &(*link)->next;
  *link = head;
  return 1;
}

int ZALRemoveContext(const char* var, ZAT* zat) {
  if (zat == nullptr || var == nullptr) return 0;
  int removed = 0;
  ContextVariable** link = &zat->context_list;
  while (*link != nullptr) {
    ContextVariable* node = *link;
    // After a removal link stays put, as it already leads to the successor: from A, A, B, removing
    // A tests the second A next and returns 2.
    if (daveda::ascii_iequals(daveda::label_view(node->var), var)) {
      *link = node->next;
      std::free(node);
      if (removed < INT_MAX) ++removed;
    } else {
      link = &node->next;
    }
  }
  return removed;
}

int ZALSameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  return daveda::ascii_iequals(a, b) ? 1 : 0;
}

// Relinks the nodes in place, so the caller must go on from the returned head: the old one is now
// the tail.
ContextVariable* ReverseContextList(ContextVariable* cv) {
  ContextVariable* reversed = nullptr;
  while (cv != nullptr) {
    ContextVariable* next = cv->next;
    cv->next = reversed;
    reversed = cv;
    cv = next;
  }
  return reversed;
}

}  // extern "C"
