// zal info: a file's counts, axes and context variables.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chunked.hpp"
#include "command_line.hpp"
#include "commands.hpp"
#include "json_output.hpp"
#include "text_table.hpp"
#include "tool_messages.hpp"
#include "values.hpp"

namespace zal_tool {
namespace {

std::string modifiers_of(const AxisSpec& axis) {
  char buffer[256];
  ZALAxisTypeModifierLabel(axis.axis_type_modifiers, buffer);
  std::string text = buffer;
  // The length is tested first because size() is unsigned: for a text of one character, size() - 2
  // would wrap round to a huge count.
  if (text.size() >= 2) text = text.substr(1, text.size() - 2);  // without the parentheses
  return text.empty() ? "-" : text;
}

// "[a b ...]" of the given parts.
std::string bracket(std::initializer_list<std::string> parts) {
  std::string out(1, '[');
  for (const std::string& part : parts) {
    // A length above 1 means that a part already follows the '[', so the parts 0 and 9 give "[0
    // 9]".
    if (out.size() > 1) out += ' ';
    out += part;
  }
  out += ']';
  return out;
}

// The axis type picks the member of the range that is read. Types other than integer and real are
// read as bins and give four parts, the last two being the zero value and the step.
std::string range_of(const AxisSpec& axis) {
  const AxisRange& r = axis.range;
  switch (axis.axis_type) {
    case ZAL_INTEGER: return bracket({std::to_string(r._ints.min), std::to_string(r._ints.max)});
    case ZAL_REAL: return bracket({exact_text(r._reals.min), exact_text(r._reals.max)});
    default:
      return bracket({std::to_string(r._bins.min), std::to_string(r._bins.max), exact_text(r._bins.zero_val),
                      exact_text(r._bins.step_size)});
  }
}

// Makes the same choice by type as range_of, and has to stay in step with it. Bins give two parts
// here, since range_of already shows their zero value and step.
std::string box_of(const AxisSpec& axis) {
  const AxisRange& r = axis.range;
  switch (axis.axis_type) {
    case ZAL_INTEGER: return bracket({std::to_string(r._ints.BBmin), std::to_string(r._ints.BBmax)});
    case ZAL_REAL: return bracket({exact_text(r._reals.BBmin), exact_text(r._reals.BBmax)});
    default: return bracket({std::to_string(r._bins.BBmin), std::to_string(r._bins.BBmax)});
  }
}

// An axis's declarations for info --json: numbers as they are stored.
Json axis_json(const AxisSpec& axis, int index) {
  const AxisRange& r = axis.range;
  // Made an array from the start, so that an axis without modifiers gives [] and not null.
  Json modifiers = Json::array();
  if (axis.axis_type_modifiers & ZAL_PERIODIC) modifiers.push_back("Periodic");
  if (axis.axis_type_modifiers & ZAL_UNIFORM) modifiers.push_back("Uniform");
  Json a = {{"index", index},
            {"label", axis.axis_label},
            {"class", axis.axis_class_label},
            {"type", ZALAxisTypeLabel(axis.axis_type)},
            {"modifiers", std::move(modifiers)}};
  // The axis's float fields go through here, so that print_json meets no bare number that is not
  // finite.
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
    // What is neither real nor binned is read as integer here, while range_of falls back to the
    // bins; a new axis type needs a place in both.
    a["range"] = {r._ints.min, r._ints.max};
    a["box"] = {r._ints.BBmin, r._ints.BBmax};
  }
  a["extent"] = {as_json(axis.range_min), as_json(axis.range_max)};
  a["cell_radius"] = as_json(axis.voronoi_r);
  return a;
}

}  // namespace

