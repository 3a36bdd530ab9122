// Reading and writing ZAL files against the plain C way and against the
// floors of the machine, in one run.
//
//   bench_io [--points N] [--axes D] [--rounds R] [--dir DIR] [--no-scaling] [--no-python]
//
// Generates the data set (default 2,000,000 points x 8 axes), then over R
// interleaved rounds times: the floors (one read() of the whole file, memchr
// over its bytes in memory, a bare number parse of its data section in
// memory by std::from_chars with 1 and N threads, N the cores); ZALRead with
// one thread and with automatic threads; a plain reader (fgets in 256-byte
// buffers, a simple tokenizer, strtod/atoi, column arrays); a floor that only
// reads the same line pieces; ZALWrite to /dev/null with one thread and
// automatic threads; a plain fprintf writer. Prints medians and ratios,
// times the plain reader and the one-thread ZALRead again, each right after
// an untimed read of its own (memory just released, not memory the system
// may have to provide afresh), checks that every reader stored the same
// values and every writer produced the same bytes, reports the peak memory of a read, shows the speed with 1
// to N threads, reads from a pipe beside the same regular file, and shows
// reads and writes from 10^4 to 2x10^7 points (8 axes) and from 1 to 512
// axes, with one thread and automatic threads; one axis is a Real one, whose
// values are the longest. Reading and writing in chunks (of 100,000 points)
// are timed beside them, checked against the whole read and write, and the
// peak memory of a chunked read shown beside a whole one's. Last, where the
// Python package is built beside it, bench/bench_python.py times the Python
// read against the C read of the same file. The files are written in a
// directory of the run's own inside DIR (default /tmp), removed at the end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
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

// ------------------------------------------------------------ plain reader

struct PlainData {
  int dims = 0, points = 0;
  std::vector<int> types;
  std::vector<std::vector<Coordinate>> columns;
};

class PlainTokens {
 public:
  explicit PlainTokens(std::FILE* fp) : fp_(fp) { line_[0] = '\0'; }

