// The built-in vocabulary: axis classes, value types and type modifiers.
#include <cstring>

#include "text.hpp"
#include "zal.h"

namespace daveda {
namespace {

// Capacity of each table, its placeholder and sentinel rows included; without a sentinel inside it
// the scans would run past the array.
constexpr int kDictionaryRows = 100;
constexpr int kEndOfList = -1;

struct DictionatyEntry {
  int id;
  char label[64];
};

// Row 0 of each table is a placeholder no lookup visits; a sentinel row with
// id -1 ends each table.
struct Dictionary {
  // Ids mean something only within their own table: 2 is Intensity here, Real in type and Uniform
  // in modulator.
  DictionatyEntry class_[kDictionaryRows];
  DictionatyEntry type[kDictionaryRows];
  DictionatyEntry modulator[kDictionaryRows];
};

const Dictionary dictionary = {
    {{0, "Unsupported"},
     {1, "Scalar"},
     {2, "Intensity"},
     {3, "Position"},
     {4, "Orientation"},
     {5, "Curvature"},
     {6, "Dimension"},
     {kEndOfList, "End Of List"}},
    {{0, "Unsupported"},
     {ZAL_INTEGER, "Integer"},
     {ZAL_REAL, "Real"},
     {ZAL_ENUMERATED, "Enumerated"},
     {ZAL_QUANTIZED, "Quantized"},
     {ZAL_SAMPLED, "Sampled"},
     {kEndOfList, "End Of List"}},
    {{0, "No label required"}, {ZAL_PERIODIC, "Periodic"}, {ZAL_UNIFORM, "Uniform"}, {kEndOfList, "End Of List"}},
};

// Scans to the sentinel, ignoring letter case, so "uniform" gives 2 in modulator. A null or
// unknown name gives 0, which no searchable row uses.
int id_of(const DictionatyEntry* table, const char* name) {
  if (name == nullptr) return 0;
  for (int row = 1; table[row].id != kEndOfList; ++row) {
    if (ascii_iequals(table[row].label, name)) return table[row].id;
  }
  return 0;
}

}  // namespace
}  // namespace daveda

using daveda::dictionary;

extern "C" {

int ZALAxisType(const char* name) { return daveda::id_of(dictionary.type, name); }

// Ids 0 and -1 give null too: the scan starts after the placeholder and stops at the sentinel
// before comparing it.
const char* ZALAxisTypeLabel(int id) {
  for (int row = 1; dictionary.type[row].id != daveda::kEndOfList; ++row) {
    if (dictionary.type[row].id == id) return dictionary.type[row].label;
  }
  return nullptr;
}

int ZALAxisTypeModifier(const char* name) { return daveda::id_of(dictionary.modulator, name); }

void ZALAxisTypeModifierLabel(int bits, char* buffer) {
  if (buffer == nullptr) return;
  // Set before the early return, so that an empty bit set still yields a valid string.
  buffer[0] = '\0';
  if (bits == 0) return;
  char* out = buffer;
  bool any = false;
  for (int row = 1; dictionary.modulator[row].id != daveda::kEndOfList; ++row) {
    // Each modulator id must be a single bit. Bits 3 match both rows in table order, giving
    // "(Periodic,Uniform)", 19 bytes with the NUL; unknown bits are ignored.
    if ((bits & dictionary.modulator[row].id) == 0) continue;
    *out++ = any ? ',' : '(';
    std::size_t length = std::strlen(dictionary.modulator[row].label);
    std::memcpy(out, dictionary.modulator[row].label, length);
    out += length;
    any = true;
  }
  // Bits 4 match no row, so no parenthesis was opened and the text stays empty.
  if (any) *out++ = ')';
  *out = '\0';
}

}  // extern "C"
