// Reading a data set whole from a file or the standard input, and telling
// why one was refused.
#pragma once

#include <string>

#include <daveda/zal.hpp>

namespace zal_tool {

// Why a file was refused: the message without the file name in front, its
// kind (ZAL_ERROR_...) and the input line it names, or -1.
struct ReadFailure {
  std::string message;
  int kind = ZAL_ERROR_NONE;
  int line = -1;
};

// The calling thread's last library error as a refusal, its message without
// the trailing newline; a read that failed without one is told as out of
// memory.
ReadFailure last_read_failure();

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

}  // namespace zal_tool
