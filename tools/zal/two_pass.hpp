// A data set gone over twice in memory that does not grow with it, for the
// commands that need a first look at every value before the second (stats,
// plot): the first pass reads the file in chunks, with the reading threads,
// and keeps the raw values of the axes asked for in an unnamed temporary
// file; the second pass goes over those values in the same blocks. A pipe is
// read once, as a file is.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <daveda/zal.hpp>

namespace zal_tool {

// The raw values of the kept axes for a block of points: columns[k][i] is
// point i of the k-th kept axis.
struct Block {
  std::vector<const Coordinate*> columns;
  std::size_t points = 0;
};

class TwoPasses {
 public:
  TwoPasses();
  ~TwoPasses();
  TwoPasses(const TwoPasses&) = delete;
  TwoPasses& operator=(const TwoPasses&) = delete;

  // Reads the header of the file ("-" the standard input), gzip-compressed
  // or not; false after the message read_data_set gives for a refusal.
  bool open(const std::string& path);
  // The axes (without values), the context and the declared count of points.
  const zal::DataSet& header() const;

  // The first pass: every chunk of the file in turn, the values of the axes
  // kept (indices into the header's axes) saved for the second. False after
  // a message when the file is refused or the temporary file fails.
  bool first(const std::vector<int>& kept, const std::function<void(const zal::DataSet& chunk)>& each);
  // The second pass: the kept values in blocks of the first pass's chunks.
  // False after a message when the temporary file cannot be read back.
  bool second(const std::function<void(const Block& block)>& each);

  // Instead of second(), for passes that read the kept values in pieces:
  // the points of each chunk of the first pass, in order; values [from,
  // from + n) of the k-th kept axis of a chunk read into out, from any
  // thread at once (0, or the errno of the failed read); and the message of
  // a failed read (false).
  const std::vector<int>& chunks() const;
  int read(std::size_t chunk, std::size_t k, std::size_t from, std::size_t n, Coordinate* out) const;
  bool read_failed(int error) const;
  // Or the kept values of a chunk in place, in the temporary file mapped
  // into memory (no copy made): the k-th kept axis's at [k * points], from
  // any thread, until unmap(chunk); null where the file cannot be mapped,
  // for read() to be used instead. Each chunk's mapping ends with the
  // object, if not before: a pass maps a chunk or two at a time.
  const Coordinate* map(std::size_t chunk);
  void unmap(std::size_t chunk);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs work(t) for each task t from 0 to tasks - 1, on as many threads at
// once as the reading may use (ZALSetThreads: 0 is up to the machine's
// cores). An exception from a task is thrown again once all are done.
void parallel_for(std::size_t tasks, const std::function<void(std::size_t)>& work);

// The threads parallel_for runs on.
std::size_t pass_threads();

}  // namespace zal_tool
