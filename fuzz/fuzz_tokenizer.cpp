// The tokenizer on any comment character, single tokens and text: tokens are
// never empty, never longer than 255 characters and hold no whitespace.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/tokenizer.hpp"
#include "harness.hpp"

namespace {

bool blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A plain model of the tokenizer over the whole text: pieces of 255 bytes,
// comments cut after the leading blanks of a piece and running to the end of
// the physical line, words joined across open piece ends. Stops (complete
// false) at a word longer than 255 characters, and at a piece that holds a
// NUL byte, which is refused before any of its tokens (a word that would go
// on into it included).
std::vector<std::string> model(const std::string& text, char comment, const std::string& singles, bool& complete) {
  std::vector<std::string> tokens;
  bool in_comment = false, joining = false;
  complete = true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    bool newline = false;
    while (length < 255 && at + length < text.size()) {
      if (text[at + length++] == '\n') {
        newline = true;
        break;
      }
    }
    std::string piece = text.substr(at, length);
    at += length;
    bool open = !newline;
    if (piece.find('\0') != std::string::npos) {
      unsigned char first = static_cast<unsigned char>(piece[0]);
      bool goes_on = first != 0 && !blank(first) && singles.find(static_cast<char>(first)) == std::string::npos &&
                     static_cast<char>(first) != comment;
      if (joining && goes_on) tokens.pop_back();
      complete = false;
      return tokens;
    }
    if (in_comment) {
      in_comment = open;
      joining = false;
      continue;
    }
    std::string live = piece;
    bool cut = false;
    if (comment != '\0') {
      std::size_t first = 0;
      while (first < live.size() && blank(static_cast<unsigned char>(live[first]))) ++first;
      std::size_t c = live.find(comment, first);
      if (c != std::string::npos) {
        live.resize(c);
        cut = true;
        in_comment = open;
      }
    }
    bool whole = !cut && live.size() == piece.size();
    std::size_t i = 0;
    while (i < live.size()) {
      unsigned char c = static_cast<unsigned char>(live[i]);
      if (blank(c)) {
        joining = false;
        ++i;
        continue;
      }
      if (singles.find(static_cast<char>(c)) != std::string::npos) {
        tokens.push_back(std::string(1, static_cast<char>(c)));
        joining = false;
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < live.size() && !blank(static_cast<unsigned char>(live[j])) &&
             singles.find(live[j]) == std::string::npos)
        ++j;
      if (joining && i == 0) {
        tokens.back() += live.substr(i, j - i);
      } else {
        tokens.push_back(live.substr(i, j - i));
      }
      if (tokens.back().size() > 255) {
        complete = false;
        tokens.pop_back();
        return tokens;
      }
      joining = j == live.size() && whole && open;
      i = j;
    }
    if (live.empty()) joining = false;
  }
  return tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ZALSetMessageHandler([](const char*, void*) {}, nullptr);
  if (size < 2) return 0;
  daveda::TokenizerState* state = daveda::thread_tokenizer();
  FUZZ_REQUIRE(state != nullptr);
  daveda::TokenizerState& ts = *state;
  daveda::reset_input(ts);
  SetCommentChar(data[0]);
  // Single tokens: the bytes up to the first NUL, at most 300 of them.
  std::size_t end = 1;
  while (end < size && data[end] != 0 && end < 301) ++end;
  std::string singles(reinterpret_cast<const char*>(data + 1), end - 1);
  int accepted = SetSingleTokens(singles.c_str());
  FUZZ_REQUIRE(accepted == (singles.size() <= 255 && singles.find_first_of(" \t\n\v\f\r") == std::string::npos));
  std::size_t text_start = end < size ? end + 1 : size;

  std::FILE* fp = fuzz::open_bytes(data + text_start, size - text_start);
  std::string text(reinterpret_cast<const char*>(data + text_start), size - text_start);
  bool complete = true;
  std::vector<std::string> expected =
      accepted ? model(text, static_cast<char>(data[0]), singles, complete) : std::vector<std::string>();
  std::size_t seen = 0;
  char token[ZAL_TOKEN_SIZE + 16];
  for (int n = 0; n < 100000 && NextToken(fp, token); ++n) {
    if (accepted) {
      FUZZ_REQUIRE(seen < expected.size() && expected[seen] == token);
      ++seen;
    }
    std::size_t length = std::strlen(token);
    FUZZ_REQUIRE(length > 0 && length <= 255);
    for (std::size_t i = 0; i < length; ++i) {
      unsigned char c = static_cast<unsigned char>(token[i]);
      FUZZ_REQUIRE(!(c == ' ' || (c >= '\t' && c <= '\r')));
      FUZZ_REQUIRE(c != static_cast<unsigned char>(ts.comment_char) || ts.comment_char == '\0');
    }
    if (length > 1) FUZZ_REQUIRE(std::strpbrk(token, ts.singletokens) == nullptr || ts.singletokens[0] == '\0');
    // Tokens left on a closed piece come the same way through ExtractNextToken
    // (on an open one it would cut a word that goes on into the next piece).
    if ((n & 1) != 0 && !ts.piece_open && ExtractNextToken(token)) {
      FUZZ_REQUIRE(std::strlen(token) <= 255);
      if (accepted) {
        FUZZ_REQUIRE(seen < expected.size() && expected[seen] == token);
        ++seen;
      }
    }
  }
  // Both stop at the end of the text, or at the same over-long word.
  if (accepted) FUZZ_REQUIRE(seen == expected.size());
  std::fclose(fp);
  std::string line(reinterpret_cast<const char*>(data), size);
  char* position = line.data();
  FilterLine(&position);
  FUZZ_REQUIRE(position == line.data());
  return 0;
}
