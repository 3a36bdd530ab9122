#include "commands.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "output.hpp"

namespace zal_tool {
namespace {

std::string modifiers_of(const AxisSpec& axis) {
  char buffer[256];
  ZALAxisTypeModifierLabel(axis.axis_type_modifiers, buffer);
  std::string text = buffer;
  if (text.size() >= 2) text = text.substr(1, text.size() - 2);  // without the parentheses
  return text.empty() ? "-" : text;
}

// "[a b ...]" of the given parts.
std::string bracket(std::initializer_list<std::string> parts) {
  std::string out(1, '[');
  for (const std::string& part : parts) {
    if (out.size() > 1) out += ' ';
    out += part;
  }
  out += ']';
  return out;
}

std::string range_of(const AxisSpec& axis) {
  const AxisRange& r = axis.range;
  switch (axis.axis_type) {
    case ZAL_INTEGER:
      return bracket({std::to_string(r._ints.min), std::to_string(r._ints.max)});
    case ZAL_REAL:
      return bracket({fixed4(r._reals.min), fixed4(r._reals.max)});
    default:
      return bracket({std::to_string(r._bins.min), std::to_string(r._bins.max), fixed4(r._bins.zero_val),
                      fixed4(r._bins.step_size)});
  }
}

std::string box_of(const AxisSpec& axis) {
  const AxisRange& r = axis.range;
  switch (axis.axis_type) {
    case ZAL_INTEGER:
      return bracket({std::to_string(r._ints.BBmin), std::to_string(r._ints.BBmax)});
    case ZAL_REAL:
      return bracket({fixed4(r._reals.BBmin), fixed4(r._reals.BBmax)});
    default:
      return bracket({std::to_string(r._bins.BBmin), std::to_string(r._bins.BBmax)});
  }
}

std::string number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

void print_table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line = " ";
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += " " + row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size(), ' ') + " ";
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

int check(const std::vector<std::string>& files) {
  int code = kOk;
  for (const std::string& file : files) {
    zal::DataSet set;
    if (read_data_set(file, set)) {
      std::printf("%s: ok (%s, %s)\n", shown(file).c_str(), counted(set.dimensions(), "axis", "axes").c_str(),
                  counted(set.points(), "point", "points").c_str());
    } else {
      code = kRefused;
    }
  }
  return code;
}

int info(const std::string& file) {
  zal::DataSet set;
  if (!read_data_set(file, set)) return kRefused;
  const ZAT& zat = set.raw();
  std::printf("%s: ZAL %.1f, %s, %s\n\n", shown(file).c_str(), static_cast<double>(zat.format_version),
              counted(set.dimensions(), "axis", "axes").c_str(), counted(set.points(), "point", "points").c_str());
  std::vector<std::vector<std::string>> rows = {
      {"#", "label", "class", "type", "modifiers", "range", "bounding box", "extent", "cell radius"}};
  int index = 0;
  for (const AxisSpec& axis : set.axes()) {
    rows.push_back({std::to_string(index++), shown(axis.axis_label), shown(axis.axis_class_label),
                    ZALAxisTypeLabel(axis.axis_type),
                    modifiers_of(axis), range_of(axis), box_of(axis),
                    number(axis.range_min) + " .. " + number(axis.range_max), number(axis.voronoi_r)});
  }
  print_table(rows);
  long long variables = 0;
  for ([[maybe_unused]] auto variable : set.context_variables()) ++variables;
  std::printf("\n%s\n", counted(variables, "context variable", "context variables").c_str());
  for (auto [name, value] : set.context_variables()) {
    std::printf("  %s = %s\n", shown(std::string(name)).c_str(), shown(std::string(value)).c_str());
  }
  return kOk;
}

int cat(const std::string& file, const std::string& out, const std::string& message,
        const std::vector<std::string>& contexts) {
  zal::DataSet set;
  if (!read_data_set(file, set)) return kRefused;
  try {
    set_context(set, contexts);
  } catch (const zal::Error& error) {
    report(error.what());
    return kRefused;
  }
  std::string name = out.empty() || out == "-" ? "-" : out;
  bool ok = write_output(out, [&](std::FILE* fp) { return write_data_set(fp, set, message, name); });
  return ok ? kOk : kRefused;
}

int csv(const std::string& file, const std::string& out, bool bins) {
  if (output_is_input(file, out)) return kRefused;
  zal::DataSet set;
  if (!read_data_set(file, set)) return kRefused;
  const ZAT& zat = set.raw();
  bool centres = false;  // some bin ids become bin centres
  for (const AxisSpec& axis : set.axes()) {
    if (bins || axis.axis_type == ZAL_INTEGER || axis.axis_type == ZAL_REAL) continue;
    if ((axis.axis_type_modifiers & ZAL_UNIFORM) == 0) {
      report(file + ": axis '" + axis.axis_label + "' has no uniform bins to convert");
      return kRefused;
    }
    centres = true;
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
    std::vector<float> flat(dims);
    float* flat_data = flat.data();
    for (int p = 0; p < zat.num_of_points; ++p) {
      if (buffer.size() - used < row_room) {
        if (std::fwrite(buffer.data(), 1, used, fp) != used) return false;  // write_output reports it
        used = 0;
      }
      // Fails only on an axis without uniform bins, refused above.
      if (centres && !ZALFlattenPoint(p, &zat, &flat_data)) return false;
      char* at = buffer.data() + used;
      for (std::size_t a = 0; a < dims; ++a) {
        const AxisSpec& axis = zat.axis[a];
        if (a > 0) *at++ = ',';
        if (axis.axis_type == ZAL_REAL) {
          at += format_real(axis.coordinate[p].real, at);
        } else if (bins || axis.axis_type == ZAL_INTEGER) {
          at = std::to_chars(at, at + ZAL_NUMBER_SIZE, axis.coordinate[p].integer).ptr;
        } else {
          at += format_real(flat[a], at);
        }
      }
      *at++ = '\n';
      used = static_cast<std::size_t>(at - buffer.data());
    }
    return std::fwrite(buffer.data(), 1, used, fp) == used;
  });
  return ok ? kOk : kRefused;
}

}  // namespace zal_tool