  // The next token, or null at the end of the input.
  const char* next() {
    for (;;) {
      while (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r') ++at_;
      if (*at_ != '\0') break;
      if (std::fgets(line_, sizeof line_, fp_) == nullptr) return nullptr;
      if (char* comment = std::strchr(line_, '#')) *comment = '\0';
      at_ = line_;
    }
    std::size_t n = 0;
    if (std::strchr("[],=():", *at_) != nullptr) {
      token_[n++] = *at_++;
    } else {
      while (*at_ != '\0' && std::strchr(" \t\n\r[],=():", *at_) == nullptr) token_[n++] = *at_++;
    }
    token_[n] = '\0';
    return token_;
  }

 private:
  std::FILE* fp_;
  char line_[256];
  char* at_ = line_;
  char token_[256];
};

bool plain_read(std::FILE* fp, PlainData& data) {
  PlainTokens tokens(fp);
  auto skip = [&](int n) {
    for (int i = 0; i < n; ++i) {
      if (tokens.next() == nullptr) return false;
    }
    return true;
  };
  if (!skip(5)) return false;  // ZAL version Layout Dimensions =
  data.dims = std::atoi(tokens.next());
  data.types.assign(static_cast<std::size_t>(data.dims), 0);
  for (int a = 0; a < data.dims; ++a) {
    if (!skip(4)) return false;  // Axis : label class
    const char* type = tokens.next();
    int t = std::strcmp(type, "Real") == 0 ? ZAL_REAL : std::strcmp(type, "Integer") == 0 ? ZAL_INTEGER : ZAL_QUANTIZED;
    data.types[static_cast<std::size_t>(a)] = t;
    const char* token = tokens.next();
    if (std::strcmp(token, "(") == 0) {
      while (std::strcmp(tokens.next(), ")") != 0) {
      }
      tokens.next();  // [
    }
    int range_values = t == ZAL_QUANTIZED ? 4 : 2;
    if (!skip(range_values + 2 + 2 + 1)) return false;  // range ] [ box ]
  }
  if (!skip(2)) return false;  // End Dimensions
  const char* token = tokens.next();
  if (std::strcmp(token, "Context") == 0) {
    while (std::strcmp(tokens.next(), "End") != 0) skip(2);  // name = value
    skip(2);                                                 // Context End
  }
  if (!skip(3)) return false;  // Layout Data (
  data.points = std::atoi(tokens.next());
  if (!skip(2)) return false;  // Records )
  data.columns.assign(static_cast<std::size_t>(data.dims),
                      std::vector<Coordinate>(static_cast<std::size_t>(data.points)));
  for (int p = 0; p < data.points; ++p) {
    for (int a = 0; a < data.dims; ++a) {
      const char* value = tokens.next();
      Coordinate& c = data.columns[static_cast<std::size_t>(a)][static_cast<std::size_t>(p)];
      if (data.types[static_cast<std::size_t>(a)] == ZAL_REAL) {
        c.real = static_cast<float>(std::strtod(value, nullptr));
      } else {
        c.integer = std::atoi(value);
      }
    }
  }
  return skip(2);
}

std::size_t floor_read(std::FILE* fp) {
  char line[256];
  std::size_t pieces = 0;
  while (std::fgets(line, sizeof line, fp) != nullptr) ++pieces;
  return pieces;
}

// ------------------------------------------------------------ plain writer

void plain_write(std::FILE* fp, const ZAT& zat, const char* msg) {
  const char* rule = "#-----------------------------------------------\n";
  std::fprintf(fp, "#! /usr/bin/daroruv\n%s %3.1lf\n%s# %s \n%s%s\n\n  %s=%d\n", "ZAL",
               static_cast<double>(zat.format_version), rule, msg, rule, "Layout", "Dimensions", zat.num_of_dimensions);
  for (int a = 0; a < zat.num_of_dimensions; ++a) {
    const AxisSpec& axis = zat.axis[a];
    char modifiers[256];
    ZALAxisTypeModifierLabel(axis.axis_type_modifiers, modifiers);
    std::fprintf(fp, "    %s:\t%s\t%s\t%s%s ", "Axis", axis.axis_label, axis.axis_class_label,
                 ZALAxisTypeLabel(axis.axis_type), modifiers);
    const AxisRange& r = axis.range;
    if (axis.axis_type == ZAL_INTEGER) {
      std::fprintf(fp, " \t[%d %d] \t[%d %d]\n", r._ints.min, r._ints.max, r._ints.BBmin, r._ints.BBmax);
    } else if (axis.axis_type == ZAL_REAL) {
      std::fprintf(fp, " \t[%6.4f %6.4f] \t[%6.4f %6.4f]\n", static_cast<double>(r._reals.min),
                   static_cast<double>(r._reals.max), static_cast<double>(r._reals.BBmin),
                   static_cast<double>(r._reals.BBmax));
    } else {
      std::fprintf(fp, " \t[%d %d %6.4f %6.4f] \t[%d %d]\n", r._bins.min, r._bins.max,
                   static_cast<double>(r._bins.zero_val), static_cast<double>(r._bins.step_size), r._bins.BBmin,
                   r._bins.BBmax);
    }
  }
  std::fprintf(fp, "  End Dimensions\n\n  Context\n");
  for (const ContextVariable* v = zat.context_list; v != nullptr; v = v->next) {
    std::fprintf(fp, "    %s\t= %s\n", v->var, v->val);
  }
  std::fprintf(fp, "  End Context\n\nEnd Layout\n%s# Data points \n%sData (%d Records)\n", rule, rule,
               zat.num_of_points);
  for (int p = 0; p < zat.num_of_points; ++p) {
    for (int a = 0; a < zat.num_of_dimensions; ++a) {
      const AxisSpec& axis = zat.axis[a];
      if (axis.axis_type == ZAL_REAL) {
        std::fprintf(fp, "\t%6.4f", static_cast<double>(axis.coordinate[p].real));
      } else {
        std::fprintf(fp, "\t%d", axis.coordinate[p].integer);
      }
    }
    std::fprintf(fp, "\n");
  }
  std::fprintf(fp, "End Data\n%s# End of file\n%s", rule, rule);
  std::fflush(fp);
}

// ------------------------------------------------------------ helpers

bool read_file_into(const std::string& path, ZAT& zat) {
  std::FILE* fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) return false;
  bool ok = ZALRead(fp, &zat) == 1;
  std::fclose(fp);
  return ok;
}

std::string bytes_of(const std::function<void(std::FILE*)>& write) {
  std::FILE* fp = std::tmpfile();
  write(fp);
  std::fflush(fp);
  std::string out(static_cast<std::size_t>(std::ftell(fp)), '\0');
  std::rewind(fp);
  std::size_t n = std::fread(out.data(), 1, out.size(), fp);
  out.resize(n);
  std::fclose(fp);
  return out;
}

bool same_values(const ZAT& zat, const PlainData& plain) {
  if (zat.num_of_dimensions != plain.dims || zat.num_of_points != plain.points) return false;
  for (int a = 0; a < plain.dims; ++a) {
    const std::vector<Coordinate>& column = plain.columns[static_cast<std::size_t>(a)];
    if (std::memcmp(zat.axis[a].coordinate, column.data(), column.size() * sizeof(Coordinate)) != 0) return false;
  }
  return true;
}

// A line of /proc/self/status in KiB: VmRSS (resident now) or VmHWM (the
// peak, which this process's image starts afresh at exec).
long status_kib(const char* key) {
  long value = -1;
  std::FILE* fp = std::fopen("/proc/self/status", "r");
  if (fp == nullptr) return value;
  char line[256];
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    if (std::strncmp(line, key, std::strlen(key)) == 0) value = std::atol(line + std::strlen(key));
  }
  std::fclose(fp);
  return value;
}

