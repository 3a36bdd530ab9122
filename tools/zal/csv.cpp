// zal csv: the points as CSV.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "commands.hpp"
#include "output.hpp"
#include "values.hpp"

namespace zal_tool {

int csv(const std::string& file, const std::string& out, bool bins) {
  if (output_is_input(file, out)) return kRefused;
  zal::DataSet set;
  if (!read_data_set(file, set)) return kRefused;
  const ZAT& zat = set.raw();
  for (const AxisSpec& axis : set.axes()) {
    if (bins || !is_binned(axis) || (axis.axis_type_modifiers & ZAL_UNIFORM) != 0) continue;
    report(file + ": axis '" + axis.axis_label + "' has no uniform bins to convert");
    return kRefused;
  }
  bool ok = write_output(out, [&](std::FILE* fp) {
    std::string header;
    for (const AxisSpec& axis : set.axes()) {
      if (!header.empty()) header += ',';
      header += csv_field(axis.axis_label);
    }
    header += '\n';
    std::fputs(header.c_str(), fp);
    // Rows are formatted into a buffer that always has room for one more.
    auto dims = static_cast<std::size_t>(zat.num_of_dimensions);
    std::size_t row_room = dims * (ZAL_NUMBER_SIZE + 1) + 1;
    std::vector<char> buffer(std::max<std::size_t>(std::size_t{1} << 16, 2 * row_room));
    std::size_t used = 0;
    for (int p = 0; p < zat.num_of_points; ++p) {
      if (buffer.size() - used < row_room) {
        if (std::fwrite(buffer.data(), 1, used, fp) != used) return false;  // write_output reports it
        used = 0;
      }
      char* at = buffer.data() + used;
      for (std::size_t a = 0; a < dims; ++a) {
        const AxisSpec& axis = zat.axis[a];
        const Coordinate& value = axis.coordinate[p];
        if (a > 0) *at++ = ',';
        // What is stored, as the text that reads back as it: Reals, and the
        // centre of a bin as the library forms it.
        if (axis.axis_type == ZAL_REAL) {
          at += ZALFormatExact(value.real, at);
        } else if (bins || axis.axis_type == ZAL_INTEGER) {
          at = std::to_chars(at, at + ZAL_NUMBER_SIZE, value.integer).ptr;
        } else {
          at += ZALFormatExact(ZALBinCentre(&axis, value.integer), at);
        }
      }
      *at++ = '\n';
      used = static_cast<std::size_t>(at - buffer.data());
    }
    return std::fwrite(buffer.data(), 1, used, fp) == used;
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
