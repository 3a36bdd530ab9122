// The index of a data section against a whole read of the same file.
//
//   bench_chunks [--points N] [--axes D] [--rounds R] [--dir DIR]
//
// Generates the data set (default 2,000,000 points x 8 axes, about 117 MB),
// then over R interleaved rounds times, with the file in the page cache:
// ZALIndexChunks with starts about 16 MiB apart and with a start at every
// point; ZALRead with one thread and with automatic threads; and the shares
// between the sparse starts read at once, each by a thread of its own with a
// reader of its own moved to its start (ZALSeekChunks), as the workers of a
// cluster read them. Prints medians in MB/s of the file's bytes and checks
// that the shares hold the whole read's values. The peak memory of a chunked
// read against a whole one is bench_io's. The file is written in a directory
// of the run's own inside DIR (default /tmp), removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "daveda/zal.h"
#include "scratch_dir.hpp"
#include "synthetic.hpp"
#include "timing.hpp"

namespace {

using bench::median;
using bench::seconds_of;

long long file_bytes(const std::string& path) {
  std::FILE* fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) return -1;
  std::fseek(fp, 0, SEEK_END);
  long long size = std::ftell(fp);
  std::fclose(fp);
  return size;
}

bool read_whole(const std::string& path, int threads, ZAT& zat) {
  ZALSetThreads(threads);
  std::FILE* fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) return false;
  bool ok = ZALRead(fp, &zat) == 1;
  std::fclose(fp);
  return ok;
}

// The starts of the file's data section, points_apart and bytes_apart apart.
std::vector<ZALChunkStart> index_of(const std::string& path, int points_apart, long long bytes_apart,
                                    std::int32_t& declared) {
  std::vector<ZALChunkStart> found;
  std::FILE* fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) return found;
  ZAT header;
  ZALInit(&header);
  ZALChunkReader* reader = ZALReadHeader(fp, &header);
  ZALChunkStart* starts = nullptr;
  std::int32_t count = 0;
  if (reader != nullptr && ZALIndexChunks(reader, points_apart, bytes_apart, &starts, &count)) {
    found.assign(starts, starts + count);
  }
  declared = header.num_of_points;
  std::free(starts);
  ZALCloseChunks(reader);
  ZALFree(&header);
  std::fclose(fp);
  return found;
}

// Reads points start.point to end from start with a reader of its own, one
// thread, in chunks of 100,000 points; true when they are the whole read's.
bool read_share(const std::string& path, const ZALChunkStart& start, std::int32_t end, const ZAT* whole) {
  ZALSetThreads(1);
  std::FILE* fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) return false;
  ZAT header, chunk;
  ZALInit(&header);
  ZALInit(&chunk);
  ZALChunkReader* reader = ZALReadHeader(fp, &header);
  bool same = reader != nullptr && ZALSeekChunks(reader, &start) == 1;
  std::int32_t at = start.point;
  while (same && at < end) {
    int n = ZALReadChunk(reader, std::min(100000, end - at), &chunk);
    if (n <= 0) {
      same = false;
      break;
    }
    for (int a = 0; whole != nullptr && a < chunk.num_of_dimensions; ++a) {
      same = same && std::memcmp(chunk.axis[a].coordinate, whole->axis[a].coordinate + at,
                                 static_cast<std::size_t>(n) * sizeof(Coordinate)) == 0;
    }
    at += n;
    ZALFree(&chunk);
  }
  ZALCloseChunks(reader);
  ZALFree(&header);
  std::fclose(fp);
  return same;
}

// Every share at once, a thread each.
bool read_shares(const std::string& path, const std::vector<ZALChunkStart>& starts, std::int32_t declared,
                 const ZAT* whole) {
  std::vector<char> same(starts.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t s = 0; s < starts.size(); ++s) {
    std::int32_t end = s + 1 < starts.size() ? starts[s + 1].point : declared;
    threads.emplace_back([&, s, end] { same[s] = read_share(path, starts[s], end, whole) ? 1 : 0; });
  }
  for (std::thread& t : threads) t.join();
  return std::all_of(same.begin(), same.end(), [](char c) { return c != 0; });
}

