/*
 * Pins the lookups between axis type names and their numbers 1 to 5, and between the modifiers
 * Periodic and Uniform and their bits 1 and 2. A name must match whole but in any case. An unknown
 * name gives 0, whereas a number outside 1 to 5 gives a null label.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daveda/zal.h"

namespace {

TEST(Vocabulary, TypeNamesTranslateInAnyCase) {
  struct Case {
    const char* name;
    int id;
  };
  const Case cases[] = {{"integer", 1},     {"INTEGER", 1},   {"Integer", 1},  {"Real", 2},
                        {"enumerated", 3},  {"Quantized", 4}, {"sAmPlEd", 5},  {"Unsupported", 0},
                        {"End Of List", 0}, {"", 0},          {"Integers", 0}, {"Periodic", 0}};
  for (const Case& c : cases) EXPECT_EQ(ZALAxisType(c.name), c.id) << c.name;
}

TEST(Vocabulary, TypeLabels) {
  EXPECT_STREQ(ZALAxisTypeLabel(1), "Integer");
  EXPECT_STREQ(ZALAxisTypeLabel(2), "Real");
  EXPECT_STREQ(ZALAxisTypeLabel(3), "Enumerated");
  EXPECT_STREQ(ZALAxisTypeLabel(4), "Quantized");
  EXPECT_STREQ(ZALAxisTypeLabel(5), "Sampled");
  for (int id : {0, -1, 6, 100}) EXPECT_EQ(ZALAxisTypeLabel(id), nullptr) << id;
}

TEST(Vocabulary, ModifierNames) {
  EXPECT_EQ(ZALAxisTypeModifier("uniform"), 2);
  EXPECT_EQ(ZALAxisTypeModifier("PERIODIC"), 1);
  EXPECT_EQ(ZALAxisTypeModifier("No label required"), 0);
  EXPECT_EQ(ZALAxisTypeModifier("End Of List"), 0);
  EXPECT_EQ(ZALAxisTypeModifier("Integer"), 0);
}

TEST(Vocabulary, ModifierListsRenderInTableOrder) {
  struct Case {
    int bits;
    const char* text;
  };
  const Case cases[] = {{0, ""},
                        {4, ""},
                        {1, "(Periodic)"},
                        {2, "(Uniform)"},
                        {3, "(Periodic,Uniform)"},
                        {7, "(Periodic,Uniform)"},
                        {-1, "(Periodic,Uniform)"}};
  for (const Case& c : cases) {
    char buffer[256];
    // The buffer starts full of 'x' with no terminator, so the call must write its own, even for
    // the empty text of 0 and 4. Bits without a name are passed over: 7 renders like 3.
    std::memset(buffer, 'x', sizeof buffer);
    ZALAxisTypeModifierLabel(c.bits, buffer);
    EXPECT_STREQ(buffer, c.text) << c.bits;
  }
}

}  // namespace
