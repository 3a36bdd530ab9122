// The tool's exit codes and its messages: one line each on the standard
// error stream, with the file name in front, and the wording they share
// (counts with their noun, lists of names, values as the file has them).
#pragma once

#include <string>
#include <vector>

namespace zal_tool {

enum ExitCode { kOk = 0, kRefused = 1, kUsage = 2 };

// The text with its control characters written as escapes (\n, \t, \r,
// \xNN), as the library's own messages show them; other text is unchanged.
std::string shown(const std::string& text);

// Prints one message line to the standard error stream, escaped as shown().
void report(const std::string& text);

// After a failed allocation: the message "NAME: out of memory" (or, when
// even that cannot be had, "zal: out of memory"); returns kRefused.
int out_of_memory(const std::string& name) noexcept;
// The same where a thread that a command cannot do without (the server of
// `view`) could not be started: "NAME: no thread could be started".
int no_threads(const std::string& name) noexcept;

// A Real value as the writer writes it, without the blanks in front of "nan"
// and "inf", for messages that quote the file's text.
std::string fixed4(float value);

// "1 axis", "2 axes": the count and the noun that agrees with it.
std::string counted(long long count, const char* one, const char* many);

// "a, b, c": the names, or the first twenty of them and how many there are.
std::string listed(const std::vector<std::string>& names);

}  // namespace zal_tool
