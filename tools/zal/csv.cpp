// zal csv: the points as CSV.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chunked.hpp"
#include "command_line.hpp"
#include "commands.hpp"
#include "escaping.hpp"
#include "output_files.hpp"
#include "tool_messages.hpp"
#include "two_pass.hpp"
#include "values.hpp"

namespace zal_tool {

namespace {

// Rows formatted at once: the four decimals of their Reals found first.
constexpr std::size_t kRowsAtOnce = 256;
static_assert(kFourDecimalsRoom <= ZAL_NUMBER_SIZE + 1, "a value's room holds what four_decimals_text stores");

// Formats rows [begin, end) of the chunk into out, which has room for them.
char* format_rows(const ZAT& zat, int begin, int end, bool bins, char* at) {
  auto dims = static_cast<std::size_t>(zat.num_of_dimensions);
  std::vector<double> units(dims * kRowsAtOnce);
  for (int first = begin; first < end; first += static_cast<int>(kRowsAtOnce)) {
    auto rows = std::min(kRowsAtOnce, static_cast<std::size_t>(end - first));
    for (std::size_t a = 0; a < dims; ++a) {
      if (zat.axis[a].axis_type == ZAL_REAL)
        four_decimal_units(zat.axis[a].coordinate + first, rows, &units[a * kRowsAtOnce]);
    }
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t a = 0; a < dims; ++a) {
        const AxisSpec& axis = zat.axis[a];
        const Coordinate& value = axis.coordinate[static_cast<std::size_t>(first) + r];
        if (a > 0) *at++ = ',';
        // What is stored, as the text that reads back as it: Reals, and the
        // centre of a bin as the library forms it.
        if (axis.axis_type == ZAL_REAL) {
          double four = units[a * kRowsAtOnce + r];
          if (four >= 0) {
            at += four_decimals_text(value.real, four, at);
          } else {
            at += ZALFormatExact(value.real, at);
          }
        } else if (bins || axis.axis_type == ZAL_INTEGER) {
          at = std::to_chars(at, at + ZAL_NUMBER_SIZE, value.integer).ptr;
        } else {
          at += ZALFormatExact(ZALBinCentre(&axis, value.integer), at);
        }
      }
      *at++ = '\n';
    }
  }
  return at;
}

}  // namespace

int csv(const std::string& file, const std::string& out, bool bins) {
  if (output_is_input(file, out)) return kRefused;
  ChunkedInput input;
  if (!input.open(file)) return kRefused;
  const zal::DataSet& set = input.header();
  for (const AxisSpec& axis : set.axes()) {
    if (bins || !is_binned(axis) || (axis.axis_type_modifiers & ZAL_UNIFORM) != 0) continue;
    report(file + ": axis '" + axis.axis_label + "' has no uniform bins to convert");
    return kRefused;
  }
  bool ok = write_streamed(out, [&](std::FILE* fp) {
    std::string header;
    for (const AxisSpec& axis : set.axes()) {
      if (!header.empty()) header += ',';
      header += csv_field(axis.axis_label);
    }
    header += '\n';
    std::fputs(header.c_str(), fp);
    // Rows are formatted by the threads, each a block of whole rows into a
    // buffer of its own at a time, and the blocks written in their order.
    auto dims = static_cast<std::size_t>(std::max(set.dimensions(), 1));
    std::size_t row_room = dims * (ZAL_NUMBER_SIZE + 1) + 1;
    const int threads = static_cast<int>(pass_threads());  // at most ZAL_MAX_THREADS
    // Rows of a block: about 16 MiB of room among the threads, whatever the width.
    const int rows = static_cast<int>(
        std::max<std::size_t>(1, (std::size_t{16} << 20) / static_cast<std::size_t>(threads) / row_room));
    std::vector<std::vector<char>> buffers;
    zal::DataSet chunk;
    int n = 0;
    while ((n = input.next(chunk)) > 0) {
      std::atomic<bool> written{true};
      std::atomic<int> turn{0};  // the block written next
      int blocks = (n + rows - 1) / rows;
      // Worker w formats blocks w, w + workers, ... and writes each in its
      // turn, as soon as the blocks before it are written: the blocks go out
      // in order while the other workers go on formatting theirs.
      run_together(
          std::min(threads, blocks), [&](int workers) { buffers.resize(static_cast<std::size_t>(workers)); },
          [&](int w, int workers) {
            auto& buffer = buffers[static_cast<std::size_t>(w)];
            buffer.resize(row_room * static_cast<std::size_t>(rows));
            for (int b = w; b < blocks; b += workers) {
              int begin = b * rows;
              char* end = written ? format_rows(chunk.raw(), begin, std::min(n, begin + rows), bins, buffer.data())
                                  : buffer.data();
              for (int now = turn.load(); now != b; now = turn.load()) turn.wait(now);
              auto size = static_cast<std::size_t>(end - buffer.data());
              if (written && std::fwrite(buffer.data(), 1, size, fp) != size) written = false;
              turn.store(b + 1);
              turn.notify_all();
            }
          });
      if (!written) return false;  // write_output reports it
    }
    return n == 0;
  });
  return ok ? kOk : kRefused;
}

Run declare_csv(CLI::App& command) {
  struct Options {
    std::string file, out;
    bool bins = false;
  };
  auto o = std::make_shared<Options>();
  command.add_option("FILE", o->file, "ZAL file")->required();
  command.add_option("-o,--output", o->out, output_help("Output file (default: standard output)"));
  command.add_flag("--bins", o->bins, "Raw bin ids for Quantized and Sampled axes instead of bin centres");
  return {[o] { return csv(o->file, o->out, o->bins); }, [o] { return o->file; }};
}

}  // namespace zal_tool
