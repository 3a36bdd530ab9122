// zal concat: the points of files whose axes agree, joined.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "commands.hpp"
#include "derived_sets.hpp"
#include "output.hpp"
#include "values.hpp"

namespace zal_tool {
namespace {

std::string modifiers_text(int bits) {
  char buffer[ZAL_MODIFIER_LABEL_SIZE];
  ZALAxisTypeModifierLabel(bits, buffer);
  return buffer[0] != '\0' ? buffer : "(none)";
}

// Why axis b of a later file cannot join axis a of the first
// (ZALCompareAxes), or "".
std::string mismatch(const AxisSpec& a, const AxisSpec& b) {
  auto quoted = [](const char* text) {
    std::string q(1, '\'');
    q.append(text).push_back('\'');
    return q;
  };
  switch (ZALCompareAxes(&a, &b)) {
    case ZAL_AXES_LABEL: return "label " + quoted(b.axis_label) + " where the first has " + quoted(a.axis_label);
    case ZAL_AXES_CLASS:
      return "class " + quoted(b.axis_class_label) + " where the first has " + quoted(a.axis_class_label);
    case ZAL_AXES_TYPE:
      return std::string("type ") + ZALAxisTypeLabel(b.axis_type) + " where the first has " +
             ZALAxisTypeLabel(a.axis_type);
    case ZAL_AXES_MODIFIERS:
      return "modifiers " + modifiers_text(b.axis_type_modifiers) + " where the first has " +
             modifiers_text(a.axis_type_modifiers);
    case ZAL_AXES_ORIGIN:
      return "bin origin " + fixed4(b.range._bins.zero_val) + " where the first has " + fixed4(a.range._bins.zero_val);
    case ZAL_AXES_STEP:
      return "step size " + fixed4(b.range._bins.step_size) + " where the first has " + fixed4(a.range._bins.step_size);
    default: return "";
  }
}

// Widens a's range and box to hold b's.
void unite(AxisSpec& a, const AxisSpec& b) {
  if (a.axis_type == ZAL_REAL) {
    MinMaxReal& r = a.range._reals;
    const MinMaxReal& o = b.range._reals;
    r = {std::min(r.min, o.min), std::max(r.max, o.max), std::min(r.BBmin, o.BBmin), std::max(r.BBmax, o.BBmax)};
  } else if (is_binned(a)) {
    UniformBins& r = a.range._bins;
    const UniformBins& o = b.range._bins;
    r.min = std::min(r.min, o.min);
    r.max = std::max(r.max, o.max);
    r.BBmin = std::min(r.BBmin, o.BBmin);
    r.BBmax = std::max(r.BBmax, o.BBmax);
  } else {
    MinMaxInt& r = a.range._ints;
    const MinMaxInt& o = b.range._ints;
    r = {std::min(r.min, o.min), std::max(r.max, o.max), std::min(r.BBmin, o.BBmin), std::max(r.BBmax, o.BBmax)};
  }
}

}  // namespace

int concat(const std::vector<std::string>& files, const std::string& out) {
  std::vector<zal::DataSet> sets(files.size());
  long long total = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!read_data_set(files[f], sets[f])) return kRefused;
    const zal::DataSet& first = sets.front();
    const zal::DataSet& set = sets[f];
    if (set.dimensions() != first.dimensions()) {
      report(files[f] + ": " + counted(set.dimensions(), "axis", "axes") + " where " + files.front() + " has " +
             std::to_string(first.dimensions()));
      return kRefused;
    }
    for (int a = 0; a < set.dimensions(); ++a) {
      std::string why = mismatch(first.raw().axis[a], set.raw().axis[a]);
      if (!why.empty()) {
        report(files[f] + ": axis " + std::to_string(a) + " ('" + set.raw().axis[a].axis_label + "') has " +
               why.replace(why.find("the first"), 9, files.front()));
        return kRefused;
      }
    }
    total += set.points();
    if (total > std::numeric_limits<std::int32_t>::max()) {
      report(files[f] + ": the files hold more than " + std::to_string(std::numeric_limits<std::int32_t>::max()) +
             " points together, more than a data set holds");
      return kRefused;
    }
  }
  try {
    const zal::DataSet& first = sets.front();
    zal::DataSet joined = zal::DataSet::allocate(first.dimensions(), static_cast<int>(total));
    ZAT& z = joined.raw();
    z.format_version = first.raw().format_version;
    for (int a = 0; a < z.num_of_dimensions; ++a) {
      copy_declarations(first.raw().axis[a], z.axis[a]);
      std::size_t at = 0;
      for (const zal::DataSet& set : sets) {
        const AxisSpec& from = set.raw().axis[a];
        unite(z.axis[a], from);
        auto n = static_cast<std::size_t>(set.points());
        if (n > 0) std::memcpy(z.axis[a].coordinate + at, from.coordinate, n * sizeof(Coordinate));
        at += n;
      }
    }
    copy_context(first, joined);
    z.certified = 1;
    return write_set(joined, out) ? kOk : kRefused;
  } catch (const zal::Error& error) {
    report(files.front() + ": " + error.what());
    return kRefused;
  }
}

Run declare_concat(CLI::App& command) {
  struct Options {
    std::vector<std::string> files;
    std::string out;
  };
  auto o = std::make_shared<Options>();
  command.add_option("FILE", o->files, "ZAL files")->required();
  command.add_option("-o,--output", o->out, output_help("Output file (default: standard output)"));
  return {[o] { return standard_input_once(o->files) ? concat(o->files, o->out) : kUsage; },
          [] { return std::string("zal concat"); }};
}

}  // namespace zal_tool