struct Options {
  int points = 2000000;
  int axes = 8;
  int rounds = 5;
  std::string dir = "/tmp";
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    if (arg == "--points") {
      o.points = std::atoi(argv[++i]);
    } else if (arg == "--axes") {
      o.axes = std::atoi(argv[++i]);
    } else if (arg == "--rounds") {
      o.rounds = std::atoi(argv[++i]);
    } else if (arg == "--dir") {
      o.dir = argv[++i];
    } else {
      return false;
    }
  }
  return o.points > 0 && o.axes > 0 && o.rounds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: bench_chunks [--points N] [--axes D] [--rounds R] [--dir DIR]\n");
    return 2;
  }
  const std::string scratch = bench::make_scratch_dir(o.dir);
  if (scratch.empty()) return 1;
  o.dir = scratch;
  std::string path = o.dir + "/bench_chunks_" + std::to_string(o.points) + "x" + std::to_string(o.axes) + ".zal";
  if (!bench::write_data_set(o.axes, o.points, path)) {
    std::fprintf(stderr, "bench_chunks: cannot write %s\n", path.c_str());
    return 1;
  }
  const long long bytes = file_bytes(path);
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%d points x %d axes, %.1f MB; medians of %d rounds, the file in the page cache\n", o.points, o.axes, mb,
              o.rounds);

  ZAT whole;
  ZALInit(&whole);
  if (!read_whole(path, 0, whole)) return 1;  // also warms the page cache
  std::int32_t declared = 0;
  const long long sparse_apart = 16LL << 20;
  std::vector<ZALChunkStart> sparse = index_of(path, 1, sparse_apart, declared);
  if (sparse.empty() || sparse[0].point != 0 || !read_shares(path, sparse, declared, &whole)) {
    std::fprintf(stderr, "bench_chunks: the shares differ from the whole read\n");
    return 1;
  }
  std::size_t dense_count = index_of(path, 1, 0, declared).size();

  std::vector<double> index_sparse, index_dense, whole_one, whole_auto, shares;
  bool ok = true;
  for (int r = 0; r < o.rounds; ++r) {
    index_sparse.push_back(
        seconds_of([&] { ok = ok && index_of(path, 1, sparse_apart, declared).size() == sparse.size(); }));
    index_dense.push_back(seconds_of([&] { ok = ok && index_of(path, 1, 0, declared).size() == dense_count; }));
    for (int threads : {1, 0}) {
      ZAT zat;
      ZALInit(&zat);
      double t = seconds_of([&] { ok = ok && read_whole(path, threads, zat); });
      ZALFree(&zat);
      (threads == 1 ? whole_one : whole_auto).push_back(t);
    }
    shares.push_back(seconds_of([&] { ok = ok && read_shares(path, sparse, declared, nullptr); }));
  }
  if (!ok) {
    std::fprintf(stderr, "bench_chunks: a pass failed\n");
    return 1;
  }
  auto line = [mb](const char* what, const std::vector<double>& times) {
    double t = median(times);
    std::printf("  %-58s %7.3f s %8.0f MB/s\n", what, t, mb / t);
  };
  std::string sparse_what = "index, starts 16 MiB apart (" + std::to_string(sparse.size()) + " starts)";
  std::string dense_what = "index, a start at every point (" + std::to_string(dense_count) + " starts)";
  std::string shares_what = "the " + std::to_string(sparse.size()) + " shares read at once, a thread each";
  line(sparse_what.c_str(), index_sparse);
  line(dense_what.c_str(), index_dense);
  line("ZALRead, 1 thread", whole_one);
  line("ZALRead, automatic threads", whole_auto);
  line(shares_what.c_str(), shares);
  std::printf("  the index pass against a whole read with 1 thread: %.1fx as fast\n",
              median(whole_one) / median(index_sparse));
  ZALFree(&whole);
  std::remove(path.c_str());
  bench::remove_scratch_dir(scratch);
  return 0;
}