long resident_kib() { return status_kib("VmRSS:"); }

// The peak memory that one ZALRead adds, in this process: prints it in KiB.
int measure_read(const std::string& path, int threads) {
  ZALSetThreads(threads);
  long before = resident_kib();
  ZAT zat;
  ZALInit(&zat);
  if (!read_file_into(path, zat)) return 1;
  std::printf("%ld\n", status_kib("VmHWM:") - before);
  ZALFree(&zat);
  return 0;
}

// ------------------------------------------------------------ chunks

constexpr int kChunkPoints = 100000;

// Reads the file in chunks of kChunkPoints; each chunk's values, where a
// record is given, are compared with its points: false when they differ or
// the read fails.
bool read_in_chunks(const std::string& path, const ZAT* whole) {
  std::FILE* fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) return false;
  ZAT header, chunk;
  ZALInit(&header);
  ZALInit(&chunk);
  ZALChunkReader* reader = ZALReadHeader(fp, &header);
  bool same = reader != nullptr;
  int n = -1, from = 0;
  while (reader != nullptr && (n = ZALReadChunk(reader, kChunkPoints, &chunk)) > 0) {
    for (int a = 0; whole != nullptr && a < chunk.num_of_dimensions; ++a) {
      same = same && std::memcmp(chunk.axis[a].coordinate, whole->axis[a].coordinate + from,
                                 static_cast<std::size_t>(n) * sizeof(Coordinate)) == 0;
    }
    from += n;
    ZALFree(&chunk);
  }
  ZALCloseChunks(reader);
  ZALFree(&header);
  std::fclose(fp);
  return same && n == 0 && (whole == nullptr || from == whole->num_of_points);
}

// Writes the record in chunks of kChunkPoints, as ZALWriteChunk takes them.
void write_in_chunks(std::FILE* fp, const ZAT& zat, const char* msg) {
  ZALChunkWriter* writer = ZALWriteHeader(fp, &zat, msg, zat.num_of_points);
  std::vector<AxisSpec> axes(zat.axis, zat.axis + zat.num_of_dimensions);
  ZAT chunk = zat;
  chunk.axis = axes.data();
  for (int from = 0; from < zat.num_of_points; from += kChunkPoints) {
    for (int a = 0; a < zat.num_of_dimensions; ++a)
      axes[static_cast<std::size_t>(a)].coordinate = zat.axis[a].coordinate + from;
    chunk.num_of_points = std::min(kChunkPoints, zat.num_of_points - from);
    ZALWriteChunk(writer, &chunk);
  }
  ZALWriteEnd(writer);
}

// The peak memory that reading in chunks adds, as measure_read.
int measure_chunks(const std::string& path, int threads) {
  ZALSetThreads(threads);
  long before = resident_kib();
  if (!read_in_chunks(path, nullptr)) return 1;
  std::printf("%ld\n", status_kib("VmHWM:") - before);
  return 0;
}

// The same, in a fresh process of this program, as an application that reads
// one file sees it; in chunks when asked.
long read_peak_kib(const std::string& path, int threads, bool chunks = false) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::string count = std::to_string(threads);
    execl("/proc/self/exe", "bench_io", chunks ? "--measure-chunks" : "--measure-read", path.c_str(), count.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  char text[64] = {};
  ssize_t n = read(pipe_fds[0], text, sizeof text - 1);
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  return n > 0 ? std::atol(text) : -1;
}

// ------------------------------------------------------------ floors

