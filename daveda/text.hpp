// The format's character rules, shared by the tokenizer, the reader, the
// writer and the lookups: whitespace, letter case, the comment and
// single-token characters, and whether a name reads back as itself.
#pragma once

#include <string_view>

#include "limits.hpp"

namespace daveda {

// A comment runs from this character to the end of its line.
inline constexpr char kCommentChar = '#';
// Each of these characters is a token by itself.
inline constexpr char kSingleTokens[] = "[],=():";
// Every gzip member begins with these two bytes: compressed input is known by them.
inline constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};

// Whitespace as the POSIX locale has it: the space, and the control
// characters from tab to carriage return (tab, newline, vertical tab, form
// feed, carriage return). Every test for whitespace is made of these two
// parts, the vector scans' too, so that all of them agree.
inline constexpr char kSpace = ' ';
inline constexpr char kFirstControlSpace = '\t';
inline constexpr char kLastControlSpace = '\r';
inline constexpr bool is_space(unsigned char c) {
  return c == kSpace || (c >= kFirstControlSpace && c <= kLastControlSpace);
}

// Equal but for the case of ASCII letters.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Why a label, class label, context name or value would not read back as
// itself, or null when it would: it must be one token of at most 63
// characters, either a word or one single-token character alone.
inline const char* unreadable_name(std::string_view text) {
  if (text.empty()) return "it is empty";
  if (text.size() > kMaxLabelLength) return "it is longer than 63 characters";
  bool single = false;
  for (char c : text) {
    if (is_space(static_cast<unsigned char>(c))) return "it holds whitespace";
    if (c == kCommentChar) return "it holds '#'";
    if (std::string_view(kSingleTokens).find(c) != std::string_view::npos) single = true;
  }
  if (single && text.size() > 1) return "it holds one of '[],=():' beside other characters";
  return nullptr;
}

}  // namespace daveda
