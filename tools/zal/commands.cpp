#include "commands.hpp"

#include <algorithm>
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
      std::printf("%s: ok (%d axes, %d points)\n", shown(file).c_str(), set.dimensions(), set.points());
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
  std::printf("%s: ZAL %.1f, %d axes, %d points\n\n", shown(file).c_str(), static_cast<double>(zat.format_version),
              set.dimensions(), set.points());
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
  int variables = 0;
  for (const ContextVariable* v = zat.context_list; v != nullptr; v = v->next) ++variables;
  std::printf("\ncontext variables: %d\n", variables);
  for (const ContextVariable* v = zat.context_list; v != nullptr; v = v->next) {
    std::printf("  %s = %s\n", shown(v->var).c_str(), shown(v->val).c_str());
  }
  return kOk;
}

int cat(const std::string& file, const std::string& out, const std::string& message) {
  zal::DataSet set;
  if (!read_data_set(file, set)) return kRefused;
  std::string name = out.empty() || out == "-" ? "-" : out;
  bool ok = write_output(out, [&](std::FILE* fp) { return write_data_set(fp, set, message, name); });
  return ok ? kOk : kRefused;
}

int csv(const std::string& file, const std::string& out, bool bins) {
  if (output_is_input(file, out)) return kRefused;
  zal::DataSet set;
  if (!read_data_set(file, set)) return kRefused;
  const ZAT& zat = set.raw();
  for (const AxisSpec& axis : set.axes()) {
    if (!bins && axis.axis_type != ZAL_INTEGER && axis.axis_type != ZAL_REAL &&
        (axis.axis_type_modifiers & ZAL_UNIFORM) == 0) {
      report(file + ": axis '" + axis.axis_label + "' has no uniform bins to convert");
      return kRefused;
    }
  }
  NamedMessages named(file);
  bool ok = write_output(out, [&](std::FILE* fp) {
    std::string header;
    for (const AxisSpec& axis : set.axes()) {
      if (!header.empty()) header += ',';
      header += csv_field(axis.axis_label);
    }
    std::fprintf(fp, "%s\n", header.c_str());
    std::vector<float> flat(static_cast<std::size_t>(zat.num_of_dimensions));
    float* flat_data = flat.data();
    for (int p = 0; p < zat.num_of_points; ++p) {
      if (!bins && !ZALFlattenPoint(p, &zat, &flat_data)) return false;
      std::string row;
      for (int a = 0; a < zat.num_of_dimensions; ++a) {
        const AxisSpec& axis = zat.axis[a];
        if (a > 0) row += ',';
        if (axis.axis_type == ZAL_REAL) {
          row += fixed4(axis.coordinate[p].real);
        } else if (bins || axis.axis_type == ZAL_INTEGER) {
          row += std::to_string(axis.coordinate[p].integer);
        } else {
          row += fixed4(flat[static_cast<std::size_t>(a)]);
        }
      }
      std::fprintf(fp, "%s\n", row.c_str());
      if (std::ferror(fp)) return false;  // a failed write, which write_output reports
    }
    return true;
  });
  return ok ? kOk : kRefused;
}

}  // namespace zal_tool