int cores() {
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

// The whole file in memory, by one read() of it into bytes, which holds
// its size already (so that the floor pays no page faults).
std::size_t read_into(const std::string& path, std::string& bytes) {
  std::size_t got = 0;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return got;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  return got;
}

std::string read_whole(const std::string& path) {
  struct stat st;
  std::string bytes(stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0, '\0');
  bytes.resize(read_into(path, bytes));
  return bytes;
}

std::size_t memchr_lines(const std::string& bytes) {
  std::size_t lines = 0;
  const char* at = bytes.data();
  const char* end = at + bytes.size();
  while ((at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr) {
    ++lines;
    ++at;
  }
  return lines;
}

// The data section of a file in memory: from the line after "Data (...)" to
// "End Data".
std::pair<std::size_t, std::size_t> data_section_of(const std::string& bytes) {
  std::size_t records = bytes.find("Records)");
  std::size_t from = records == std::string::npos ? 0 : bytes.find('\n', records) + 1;
  std::size_t to = bytes.find("End Data", from);
  return {from, to == std::string::npos ? bytes.size() : to};
}

// A bare parse of the values of text[from, to), whole lines of one point
// each, by std::from_chars (a fast parser of either kind, the float straight
// from the digits) into out, value after value: the axis types cycle with
// the values. How many were parsed.
std::size_t bare_parse(const char* text, std::size_t from, std::size_t to, const std::vector<int>& types,
                       Coordinate* out) {
  const char* at = text + from;
  const char* end = text + to;
  std::size_t n = 0, axis = 0;
  const std::size_t dims = types.size();
  while (at < end) {
    while (at < end && (*at == '\t' || *at == ' ' || *at == '\n')) ++at;
    if (at == end) break;
    if (*at == '+') ++at;
    std::from_chars_result r{};
    if (types[axis] == ZAL_REAL) {
      r = std::from_chars(at, end, out[n].real);
    } else {
      r = std::from_chars(at, end, out[n].integer);
    }
    if (r.ec != std::errc()) break;
    at = r.ptr;
    ++n;
    if (++axis == dims) axis = 0;
  }
  return n;
}

// The same over parts cut after newlines, one thread each.
std::size_t bare_parse_threads(const std::string& bytes, std::size_t from, std::size_t to,
                               const std::vector<int>& types, std::vector<Coordinate>& out, int threads) {
  std::vector<std::size_t> cuts = {from};
  for (int t = 1; t < threads; ++t) {
    std::size_t at = from + (to - from) * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads);
    std::size_t nl = bytes.find('\n', at);
    cuts.push_back(nl == std::string::npos || nl + 1 > to ? to : nl + 1);
  }
  cuts.push_back(to);
  std::vector<std::size_t> counts(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto i = static_cast<std::size_t>(t);
      // A value takes two bytes at the least: each part's values go from half
      // its offset on, and never reach the next part's.
      counts[i] = bare_parse(bytes.data(), cuts[i], cuts[i + 1], types, out.data() + (cuts[i] - from) / 2 + i);
    });
  }
  std::size_t total = 0;
  for (std::size_t t = 0; t < workers.size(); ++t) {
    workers[t].join();
    total += counts[t];
  }
  return total;
}

struct Floors {
  double read_s = 0, memchr_s = 0, parse1_s = 0, parse_n_s = 0;
};

Floors time_floors(const std::string& path, const ZAT& zat, int rounds) {
  std::vector<int> types;
  for (int a = 0; a < zat.num_of_dimensions; ++a) types.push_back(zat.axis[a].axis_type);
  std::string bytes = read_whole(path);
  auto [from, to] = data_section_of(bytes);
  std::vector<Coordinate> out((to - from) / 2 + static_cast<std::size_t>(cores()) + 16);
  std::vector<double> t_read, t_memchr, t_parse1, t_parse_n;
  std::size_t sink = 0;
  std::string again(bytes.size(), '\0');
  for (int round = 0; round < rounds; ++round) {
    t_read.push_back(seconds_of([&] { sink += read_into(path, again); }));
    t_memchr.push_back(seconds_of([&] { sink += memchr_lines(bytes); }));
    t_parse1.push_back(seconds_of([&] { sink += bare_parse(bytes.data(), from, to, types, out.data()); }));
    t_parse_n.push_back(seconds_of([&] { sink += bare_parse_threads(bytes, from, to, types, out, cores()); }));
  }
  std::size_t values = static_cast<std::size_t>(zat.num_of_points) * static_cast<std::size_t>(zat.num_of_dimensions);
  if (bare_parse(bytes.data(), from, to, types, out.data()) != values ||
      bare_parse_threads(bytes, from, to, types, out, cores()) != values) {
    std::printf("(the bare parse did not take every value)\n");
  }
  if (sink == 0) std::printf(" ");
  return {median(t_read), median(t_memchr), median(t_parse1), median(t_parse_n)};
}

// ------------------------------------------------------------ pipes

// Runs a program with its arguments as given (no shell reads them), its
// standard output into *out when out is given; the child's id, or -1.
pid_t spawn(const std::vector<std::string>& arguments, std::FILE** out) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int ends[2] = {-1, -1};
  if (out != nullptr && pipe(ends) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
  }
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (out != nullptr) {
    close(ends[1]);
    *out = child > 0 ? fdopen(ends[0], "r") : nullptr;
    if (*out == nullptr) close(ends[0]);
  }
  return child;
}

