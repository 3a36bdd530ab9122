#include "read_input.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "streams.hpp"
#include "tool_messages.hpp"

namespace zal_tool {

namespace {

// The word as the shell reads it back: in single quotes unless it is plain.
std::string shell_word(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("%+,-./:=@_", c) != nullptr;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// For a file named as a table of text (.csv, .tsv or .txt) whose first bytes
// are not a ZAL file's: the from-csv command that makes one of it, or "".
std::string from_csv_hint(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != "csv" && extension != "tsv" && extension != "txt") return "";
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return "";
  char start[64];
  const std::size_t n = std::fread(start, 1, sizeof start, fp);
  std::fclose(fp);
  std::size_t i = 0;
  while (i < n && std::strchr(" \t\r\n", start[i]) != nullptr) ++i;
  if (i == n || std::string_view(start + i, n - i).substr(0, 3) == "ZAL") return "";
  return path + ": not a ZAL file; to make one of this table: zal from-csv " + shell_word(path) + " -o " +
         shell_word(path.substr(0, dot) + ".zal");
}

}  // namespace

ReadFailure last_read_failure() {
  const ZALError* error = ZALLastError();
  ReadFailure refused{error->message, error->kind, error->line};
  if (refused.kind == ZAL_ERROR_NONE) refused = {"ZAL error: data set not read", ZAL_ERROR_MEMORY, -1};
  while (!refused.message.empty() && refused.message.back() == '\n') refused.message.pop_back();
  return refused;
}

bool read_data_set(const std::string& path, zal::DataSet& set, ReadFailure* failure) {
  ReadFailure refused;
  try {
    Input input(path);
    if (input.empty()) {
      refused = {"the file is empty", ZAL_ERROR_SYNTAX, -1};
    } else {
      zal::DataSet read;
      bool ok = false;
      {
        zal::MessageScope scope([](const char*) {});  // the message is taken from the last error
        ok = ZALReadLast(input.stream(), &read.raw()) == 1;
        if (!ok) refused = last_read_failure();
      }
      // A failure of the decompression or of the file is told as such, not
      // as the reader's view of it.
      std::string why = ok ? "" : input.failure();
      if (!why.empty()) refused = {why, ZAL_ERROR_STREAM, -1};
      // The read stopped at "End Data": compressed data are checked to their
      // end before the set is taken, since a damaged member may have read as
      // other values, or as text the reader refused for the damage it holds
      // (which finish() then throws, and is told instead).
      if (why.empty() && (ok || refused.kind != ZAL_ERROR_MEMORY)) input.finish();
      if (ok) {
        set = std::move(read);
        return true;
      }
    }
  } catch (const zal::Error& error) {
    // The message begins with the path.
    std::string text = error.what();
    if (text.rfind(path + ": ", 0) == 0) text.erase(0, path.size() + 2);
    refused = {text, error.kind(), error.line()};
  }
  tell_read_failure(path, refused, failure);
  return false;
}

void tell_read_failure(const std::string& path, const ReadFailure& refused, ReadFailure* failure) {
  if (failure != nullptr) {
    *failure = refused;
    return;
  }
  report(path + ": " + refused.message);
  if (refused.kind == ZAL_ERROR_SYNTAX) {
    const std::string hint = from_csv_hint(path);
    if (!hint.empty()) report(hint);
  }
}

}  // namespace zal_tool
