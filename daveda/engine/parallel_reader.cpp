#include "engine/parallel_reader.hpp"

#include <cerrno>
#include <memory>
#include <utility>

#include <sys/stat.h>

#include "engine/block_chain.hpp"
#include "engine/block_sources.hpp"
#include "threads.hpp"

namespace daveda {
namespace {

// The descriptor of a regular file that fp reads, which can be read at any
// offset by every thread at once; -1 for any other stream.
int regular_file_of(std::FILE* fp) {
  int fd = fileno(fp);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return fd;
}

// Slots for the blocks of workers threads: two for each, and two for the
// blocks that wait to be taken or to land.
std::size_t slots_for(int workers) { return static_cast<std::size_t>(2 * workers + 2); }

// A regular file, its stream standing at start: every thread reads the
// blocks it parses, the calling one waiting for them to land. The stream is
// then put where the landed blocks end, for the window to go on from.
long long read_regular_file(TokenizerState& ts, std::FILE* fp, int fd, ZAT& zat, int& capacity, StreamWindow& window,
                            off_t start, long long left, int workers, long long total, std::size_t size) {
  FileBlocks file(fd, start, left, size);
  BlockChain chain(ts, zat, capacity, total, start, slots_for(workers), file.room(),
                   [&file](Block& block, long long number) { return file.read(block, number); });
  if (!chain.ready()) return 0;
  chain.close(file.count());
  // No more threads than there are blocks to parse.
  long long count = workers + 1 < file.count() ? workers + 1 : file.count();
  chain.fault_columns_ahead(static_cast<int>(count));
  if (chain.start_workers(static_cast<int>(count)) == 0) chain.stop_at(0);
  chain.land_and_join();
  bool placed = fseeko(fp, chain.landed_end(), SEEK_SET) == 0;
  // A stream that cannot be put there fails as a read error would.
  window.take_pending_first(nullptr, chain.landed_end(), !placed, placed ? 0 : EIO);
  return chain.landed_values();
}

// Any other stream: the calling thread reads the blocks and the workers
// parse them. The window then owns the blocks that did not land, and takes
// them before it reads the stream again.
long long read_any_stream(TokenizerState& ts, std::FILE* fp, ZAT& zat, int& capacity, StreamWindow& window, off_t start,
                          int workers, long long total, std::size_t size) {
  std::unique_ptr<StreamBlocks> stream;
  try {
    stream = std::make_unique<StreamBlocks>(fp, start, size);
  } catch (...) {
    return 0;
  }
  if (!stream->ready()) return 0;
  BlockChain chain(ts, zat, capacity, total, start, slots_for(workers), stream->room(), {});
  if (!chain.ready()) return 0;
  stream->read(chain, workers);
  chain.land_and_join();
  stream->keep_rest(chain);
  off_t offset = stream->rest_offset();
  bool ended = stream->ended();
  int error = stream->error();
  window.take_pending_first(std::move(stream), offset, ended, error);
  return chain.landed_values();
}

}  // namespace

long long read_in_parallel(TokenizerState& ts, std::FILE* fp, ZAT& zat, int& capacity, StreamWindow& window,
                           off_t start, long long left, int threads, long long total, std::size_t block_size) {
  if (!piece_used_up(ts)) return 0;
  std::size_t size = block_size != 0 ? block_size : block_bytes();
  int workers = threads - 1;
  // A regular file whose size is known is read directly, once its stream
  // stands where the data section starts (which also drops what the stream
  // has read ahead).
  int fd = regular_file_of(fp);
  if (fd >= 0 && left >= 0 && fseeko(fp, start, SEEK_SET) == 0) {
    return read_regular_file(ts, fp, fd, zat, capacity, window, start, left, workers, total, size);
  }
  return read_any_stream(ts, fp, zat, capacity, window, start, workers, total, size);
}

}  // namespace daveda