bool child_succeeded(pid_t child) {
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The file through cat, as a pipe that cannot seek: ZALRead reads it piece by
// piece, ZALReadLast in place and with threads.
bool read_pipe(const std::string& path, bool last, ZAT& zat) {
  std::FILE* fp = nullptr;
  pid_t cat = spawn({"/bin/cat", path}, &fp);
  if (fp == nullptr) {
    child_succeeded(cat);
    return false;
  }
  bool ok = (last ? ZALReadLast(fp, &zat) : ZALRead(fp, &zat)) == 1;
  // What ZALRead leaves unread is drained, so that cat ends.
  char buffer[1 << 16];
  while (std::fread(buffer, 1, sizeof buffer, fp) > 0) {
  }
  std::fclose(fp);
  return child_succeeded(cat) && ok;
}

struct Options {
  int points = 2000000;
  int axes = 8;
  int rounds = 5;
  std::string dir = "/tmp";
  bool scaling = true;
  bool python = true;
};

// Reads and writes with 1 to 16 threads, checking the values and bytes each time.
void thread_scaling(const Options& options, const std::string& path, const ZAT& ours, const PlainData& plain,
                    const std::string& plain_bytes, double plain_read, double plain_write_time) {
  // 1 to the cores, and automatic (0) last.
  std::vector<int> counts;
  for (int n : {1, 2, 4, 6, 8, 10, 12}) {
    if (n < cores()) counts.push_back(n);
  }
  counts.push_back(cores());
  counts.push_back(0);
  std::vector<std::vector<double>> reads(std::size(counts)), writes(std::size(counts));
  bool same = true;
  std::FILE* null_out = std::fopen("/dev/null", "w");
  for (int round = 0; round < options.rounds; ++round) {
    for (std::size_t i = 0; i < std::size(counts); ++i) {
      ZALSetThreads(counts[i]);
      ZAT zat;
      ZALInit(&zat);
      reads[i].push_back(seconds_of([&] { read_file_into(path, zat); }));
      if (round == 0) same = same && same_values(zat, plain);
      ZALFree(&zat);
      writes[i].push_back(seconds_of([&] { ZALWrite(null_out, &ours, "synthetic benchmark data"); }));
      if (round == 0) {
        same = same && bytes_of([&](std::FILE* fp) { ZALWrite(fp, &ours, "synthetic benchmark data"); }) == plain_bytes;
      }
    }
  }
  std::fclose(null_out);
  ZALSetThreads(1);
  std::printf("threads (medians of %d interleaved rounds; x: against the plain reader or the fprintf writer):\n",
              options.rounds);
  std::printf("  %7s %10s %9s %8s %10s %9s %8s\n", "threads", "read s", "vs 1", "x", "write s", "vs 1", "x");
  for (std::size_t i = 0; i < std::size(counts); ++i) {
    double r = median(reads[i]), w = median(writes[i]);
    std::string name = counts[i] == 0 ? "auto" : std::to_string(counts[i]);
    std::printf("  %7s %10.3f %8.2fx %7.1fx %10.3f %8.2fx %7.1fx\n", name.c_str(), r, median(reads[0]) / r,
                plain_read / r, w, median(writes[0]) / w, plain_write_time / w);
  }
  std::printf("values and bytes identical with every thread count: %s\n\n", same ? "yes" : "NO");
  if (!same) std::exit(1);
}

void compare(const Options& options) {
  std::string path = options.dir + "/daveda-bench-main.zal";
  std::printf("data set: %d points x %d axes\n", options.points, options.axes);
  if (!bench::write_data_set(options.axes, options.points, path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::FILE* sizer = std::fopen(path.c_str(), "r");
  std::fseek(sizer, 0, SEEK_END);
  double megabytes = static_cast<double>(std::ftell(sizer)) / 1e6;
  std::fclose(sizer);
  std::printf("file: %.1f MB\n\n", megabytes);

  ZAT ours;
  ZALInit(&ours);
  PlainData plain;
  {
    std::FILE* fp = std::fopen(path.c_str(), "r");
    plain_read(fp, plain);
    std::fclose(fp);
  }
  ZALSetThreads(1);
  read_file_into(path, ours);
  bool values_match = same_values(ours, plain);
  std::string ours_bytes = bytes_of([&](std::FILE* fp) { ZALWrite(fp, &ours, "synthetic benchmark data"); });
  std::string plain_bytes = bytes_of([&](std::FILE* fp) { plain_write(fp, ours, "synthetic benchmark data"); });
  bool bytes_match = ours_bytes == plain_bytes;
  {
    ZALSetThreads(0);
    ZAT automatic;
    ZALInit(&automatic);
    read_file_into(path, automatic);
    values_match = values_match && same_values(automatic, plain);
    bytes_match = bytes_match &&
                  bytes_of([&](std::FILE* fp) { ZALWrite(fp, &automatic, "synthetic benchmark data"); }) == plain_bytes;
    ZALFree(&automatic);
  }

  // In chunks: the values of the whole read, the bytes of the whole write.
  bool chunks_match = true;
  for (int threads : {1, 0}) {
    ZALSetThreads(threads);
    chunks_match = chunks_match && read_in_chunks(path, &ours);
    chunks_match = chunks_match && bytes_of([&](std::FILE* fp) {
                                     write_in_chunks(fp, ours, "synthetic benchmark data");
                                   }) == plain_bytes;
  }

  std::FILE* null_out = std::fopen("/dev/null", "w");
  std::vector<double> t_read, t_read_auto, t_plain, t_floor, t_write, t_write_auto, t_fprintf;
  std::vector<double> t_chunks, t_chunks_auto, t_write_chunks, t_write_chunks_auto;
  for (int round = 0; round < options.rounds; ++round) {
    t_floor.push_back(seconds_of([&] {
      std::FILE* fp = std::fopen(path.c_str(), "r");
      floor_read(fp);
      std::fclose(fp);
    }));
    for (int threads : {1, 0}) {
      ZALSetThreads(threads);
      ZAT zat;
      ZALInit(&zat);
      (threads == 1 ? t_read : t_read_auto).push_back(seconds_of([&] { read_file_into(path, zat); }));
      ZALFree(&zat);
    }
    t_plain.push_back(seconds_of([&] {
      PlainData data;
      std::FILE* fp = std::fopen(path.c_str(), "r");
      plain_read(fp, data);
      std::fclose(fp);
    }));
    ZALSetThreads(1);
    t_write.push_back(seconds_of([&] { ZALWrite(null_out, &ours, "synthetic benchmark data"); }));
    ZALSetThreads(0);
    t_write_auto.push_back(seconds_of([&] { ZALWrite(null_out, &ours, "synthetic benchmark data"); }));
    ZALSetThreads(1);
    t_fprintf.push_back(seconds_of([&] { plain_write(null_out, ours, "synthetic benchmark data"); }));
    for (int threads : {1, 0}) {
      ZALSetThreads(threads);
      (threads == 1 ? t_chunks : t_chunks_auto).push_back(seconds_of([&] { read_in_chunks(path, nullptr); }));
      (threads == 1 ? t_write_chunks : t_write_chunks_auto).push_back(seconds_of([&] {
        write_in_chunks(null_out, ours, "synthetic benchmark data");
      }));
    }
    ZALSetThreads(1);
  }
  std::fclose(null_out);

  auto row = [&](const char* name, const std::vector<double>& times, const char* against, double base) {
    double m = median(times);
    std::printf("  %-28s %8.3f s  %8.1f MB/s", name, m, megabytes / m);
    if (against != nullptr) std::printf("   %5.2fx %s", base / m, against);
    std::printf("\n");
  };
  std::printf("medians of %d interleaved rounds:\n", options.rounds);
  row("floor (fgets pieces only)", t_floor, nullptr, 0);
  row("plain reader (strtod/atoi)", t_plain, nullptr, 0);
  row("ZALRead, 1 thread", t_read, "the plain reader", median(t_plain));
  row("ZALRead, automatic threads", t_read_auto, "the plain reader", median(t_plain));
  row("plain writer (fprintf)", t_fprintf, nullptr, 0);
  row("ZALWrite, 1 thread", t_write, "the fprintf writer", median(t_fprintf));
  row("ZALWrite, automatic threads", t_write_auto, "the fprintf writer", median(t_fprintf));
  std::printf("  in chunks of %d points:\n", kChunkPoints);
  row("ZALReadChunk, 1 thread", t_chunks, "ZALRead, 1 thread", median(t_read));
  row("ZALReadChunk, automatic", t_chunks_auto, "ZALRead, automatic", median(t_read_auto));
  row("ZALWriteChunk, 1 thread", t_write_chunks, "ZALWrite, 1 thread", median(t_write));
  row("ZALWriteChunk, automatic", t_write_chunks_auto, "ZALWrite, automatic", median(t_write_auto));
  std::printf("  ZALRead with 1 thread takes %.2fx the floor's time\n\n", median(t_read) / median(t_floor));

  // The same two readers, each timed right after an untimed read of its own.
  // A read's columns are memory the process asks the system for; after
  // seconds of other work that memory may have gone back to the host, and a
  // virtual machine then pays for every page on first touch (about a
  // millisecond a MiB on some). Read after read, both readers get memory
  // just given back, as a program reading file after file does.
  {
    std::vector<double> t_plain_again, t_read_again;
    for (int round = 0; round < options.rounds; ++round) {
      for (int timed = 0; timed < 2; ++timed) {
        double t = seconds_of([&] {
          PlainData data;
          std::FILE* fp = std::fopen(path.c_str(), "r");
          plain_read(fp, data);
          std::fclose(fp);
        });
        if (timed == 1) t_plain_again.push_back(t);
      }
      ZALSetThreads(1);
      for (int timed = 0; timed < 2; ++timed) {
        ZAT zat;
        ZALInit(&zat);
        double t = seconds_of([&] { read_file_into(path, zat); });
        ZALFree(&zat);
        if (timed == 1) t_read_again.push_back(t);
      }
    }
    std::printf("each read right after an untimed read of its own (medians of %d rounds):\n", options.rounds);
    row("plain reader (strtod/atoi)", t_plain_again, nullptr, 0);
    row("ZALRead, 1 thread", t_read_again, "the plain reader", median(t_plain_again));
    std::printf("\n");
  }

  // The machine's floors, beside the reads (rounds of their own, after the others).
  Floors floors = time_floors(path, ours, options.rounds);
  std::printf("floors (medians of %d rounds; x: ZALRead's time over the floor's, 1 thread / automatic):\n",
              options.rounds);
  auto floor_row = [&](const char* name, double t) {
    std::printf("  %-44s %8.3f s  %8.1f MB/s   %5.2fx / %5.2fx\n", name, t, megabytes / t, median(t_read) / t,
                median(t_read_auto) / t);
  };
  floor_row("one read() of the whole file", floors.read_s);
  floor_row("memchr for newlines over it in memory", floors.memchr_s);
  floor_row("bare from_chars parse in memory, 1 thread", floors.parse1_s);
  std::string threads_name = "bare from_chars parse in memory, " + std::to_string(cores()) + " threads";
  floor_row(threads_name.c_str(), floors.parse_n_s);
  std::printf("  the plain reader takes %.1fx one read() of the file\n\n", median(t_plain) / floors.read_s);

  // A pipe against the regular file.
  {
    std::vector<double> t_pipe1, t_pipe_auto, t_pipe_last1, t_pipe_last_auto;
    bool pipes_match = true;
    for (int round = 0; round < options.rounds; ++round) {
      for (int threads : {1, 0}) {
        ZALSetThreads(threads);
        for (bool last : {false, true}) {
          ZAT zat;
          ZALInit(&zat);
          double t = seconds_of([&] { read_pipe(path, last, zat); });
          (last ? (threads == 1 ? t_pipe_last1 : t_pipe_last_auto) : (threads == 1 ? t_pipe1 : t_pipe_auto))
              .push_back(t);
          if (round == 0) pipes_match = pipes_match && same_values(zat, plain);
          ZALFree(&zat);
        }
      }
    }
    ZALSetThreads(1);
    std::printf("from a pipe (cat FILE |; medians of %d rounds), against the same file read as a regular file:\n",
                options.rounds);
    row("ZALRead, pipe, 1 thread", t_pipe1, "ZALRead, 1 thread", median(t_read));
    row("ZALRead, pipe, automatic", t_pipe_auto, "ZALRead, automatic", median(t_read_auto));
    row("ZALReadLast, pipe, 1 thread", t_pipe_last1, "ZALRead, 1 thread", median(t_read));
    row("ZALReadLast, pipe, automatic", t_pipe_last_auto, "ZALRead, automatic", median(t_read_auto));
    std::printf("values read from the pipe identical: %s\n\n", pipes_match ? "yes" : "NO");
    values_match = values_match && pipes_match;
  }
  std::printf("values stored by ZALRead (1 thread and automatic) and the plain reader identical: %s\n",
              values_match ? "yes" : "NO");
  std::printf("bytes written by ZALWrite (1 thread and automatic) and the fprintf writer identical: %s\n",
              bytes_match ? "yes" : "NO");
  std::printf("values read and bytes written in chunks (1 thread and automatic) identical to the whole ones: %s\n",
              chunks_match ? "yes" : "NO");

  double columns_mib = static_cast<double>(options.axes) * options.points * 4 / 1048576.0;
  for (int threads : {1, 0}) {
    long peak = read_peak_kib(path, threads);
    std::printf("peak memory of a read, %s: %.1f MiB (coordinate arrays %.1f MiB, so %.2f MiB beyond them)\n",
                threads == 1 ? "1 thread" : "automatic threads", static_cast<double>(peak) / 1024.0, columns_mib,
                static_cast<double>(peak) / 1024.0 - columns_mib);
  }
  double chunk_mib = static_cast<double>(options.axes) * std::min(kChunkPoints, options.points) * 4 / 1048576.0;
  for (int threads : {1, 0}) {
    long peak = read_peak_kib(path, threads, true);
    std::printf("peak memory of a read in chunks of %d points, %s: %.1f MiB (a chunk's columns %.1f MiB)\n",
                kChunkPoints, threads == 1 ? "1 thread" : "automatic threads", static_cast<double>(peak) / 1024.0,
                chunk_mib);
  }
  std::printf("\n");
  thread_scaling(options, path, ours, plain, plain_bytes, median(t_plain), median(t_fprintf));
  ZALFree(&ours);
  if (!values_match || !bytes_match || !chunks_match) {
    std::remove(path.c_str());
    std::exit(1);
  }
}

void scaling(const Options& options) {
  struct Shape {
    int axes = 8;
    int points = 0;
    std::string path;
    double bytes = 0;
    int repeat = 1;
    ZAT zat{};
    std::vector<double> reads[2], writes[2];  // 1 thread, automatic
  };
  std::vector<Shape> shapes;
  auto add = [&](int axes, int points) {
    shapes.emplace_back();
    shapes.back().axes = axes;
    shapes.back().points = points;
  };
  for (int points : {10000, 100000, 1000000, 10000000, 20000000}) add(8, points);
  for (int axes : {1, 64, 512}) add(axes, 4000000 / axes);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    Shape& shape = shapes[i];
    shape.path = options.dir + "/daveda-bench-scaling-" + std::to_string(i) + ".zal";
    bench::write_data_set(shape.axes, shape.points, shape.path);
    std::FILE* sizer = std::fopen(shape.path.c_str(), "r");
    std::fseek(sizer, 0, SEEK_END);
    shape.bytes = static_cast<double>(std::ftell(sizer));
    std::fclose(sizer);
    ZALInit(&shape.zat);
    read_file_into(shape.path, shape.zat);
    // Small files are read many times a round so that the clock can see them.
    long values = static_cast<long>(shape.axes) * shape.points;
    shape.repeat = static_cast<int>(std::max(1L, 4000000L / values));
  }
  // The shapes take turns in every round, so that the machine's moods fall on all of them alike.
  std::FILE* null_out = std::fopen("/dev/null", "w");
  for (int round = 0; round < options.rounds; ++round) {
    for (Shape& shape : shapes) {
      for (int k = 0; k < 2; ++k) {
        ZALSetThreads(k == 0 ? 1 : 0);
        shape.reads[k].push_back(seconds_of([&] {
          for (int i = 0; i < shape.repeat; ++i) {
            ZAT r;
            ZALInit(&r);
            read_file_into(shape.path, r);
            ZALFree(&r);
          }
        }));
        shape.writes[k].push_back(seconds_of([&] {
          for (int i = 0; i < shape.repeat; ++i) ZALWrite(null_out, &shape.zat, "synthetic benchmark data");
        }));
      }
    }
  }
  ZALSetThreads(1);
  std::fclose(null_out);

  std::printf(
      "sizes and axes (medians of %d interleaved rounds; one axis is a Real one, whose values are the "
      "longest; auto/1: the automatic time over the one-thread time):\n",
      options.rounds);
  std::printf("  %5s %9s %9s | %8s %8s %8s %7s | %8s %8s %7s\n", "axes", "points", "MB", "read ns", "1 MB/s",
              "auto MB/s", "auto/1", "write ns", "auto ns", "auto/1");
  for (Shape& shape : shapes) {
    double values = static_cast<double>(shape.repeat) * shape.axes * shape.points;
    double bytes = shape.repeat * shape.bytes;
    double r1 = median(shape.reads[0]), ra = median(shape.reads[1]);
    double w1 = median(shape.writes[0]), wa = median(shape.writes[1]);
    std::printf("  %5d %9d %9.1f | %8.2f %8.1f %8.1f %7.2f | %8.2f %8.2f %7.2f\n", shape.axes, shape.points,
                shape.bytes / 1e6, r1 * 1e9 / values, bytes / r1 / 1e6, bytes / ra / 1e6, ra / r1, w1 * 1e9 / values,
                wa * 1e9 / values, wa / w1);
    ZALFree(&shape.zat);
    std::remove(shape.path.c_str());
  }
  std::printf("\n");
}

// bench/bench_python.py on the main file, where the package is built beside this program.
void python_bench(const Options& options) {
  std::string path = options.dir + "/daveda-bench-main.zal";
  std::string package = DAVEDA_BENCH_BUILD "/python";
  struct stat st;
  if (stat((package + "/zal_bench_c_read.so").c_str(), &st) != 0) {
    std::printf("the Python package is not built here (%s): its bench is left out\n", package.c_str());
    return;
  }
  std::printf("Python (bench/bench_python.py):\n");
  std::fflush(stdout);
  // The package is found through PYTHONPATH, set for the child alone.
  std::string previous = std::getenv("PYTHONPATH") != nullptr ? std::getenv("PYTHONPATH") : "";
  setenv("PYTHONPATH", package.c_str(), 1);
  pid_t python = spawn({"/usr/bin/python3", DAVEDA_BENCH_SOURCE "/bench_python.py", "--no-pandas", path}, nullptr);
  if (previous.empty()) {
    unsetenv("PYTHONPATH");
  } else {
    setenv("PYTHONPATH", previous.c_str(), 1);
  }
  if (!child_succeeded(python)) std::printf("the Python bench failed\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--measure-read") return measure_read(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "--measure-chunks") return measure_chunks(argv[2], std::atoi(argv[3]));
  ZALSetThreads(1);
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--points") {
      options.points = std::atoi(value());
    } else if (arg == "--axes") {
      options.axes = std::atoi(value());
    } else if (arg == "--rounds") {
      options.rounds = std::max(1, std::atoi(value()));
    } else if (arg == "--dir") {
      options.dir = value();
    } else if (arg == "--no-scaling") {
      options.scaling = false;
    } else if (arg == "--no-python") {
      options.python = false;
    } else {
      std::fprintf(stderr, "usage: %s [--points N] [--axes D] [--rounds R] [--dir DIR] [--no-scaling] [--no-python]\n",
                   argv[0]);
      return 2;
    }
  }
  const std::string scratch = bench::make_scratch_dir(options.dir);
  if (scratch.empty()) return 1;
  options.dir = scratch;
  compare(options);
  if (options.python) python_bench(options);
  std::remove((options.dir + "/daveda-bench-main.zal").c_str());
  if (options.scaling) scaling(options);
  bench::remove_scratch_dir(scratch);
  return 0;
}
