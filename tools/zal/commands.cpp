/*
 * Carries out the commands that check, describe, rewrite and export data sets held whole in
 * memory. Each one reads its input with read_data_set, then either prints to the standard output
 * or hands write_output a function that fills the stream it is given. What can be refused from the
 * axes or the context settings is refused before write_output is called. The result is an exit
 * code, kOk or kRefused. Small helpers turn an axis into table cells or into JSON, so that the
 * text and JSON forms of a description are built from the same AxisSpec.
 */
#include "commands.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "json_output.hpp"
#include "output.hpp"
#include "values.hpp"

namespace zal_tool {
namespace {

// The library's label comes in parentheses, which are cut off for the table: "(Periodic)" becomes
// "Periodic". An empty label, or one with nothing between its parentheses, becomes "-", so that
// the cell is not blank.
std::string modifiers_of(const AxisSpec& axis) {
  char buffer[256];
  ZALAxisTypeModifierLabel(axis.axis_type_modifiers, buffer);
  std::string text = buffer;
  if (text.size() >= 2) text = text.substr(1, text.size() - 2);  // without the parentheses
  return text.empty() ? "-" : text;
}

// "[a b ...]" of the given parts.
std::string bracket(std::initializer_list<std::string> parts) {
  // A length above 1 means that a part already follows the '[', so the blank goes between parts
  // only: {"0", "10"} gives "[0 10]".
  std::string out(1, '[');
  for (const std::string& part : parts) {
    if (out.size() > 1) out += ' ';
    out += part;
  }
  out += ']';
  return out;
}

// The axis type decides which member of the range is read. The default case stands for binned
// axes, whose limits are bin numbers; the origin and step size follow them, since the numbers mean
// nothing without these.
std::string range_of(const AxisSpec& axis) {
  const AxisRange& r = axis.range;
  switch (axis.axis_type) {
    case ZAL_INTEGER:
      return bracket({std::to_string(r._ints.min), std::to_string(r._ints.max)});
    case ZAL_REAL:
      return bracket({exact_text(r._reals.min), exact_text(r._reals.max)});
    default:
      return bracket({std::to_string(r._bins.min), std::to_string(r._bins.max), exact_text(r._bins.zero_val),
                      exact_text(r._bins.step_size)});
  }
}

// Chooses the member as range_of does, but a binned axis gets its two bin numbers alone, as the
// range column already shows the origin and step.
std::string box_of(const AxisSpec& axis) {
  const AxisRange& r = axis.range;
  switch (axis.axis_type) {
    case ZAL_INTEGER:
      return bracket({std::to_string(r._ints.BBmin), std::to_string(r._ints.BBmax)});
    case ZAL_REAL:
      return bracket({exact_text(r._reals.BBmin), exact_text(r._reals.BBmax)});
    default:
      return bracket({std::to_string(r._bins.BBmin), std::to_string(r._bins.BBmax)});
  }
}

}  // namespace

void print_json(const Json& document) {
  // With the replace handler, bytes that are not valid UTF-8 in a label or file name come out as
  // U+FFFD; the default handler would throw instead. Other non-ASCII text is left unescaped.
  std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int check(const std::vector<std::string>& files, bool json) {
  // One refused file makes the whole run kRefused, but the loop goes on, so every file gets its
  // verdict.
  int code = kOk;
  Json results = Json::array();
  for (const std::string& file : files) {
    zal::DataSet set;
    ReadFailure failure;
    bool ok = read_data_set(file, set, json ? &failure : nullptr);
    if (!ok) code = kRefused;
    if (json) {
      Json result = {{"file", file}, {"ok", ok}};
      if (ok) {
        result["dimensions"] = set.dimensions();
        result["points"] = set.points();
      } else {
        // A negative line number means that the fault has no line, and it is written as null.
        result["error"] = {{"kind", zal::kind_name(failure.kind)},
                           {"line", failure.line >= 0 ? Json(failure.line) : Json(nullptr)},
                           {"message", failure.message}};
      }
      results.push_back(std::move(result));
    } else if (ok) {
      std::printf("%s: ok (%s, %s)\n", shown(file).c_str(), counted(set.dimensions(), "axis", "axes").c_str(),
                  counted(set.points(), "point", "points").c_str());
    }
  }
  // The document is printed once, after the last file, so the output stays a single JSON value.
  if (json) print_json({{"files", std::move(results)}});
  return code;
}

namespace {

// An axis's declarations for info --json: numbers as they are stored.
Json axis_json(const AxisSpec& axis, int index) {
  // Which fields an axis gets depends on its type: "zero" and "step" appear for binned axes only,
  // whose "range" and "box" hold bin numbers; "extent" and "cell_radius" are given for all types.
  const AxisRange& r = axis.range;
  Json modifiers = Json::array();
  if (axis.axis_type_modifiers & ZAL_PERIODIC) modifiers.push_back("Periodic");
  if (axis.axis_type_modifiers & ZAL_UNIFORM) modifiers.push_back("Uniform");
  Json a = {{"index", index},
            {"label", axis.axis_label},
            {"class", axis.axis_class_label},
            {"type", ZALAxisTypeLabel(axis.axis_type)},
            {"modifiers", std::move(modifiers)}};
  auto as_json = [](float v) { return number_json(exact_value(v)); };
  if (axis.axis_type == ZAL_REAL) {
    a["range"] = {as_json(r._reals.min), as_json(r._reals.max)};
    a["box"] = {as_json(r._reals.BBmin), as_json(r._reals.BBmax)};
  } else if (is_binned(axis)) {
    a["range"] = {r._bins.min, r._bins.max};
    a["box"] = {r._bins.BBmin, r._bins.BBmax};
    a["zero"] = as_json(r._bins.zero_val);
    a["step"] = as_json(r._bins.step_size);
  } else {
    a["range"] = {r._ints.min, r._ints.max};
    a["box"] = {r._ints.BBmin, r._ints.BBmax};
  }
  a["extent"] = {as_json(axis.range_min), as_json(axis.range_max)};
  a["cell_radius"] = as_json(axis.voronoi_r);
  return a;
}

}  // namespace

int info(const std::string& file, bool json) {
  zal::DataSet set;
  if (!read_data_set(file, set)) return kRefused;
  const ZAT& zat = set.raw();
  if (json) {
    Json axes = Json::array();
    int index = 0;
    for (const AxisSpec& axis : set.axes()) axes.push_back(axis_json(axis, index++));
    // An array of name and value pairs keeps the variables in the order the data set gives them,
    // which a JSON object would not promise.
    Json context = Json::array();
    for (auto [name, value] : set.context_variables()) context.push_back({{"name", name}, {"value", value}});
    print_json({{"file", file},
                {"version", number_json(exact_value(zat.format_version))},
                {"dimensions", set.dimensions()},
                {"points", set.points()},
                {"axes", std::move(axes)},
                {"context", std::move(context)}});
    return kOk;
  }
  std::printf("%s: ZAL %.1f, %s, %s\n\n", shown(file).c_str(), static_cast<double>(zat.format_version),
              counted(set.dimensions(), "axis", "axes").c_str(), counted(set.points(), "point", "points").c_str());
  // The heading is the first row, so rows is never empty and its nine cells set the number of
  // columns. Each axis row below must have as many, in the same order.
  std::vector<std::vector<std::string>> rows = {
      {"#", "label", "class", "type", "modifiers", "range", "bounding box", "extent", "cell radius"}};
  int index = 0;
  for (const AxisSpec& axis : set.axes()) {
    rows.push_back({std::to_string(index++), shown(axis.axis_label), shown(axis.axis_class_label),
                    ZALAxisTypeLabel(axis.axis_type),
                    modifiers_of(axis), range_of(axis), box_of(axis),
                    exact_text(axis.range_min) + " .. " + exact_text(axis.range_max), exact_text(axis.voronoi_r)});
  }
  print_table(rows, rows.empty() ? 0 : rows.front().size(), 0, 2);
  // The variables are counted in a pass of their own because the count is printed above the list.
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
  // The settings are applied before write_output is called, so a refused one ends the command with
  // no output begun.
  try {
    set_context(set, contexts);
  } catch (const zal::Error& error) {
    report(error.what());
    return kRefused;
  }
  // An empty path and "-" both mean the standard output, and messages name it "-" in either case.
  std::string name = out.empty() || out == "-" ? "-" : out;
  bool ok = write_output(out, [&](std::FILE* fp) { return write_data_set(fp, set, message, name); });
  return ok ? kOk : kRefused;
}

int csv(const std::string& file, const std::string& out, bool bins) {
  // Tested before anything is read, so that the output cannot replace the very file being
  // exported.
  if (output_is_input(file, out)) return kRefused;
  zal::DataSet set;
  if (!read_data_set(file, set)) return kRefused;
  const ZAT& zat = set.raw();
  for (const AxisSpec& axis : set.axes()) {
    // Only a binned axis without the uniform modifier stops the command, and only when centres are
    // wanted: with bins set, the stored bin numbers are written and no centre is needed.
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
    // The most that one row can take: a number and a separator for each axis, and one byte more.
    // With 3 axes that is 3 * (ZAL_NUMBER_SIZE + 1) + 1. The buffer holds at least two such rows,
    // so very wide data sets get more than 64 KiB.
    std::size_t row_room = dims * (ZAL_NUMBER_SIZE + 1) + 1;
    std::vector<char> buffer(std::max<std::size_t>(std::size_t{1} << 16, 2 * row_room));
    std::size_t used = 0;
    for (int p = 0; p < zat.num_of_points; ++p) {
      // The check is made once a row, before its first value; the formatting below has no bounds
      // check of its own and relies on it.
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
          // Here a binned axis gives its stored bin number. std::to_chars writes no terminating
          // null and returns the end of the text, where the next separator goes.
          at = std::to_chars(at, at + ZAL_NUMBER_SIZE, value.integer).ptr;
        } else {
          at += ZALFormatExact(ZALBinCentre(&axis, value.integer), at);
        }
      }
      *at++ = '\n';
      used = static_cast<std::size_t>(at - buffer.data());
    }
    // Writes the rows still in the buffer. With no points used is 0, and the comparison holds.
    return std::fwrite(buffer.data(), 1, used, fp) == used;
  });
  return ok ? kOk : kRefused;
}

}  // namespace zal_tool
