// Writing a command's output: data sets, files that are replaced only when
// complete, and the standard output, whose losses are reported.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include <daveda/zal.hpp>

namespace zal_tool {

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

}  // namespace zal_tool