namespace {

// One file's header, as text or as a JSON object: false after the message
// for a file refused.
bool info_of(const std::string& file, bool json, Json& document) {
  // The header alone: the points are not read, and their count is the one
  // the header declares.
  ChunkedInput input;
  if (!input.open(file)) return false;
  const zal::DataSet& set = input.header();
  const ZAT& zat = set.raw();
  // The JSON goes back unprinted, since info joins the objects of several files; the text form
  // prints as it goes.
  if (json) {
    Json axes = Json::array();
    int index = 0;
    for (const AxisSpec& axis : set.axes()) axes.push_back(axis_json(axis, index++));
    Json context = Json::array();
    // Each inner pair starts with a string, so the outer braces make an object, which push_back
    // adds as one element.
    for (auto [name, value] : set.context_variables()) context.push_back({{"name", name}, {"value", value}});
    document = {{"file", file},
                {"version", number_json(exact_value(zat.format_version))},
                {"dimensions", set.dimensions()},
                {"points", set.points()},
                {"points_declared", true},
                {"axes", std::move(axes)},
                {"context", std::move(context)}};
    return true;
  }
  // Names and labels go through shown in the text form, since a newline in one would split a line;
  // the JSON form leaves escaping to dump.
  std::printf("%s: ZAL %.1f, %s, %s (declared)\n\n", shown(file).c_str(), static_cast<double>(zat.format_version),
              counted(set.dimensions(), "axis", "axes").c_str(), counted(set.points(), "point", "points").c_str());
  std::vector<std::vector<std::string>> rows = {
      {"#", "label", "class", "type", "modifiers", "range", "bounding box", "extent", "cell radius"}};
  int index = 0;
  for (const AxisSpec& axis : set.axes()) {
    rows.push_back({std::to_string(index++), shown(axis.axis_label), shown(axis.axis_class_label),
                    ZALAxisTypeLabel(axis.axis_type), modifiers_of(axis), range_of(axis), box_of(axis),
                    exact_text(axis.range_min) + " .. " + exact_text(axis.range_max), exact_text(axis.voronoi_r)});
  }
  print_table(rows, rows.empty() ? 0 : rows.front().size(), 0, 2);
  long long variables = 0;
  for ([[maybe_unused]] auto variable : set.context_variables()) ++variables;
  std::printf("\n%s\n", counted(variables, "context variable", "context variables").c_str());
  for (auto [name, value] : set.context_variables()) {
    std::printf("  %s = %s\n", shown(std::string(name)).c_str(), shown(std::string(value)).c_str());
  }
  return true;
}

}  // namespace

int info(const std::vector<std::string>& files, bool json) {
  // One refused file sets the exit code for the whole run, but the files after it are still told.
  int code = kOk;
  Json documents = Json::array();
  bool shown_one = false;
  for (const std::string& file : files) {
    Json document;
    if (!json && shown_one) std::printf("\n");  // a blank line between files
    bool ok = info_of(file, json, document);
    if (!ok) {
      code = kRefused;
      continue;
    }
    shown_one = true;
    if (json) documents.push_back(std::move(document));
  }
  // One file's object, or an array of the objects of several.
  if (json && files.size() == 1 && !documents.empty()) print_json(documents.front());
  // The number of files given decides the form, not the number read: three files with two refused
  // give an array of one, and all refused give []. A single file refused prints no JSON.
  if (json && files.size() > 1) print_json(documents);
  return code;
}

Run declare_info(CLI::App& command) {
  struct Options {
    std::vector<std::string> files;
    bool json = false;
  };
  // Shared, because the parser fills these fields after this function has returned and the command
  // reads them later still; the pointer captured below keeps them alive.
  auto o = std::make_shared<Options>();
  command.add_option("FILE", o->files, "ZAL files")->required();
  command.add_flag("--json", o->json, kJsonHelp);
  // The first function is the command, which ends with kUsage before info opens a file if
  // standard_input_once says no. The second gives main a name for its messages when memory or
  // threads run out.
  return {[o] { return standard_input_once(o->files) ? info(o->files, o->json) : kUsage; },
          [] { return std::string("zal info"); }};
}

}  // namespace zal_tool
