// What every subcommand shares: messages that always take one line, with the
// file name in front; reading a data set; output that replaces its target
// only when complete.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <daveda/zal.hpp>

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

// Why a file was refused: the message without the file name in front, its
// kind (ZAL_ERROR_...) and the input line it names, or -1.
struct ReadFailure {
  std::string message;
  int kind = ZAL_ERROR_NONE;
  int line = -1;
};

// Reads a data set from a file ("-" for the standard input), gzip-compressed
// or not. The input is read as the last thing read from its stream
// (ZALReadLast): what follows the data set is never looked at, but may be
// taken from a pipe, and the read may wait for its end. Compressed input is
// read to the end of its data and refused when damaged (Input::finish,
// which also warns of trailing bytes it ignored). A refusal's message has
// already been printed with the file name in front, unless failure is given:
// then it goes there and nothing is printed.
bool read_data_set(const std::string& path, zal::DataSet& set, ReadFailure* failure = nullptr);

// Tells a refused read as read_data_set does: into failure when one is
// given, else printed with the path in front (and, for a table of text that
// is no ZAL file, the from-csv command that makes one).
void tell_read_failure(const std::string& path, const ReadFailure& refused, ReadFailure* failure = nullptr);

// Writes a data set. A refusal's message is printed with name in front; a
// failed write is left to write_output to report.
bool write_data_set(std::FILE* fp, const zal::DataSet& set, const std::string& message, const std::string& name);

// Writes through fill() to path ("-" or empty for the standard output), as
// zal::detail::ReplacingFile does: a device or FIFO is written in place; a
// file is written beside the file its links lead to and renamed over it only
// when everything was written, keeping its mode and owner. fill returns false
// to give up (after its message), or on a failed write, which write_output
// reports. A temporary file is removed when SIGINT, SIGTERM or SIGHUP ends the
// process. A name ending in ".gz" gets gzip-compressed data.
bool write_output(const std::string& path, const std::function<bool(std::FILE*)>& fill);

// True, after a message naming both, when output is the same file as input
// (their links followed); "-" and empty are the standard streams.
bool output_is_input(const std::string& input, const std::string& output);

// Flushes and closes the standard output at the end of a command: the exit
// code, made kRefused (after one message, unless one was given already) when
// anything written to it was lost.
int finish_standard_output(int code);

// The text as an XML or CSV field would need it.
std::string xml_escape(const std::string& text);
std::string csv_field(const std::string& text);

// A Real value as the writer writes it, without the blanks in front of "nan"
// and "inf", for messages that quote the file's text.
std::string fixed4(float value);

// "1 axis", "2 axes": the count and the noun that agrees with it.
std::string counted(long long count, const char* one, const char* many);

// "a, b, c": the names, or the first twenty of them and how many there are.
std::string listed(const std::vector<std::string>& names);

// The name as ZALSameName compares names: ASCII letters in lower case, every
// other byte as it is. Names that are the same in any letter case fold to
// the same text, for hash tables of names.
std::string folded(std::string_view name);

// Splits "NAME=VALUE" at its first '='; false when there is none.
bool split_assignment(const std::string& text, std::string& name, std::string& value);

// Adds (or replaces) the context variables given as NAME=VALUE, each as
// DataSet::set_context does (the first of that name in any letter case takes
// the value, or one is added at the end), refusing one whose name or value
// would not read back; throws zal::Error saying why, after the option's name
// and the assignment ("--context a b=1: ..."). The list is walked once, so
// that n assignments to a list of m variables take n + m, not n * m.
void set_context(zal::DataSet& set, const std::vector<std::string>& assignments,
                 const std::string& option = "--context");

// Appends a copy of from's context list to to's, in one walk of each
// (ZALCopyContext); throws zal::Error when memory runs out.
void copy_context(const zal::DataSet& from, zal::DataSet& to);

// Removes every variable of each name, in any letter case, in one walk of
// the list: whether each name removed any (one given again removes none).
std::vector<bool> remove_context(zal::DataSet& set, const std::vector<std::string>& names);

// Prints rows as a table on the standard output, each line starting with a
// space: the first text_columns columns and the last free_last are text, left
// aligned; the rest numbers, right aligned; gap spaces between columns.
void print_table(const std::vector<std::vector<std::string>>& rows, std::size_t text_columns,
                 std::size_t free_last = 0, std::size_t gap = 1);

}  // namespace zal_tool
