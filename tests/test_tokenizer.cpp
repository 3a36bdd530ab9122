#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/tokenizer.hpp"
#include "support.hpp"

using testing_support::InputFile;
using testing_support::Messages;

namespace {

// The calling thread's tokenizer state.
daveda::TokenizerState& tokenizer() {
  daveda::TokenizerState* ts = daveda::thread_tokenizer();
  if (ts == nullptr) std::abort();
  return *ts;
}

// Every token of the text with the format's comment character and single tokens.
struct Tokens {
  std::vector<std::string> tokens;
  std::vector<int> token_lines;  // the line counter as each token was delivered
  int lines = 0;
  std::string messages;
};

Tokens tokenize(const std::string& text, int comment = '#', const char* singles = "[],=():") {
  daveda::reset_input(tokenizer());
  SetCommentChar(comment);
  EXPECT_EQ(SetSingleTokens(singles), 1);
  InputFile in(text);
  Messages messages;
  Tokens result;
  char token[ZAL_TOKEN_SIZE];
  while (NextToken(in.get(), token)) {
    result.tokens.push_back(token);
    result.token_lines.push_back(tokenizer().line_count);
  }
  result.lines = tokenizer().line_count;
  result.messages = messages.text();
  return result;
}

using List = std::vector<std::string>;

TEST(Tokenizer, SplitsWordsAndSingleTokens) {
  struct Case {
    const char* text;
    List tokens;
  };
  const Case cases[] = {
      {"Dimensions=3\n", {"Dimensions", "=", "3"}},
      {"Integer(Uniform)\n", {"Integer", "(", "Uniform", ")"}},
      {"[0 10]\n", {"[", "0", "10", "]"}},
      {"  \t\v\f\r\n", {}},
      {"   # only a comment\n", {}},
      {"Layout # a comment\n", {"Layout"}},
      {"abc#def\n", {"abc"}},
      {"a\xff\x80 b\n", {"a\xff\x80", "b"}},
      {"last line without newline", {"last", "line", "without", "newline"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokenize(c.text).tokens, c.tokens) << c.text;
  }
}

TEST(Tokenizer, EndOfInputNamesTheLastPieceEveryTime) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "\n";
  Tokens t = tokenize(text);
  EXPECT_TRUE(t.tokens.empty());
  EXPECT_EQ(t.messages, "ZAL error: unexpected end of file in line 12\n");

  Messages messages;
  InputFile empty("");
  char token[ZAL_TOKEN_SIZE] = "unchanged";
  EXPECT_EQ(NextToken(empty.get(), token), 0);
  EXPECT_EQ(NextToken(empty.get(), token), 0);
  EXPECT_EQ(messages.text(),
            "ZAL error: unexpected end of file in line 12\nZAL error: unexpected end of file in line 12\n");
}

TEST(Tokenizer, NextTokenIsIgnoresCaseAndConsumesTheToken) {
  daveda::reset_input(tokenizer());
  SetCommentChar('#');
  SetSingleTokens("[],=():");
  InputFile in("layout LAYOUT\nRecord next\n");
  Messages messages;
  EXPECT_EQ(NextTokenIs(in.get(), "Layout"), 1);
  EXPECT_EQ(NextTokenIs(in.get(), "Layout"), 1);
  EXPECT_EQ(NextTokenIs(in.get(), "Records"), 0);
  EXPECT_EQ(messages.text(), "ZAL error: found 'Record' instead of 'Records' in line 2 \n");
  char token[ZAL_TOKEN_SIZE];
  ASSERT_EQ(NextToken(in.get(), token), 1);
  EXPECT_STREQ(token, "next");
}

TEST(Tokenizer, PiecesOf255BytesCountAsLines) {
  // 254 characters and the newline make one piece; 255 and the newline make two.
  EXPECT_EQ(tokenize(std::string(254, 'a') + "\n").lines, 1);
  Tokens t = tokenize(std::string(255, 'a') + "\n");
  EXPECT_EQ(t.lines, 2);
  EXPECT_EQ(t.tokens, List{std::string(255, 'a')});
}

// A word that ends at the last byte of a piece lies in that piece, whatever
// the next piece starts with; one that goes on into the next lies in both,
// and is counted in the later one.
TEST(Tokenizer, WordsEndingAtAPieceEndAreCountedInThatPiece) {
  const std::string word = std::string(249, ' ') + "Integr";  // ends at byte 255
  struct Case {
    std::string text;
    List tokens;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {word + " next\n", {"Integr", "next"}, {1, 2}},
      {word + "\nnext\n", {"Integr", "next"}, {1, 3}},  // the second piece is the newline alone
      {word + "=3\n", {"Integr", "=", "3"}, {1, 2, 2}},
      {word + "# a comment\nnext\n", {"Integr", "next"}, {1, 3}},
      {word, {"Integr"}, {1}},
      {std::string(255, 'a') + "\n", {std::string(255, 'a')}, {1}},
      {word + "er next\n", {"Integrer", "next"}, {2, 2}},
  };
  for (const Case& c : cases) {
    Tokens t = tokenize(c.text);
    EXPECT_EQ(t.tokens, c.tokens) << c.text.substr(249);
    EXPECT_EQ(t.token_lines, c.lines) << c.text.substr(249);
  }
}

TEST(Tokenizer, WordsAcrossPieceBoundariesStayWhole) {
  // Words of several lengths placed so that one of them crosses the 255-byte
  // boundary at every offset.
  for (std::size_t pad = 240; pad < 256; ++pad) {
    std::string line(pad, ' ');
    line += "alpha beta=gamma[delta]\n";
    Tokens t = tokenize(line);
    EXPECT_EQ(t.tokens, (List{"alpha", "beta", "=", "gamma", "[", "delta", "]"})) << pad;
  }
  // A long data line: 40 values of "\t0.5000" is 281 bytes.
  std::string data;
  for (int i = 0; i < 40; ++i) data += "\t0.5000";
  Tokens t = tokenize(data + "\nEnd\n");
  ASSERT_EQ(t.tokens.size(), 41u);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(t.tokens[i], "0.5000");
  EXPECT_EQ(t.lines, 3);  // two pieces, then the line with End
}

TEST(Tokenizer, CommentsRunToTheEndOfLongLines) {
  std::string comment = "# " + std::string(700, 'x') + " Layout [ ]\n";
  Tokens t = tokenize("a " + comment + "b\n");
  EXPECT_EQ(t.tokens, (List{"a", "b"}));
  EXPECT_EQ(t.lines, 4);  // 705 bytes make three pieces, then the line with b
  // A comment that starts exactly at a piece boundary.
  t = tokenize(std::string(255, ' ') + "#" + std::string(300, 'y') + "\nz\n");
  EXPECT_EQ(t.tokens, (List{"z"}));
}

TEST(Tokenizer, OverlongWordIsAnError) {
  Tokens t = tokenize(std::string(256, 'w') + " next\n");
  EXPECT_TRUE(t.tokens.empty());
  EXPECT_EQ(t.messages, "ZAL error: token '" + std::string(32, 'w') + "...' in line 2 is longer than 255 characters\n");
  // The tokenizer goes on after the whole over-long word.
  char token[ZAL_TOKEN_SIZE];
  InputFile none("");
  ASSERT_EQ(ExtractNextToken(token), 1);
  EXPECT_STREQ(token, "next");
}

// A NUL byte never cuts a line short: the piece that holds it is refused as
// it is read, with its line, before any of its tokens, in a comment too.
TEST(Tokenizer, NulByteRefusesItsPiece) {
  const std::string nul(1, '\0');
  const std::string word = std::string(249, ' ') + "Integr";  // ends at byte 255
  struct Case {
    std::string text;
    List tokens;
    std::string message;
  };
  const Case cases[] = {
      {"one" + nul + "two three\nfour\n", {}, "ZAL error: NUL byte in line 1\n"},
      {"one two\nthree" + nul + "\nfour\n", {"one", "two"}, "ZAL error: NUL byte in line 2\n"},
      {"a # b" + nul + "c\nd\n", {}, "ZAL error: NUL byte in line 1\n"},
      {"a # " + std::string(300, 'x') + nul + "\nd\n", {"a"}, "ZAL error: NUL byte in line 2\n"},
      // A word that ends at a piece's end, before a piece that starts with a NUL.
      {word + nul + "\nnext\n", {"Integr"}, "ZAL error: NUL byte in line 2\n"},
      // A word that goes on into a piece that holds a NUL is never delivered.
      {word + "er" + nul + "\nnext\n", {}, "ZAL error: NUL byte in line 2\n"},
  };
  for (const Case& c : cases) {
    Tokens t = tokenize(c.text);
    EXPECT_EQ(t.tokens, c.tokens) << c.text.substr(0, 8);
    EXPECT_EQ(t.messages, c.message) << c.text.substr(0, 8);
  }
  // Tokenizing goes on after the piece refused.
  daveda::reset_input(tokenizer());
  InputFile in("a" + nul + "b\nc\n");
  Messages messages;
  char token[ZAL_TOKEN_SIZE];
  EXPECT_EQ(NextToken(in.get(), token), 0);
  ASSERT_EQ(NextToken(in.get(), token), 1);
  EXPECT_STREQ(token, "c");
  EXPECT_EQ(messages.text(), "ZAL error: NUL byte in line 1\n");
}

TEST(Tokenizer, SetSingleTokensRefusesLongOrSpacedStrings) {
  EXPECT_EQ(SetSingleTokens(std::string(255, ':').c_str()), 1);
  EXPECT_EQ(SetSingleTokens(std::string(256, ';').c_str()), 0);
  EXPECT_EQ(SetSingleTokens("[ ]"), 0);
  EXPECT_EQ(SetSingleTokens("=\t"), 0);
  // The refused strings left the 255 colons in place.
  EXPECT_STREQ(tokenizer().singletokens, std::string(255, ':').c_str());
  EXPECT_EQ(tokenize("Dimensions=3\n", '#', "").tokens, List{"Dimensions=3"});
}

TEST(Tokenizer, NoCommentCharacterKeepsEverything) {
  EXPECT_EQ(tokenize("a # b\n", '\0').tokens, (List{"a", "#", "b"}));
}

TEST(Tokenizer, FilterLineCutsAtTheCommentWithoutMovingThePosition) {
  SetCommentChar('%');
  char text[] = "  value % note";
  char* position = text;
  FilterLine(&position);
  EXPECT_EQ(position, text);
  EXPECT_STREQ(text, "  value ");
  SetCommentChar('#');
}

TEST(Tokenizer, ExtractNextTokenWorksOnTheCurrentPieceOnly) {
  Tokens t = tokenize("x\n");
  (void)t;
  daveda::reset_input(tokenizer());
  InputFile in("a b\nc\n");
  char token[ZAL_TOKEN_SIZE] = "same";
  EXPECT_EQ(ExtractNextToken(token), 0);
  EXPECT_STREQ(token, "same");
  ASSERT_EQ(NextToken(in.get(), token), 1);
  EXPECT_STREQ(token, "a");
  ASSERT_EQ(ExtractNextToken(token), 1);
  EXPECT_STREQ(token, "b");
  EXPECT_EQ(ExtractNextToken(token), 0);
  ASSERT_EQ(NextToken(in.get(), token), 1);
  EXPECT_STREQ(token, "c");
}

// A piece is filtered for comments when it is read: a new comment character
// applies from the next piece on, not to the rest of the current one.
TEST(Tokenizer, CommentCharacterChangedMidPieceAppliesFromTheNextPiece) {
  daveda::reset_input(tokenizer());
  SetCommentChar('#');
  ASSERT_EQ(SetSingleTokens(""), 1);
  InputFile in("a b;c d #e\nf;g\n");
  char token[ZAL_TOKEN_SIZE];
  ASSERT_EQ(NextToken(in.get(), token), 1);
  EXPECT_STREQ(token, "a");
  SetCommentChar(';');
  List rest;
  while (NextToken(in.get(), token)) rest.push_back(token);
  EXPECT_EQ(rest, (List{"b;c", "d", "f"}));
  SetCommentChar('#');
}

TEST(Tokenizer, LineCounterSaturates) {
  daveda::TokenizerState& ts = tokenizer();
  daveda::reset_input(ts);
  ts.line_count = INT_MAX - 1;
  InputFile in("\n\n\nx\n");
  char token[ZAL_TOKEN_SIZE];
  ASSERT_EQ(NextToken(in.get(), token), 1);
  EXPECT_STREQ(token, "x");
  EXPECT_EQ(ts.line_count, INT_MAX);
  daveda::reset_input(ts);
}

TEST(Tokenizer, EachThreadHasItsOwnState) {
  SetCommentChar('#');
  std::string seen_comment;
  std::thread other([&] {
    // A new thread starts without comment character or single tokens.
    Messages quiet;
    InputFile in("a#b=c\n");
    char token[ZAL_TOKEN_SIZE];
    while (NextToken(in.get(), token)) seen_comment += token;
  });
  other.join();
  EXPECT_EQ(seen_comment, "a#b=c");
  EXPECT_EQ(tokenizer().comment_char, '#');
}

// The scans over many bytes at once use vector instructions where the
// processor has them; they must find what the byte-by-byte scans find, at
// every length and alignment, near every kind of byte that ends a run.
TEST(Tokenizer, VectorScansAgreeWithPlainOnes) {
  daveda::TokenizerState& ts = tokenizer();
  daveda::reset_input(ts);
  SetCommentChar('#');
  SetSingleTokens("[],=():");
  const std::string alphabet = "0123456789.-+ \t\n\r\v\f[],=():#aZ\x80\xff";
  std::mt19937 random(7);
  auto repeat = [](const std::string& part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += part;
    return text;
  };
  std::vector<std::string> texts = {"",
                                    // More word starts in 64 bytes than a step writes at once.
                                    repeat("1 ", 100) + "\n",
                                    repeat("-7\t1 2\n", 40),
                                    "\n",
                                    "1 2\n",
                                    std::string(254, 'x') + "\n",
                                    std::string(255, 'x') + "\n",
                                    std::string(300, ' '),
                                    "a#b\n",
                                    std::string("a\0b\n", 4),
                                    std::string(10000, '\n')};
  // Every byte beside every other kind, for the scans' whitespace tests.
  std::string every_byte;
  for (int pass = 0; pass < 3; ++pass) {
    for (int c = 0; c < 256; ++c) every_byte += {static_cast<char>(c), pass == 1 ? ' ' : 'x'};
  }
  texts.push_back(every_byte);
  // Clean short lines for some kilobytes, long enough for the scans' widest
  // steps, then one byte or line that ends a run or nearly does, anywhere.
  const std::vector<std::string> breaks = {std::string(1, '\0'),         "#",
                                           std::string(256, 'x') + "\n", std::string(255, 'x') + "\n",
                                           std::string(200, 'x') + "\n", std::string(130, 'x'),
                                           std::string(300, 'x')};
  for (int i = 0; i < 300; ++i) {
    std::string text;
    std::size_t length = random() % 3000;
    while (text.size() < length) {
      std::size_t line = random() % (i % 3 == 0 ? 250 : 60);
      for (std::size_t k = 0; k < line; ++k) text += "0123456789.- \t"[random() % 15];
      text += '\n';
    }
    texts.push_back(text);
    texts.push_back(text.insert(random() % (text.size() + 1), breaks[static_cast<std::size_t>(i) % breaks.size()]));
  }
  for (int i = 0; i < 2000; ++i) {
    // Mostly short lines, now and then a long one, a NUL or a comment.
    std::string text;
    std::size_t length = random() % 700;
    for (std::size_t k = 0; k < length; ++k) {
      auto pick = static_cast<unsigned>(random() % 1000);
      text += pick == 0 ? '\0' : pick < 40 ? '\n' : alphabet[random() % alphabet.size()];
    }
    texts.push_back(text);
  }
  // Where the processor has AVX2, the SSE2 scans are checked too.
  for (bool sse2_only : {false, true}) {
    daveda::use_sse2_only_for_testing(sse2_only);
    for (const std::string& text : texts) {
      // The scans may read past the text, up to the slack the windows have.
      std::vector<char> bytes(text.begin(), text.end());
      bytes.resize(text.size() + daveda::kScanSlack, '\0');
      std::size_t vector_lines = 0, plain_lines = 0;
      std::size_t good = daveda::simple_pieces(bytes.data(), text.size(), '#', vector_lines);
      ASSERT_EQ(good, daveda::simple_pieces_portable(bytes.data(), text.size(), '#', plain_lines)) << text;
      ASSERT_EQ(vector_lines, plain_lines) << text;
      ASSERT_EQ(daveda::count_tokens(ts, bytes.data(), good), daveda::count_tokens_portable(ts, bytes.data(), good))
          << text;
      // Both in one pass, over the text and over its simple start.
      for (std::size_t n : {text.size(), good}) {
        std::size_t block_lines = 0, block_tokens = 0, model_lines = 0;
        bool whole = daveda::simple_pieces_portable(bytes.data(), n, '#', model_lines) == n;
        ASSERT_EQ(daveda::plain_block(ts, bytes.data(), n, '#', block_lines, block_tokens), whole) << text;
        if (whole) {
          ASSERT_EQ(block_lines, model_lines) << text;
          ASSERT_EQ(block_tokens, daveda::count_tokens_portable(ts, bytes.data(), n)) << text;
        }
      }
      ASSERT_EQ(daveda::count_newlines(bytes.data(), text.size()),
                daveda::count_newlines_portable(bytes.data(), text.size()))
          << text;
      // Word starts of a stretch, from any byte, after a word's byte or not.
      std::size_t from = text.empty() ? 0 : random() % text.size();
      for (bool word_before : {false, true}) {
        std::vector<std::uint32_t> vector_starts(text.size() + daveda::kWordStartSlack);
        std::vector<std::uint32_t> plain_starts(text.size() + daveda::kWordStartSlack);
        bool vector_after = word_before, plain_after = word_before;
        std::size_t found = daveda::word_starts(bytes.data(), from, text.size(), vector_after, vector_starts.data());
        ASSERT_EQ(found,
                  daveda::word_starts_portable(bytes.data(), from, text.size(), plain_after, plain_starts.data()))
            << text;
        vector_starts.resize(found);
        plain_starts.resize(found);
        EXPECT_EQ(vector_starts, plain_starts) << text;
        EXPECT_EQ(vector_after, plain_after) << text;
      }
    }
  }
  daveda::use_sse2_only_for_testing(false);
  SetSingleTokens("");
  daveda::reset_input(ts);
}

}  // namespace
