// zal concat: the points of files whose axes agree, joined.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "chunked.hpp"
#include "command_line.hpp"
#include "commands.hpp"
#include "derived_sets.hpp"
#include "tool_messages.hpp"
#include "values.hpp"

namespace zal_tool {
namespace {

// An axis without modifiers gives an empty label, which would leave a gap in the message of
// mismatch; "(none)" fills it.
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
  // The later file's value comes first, then that of the first file. Each reason must contain the
  // words "the first": concat looks them up to put the file's name there, and std::string::replace
  // throws where find gives no position. Axes that agree take the default case.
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
  // Ranges [0, 10] and [5, 20] become [0, 20], and the boxes are joined the same way. On a binned
  // axis the four limits are set one by one, which leaves the origin and step size alone; mismatch
  // must have passed first, since bin numbers can be joined only where both axes count from the
  // same origin in the same steps.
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

// The way out of a mismatch of types, for the files where it is likely: a
// table imported on its own, whose types from-csv chose from its values.
std::string hint(const AxisSpec& a, const AxisSpec& b) {
  // Only a difference of type gets advice. Between Integer and Real it spells out an --axis option
  // from the first file's label, class and type, such as "x:length:Real"; where either axis is
  // binned, it says only that the types must be the same.
  if (ZALCompareAxes(&a, &b) != ZAL_AXES_TYPE) return "";
  const bool simple = (a.axis_type == ZAL_INTEGER || a.axis_type == ZAL_REAL) &&
                      (b.axis_type == ZAL_INTEGER || b.axis_type == ZAL_REAL);
  if (!simple) return "; the files must be made with the same types";
  return std::string("; import both with the same type (zal from-csv --axis ") + a.axis_label + ":" +
         a.axis_class_label + ":" + ZALAxisTypeLabel(a.axis_type) + ")";
}

}  // namespace

int concat(const std::vector<std::string>& files, const std::string& out, const std::string* message) {
  // The headers first, each file opened and closed in turn (there may be more
  // files than may be open at once): the axes agree, and the joined ranges,
  // boxes and count are known before the first point is written. The
  // standard input, which cannot be opened twice, stays open.
  zal::DataSet joined;
  std::string description;
  std::unique_ptr<ChunkedInput> standard_input;
  // Wider than the 32-bit count of a data set, so that the sum can pass the limit and be seen to
  // do so.
  long long total = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    auto input = std::make_unique<ChunkedInput>();
    if (!input->open(files[f])) return kRefused;
    const zal::DataSet& set = input->header();
    if (f == 0) {
      try {
        // The first file supplies the labels, types, bins and context of the result. It then goes
        // through the checks below against its own copy.
        joined = copy_header(set);
      } catch (const zal::Error& error) {
        report(files.front() + ": " + error.what());
        return kRefused;
      }
      description = input->description();
    }
    const zal::DataSet& first = joined;
    // Must come before the loop over the axes, which indexes both sets by the same number.
    if (set.dimensions() != first.dimensions()) {
      report(files[f] + ": " + counted(set.dimensions(), "axis", "axes") + " where " + files.front() + " has " +
             std::to_string(first.dimensions()));
      return kRefused;
    }
    for (int a = 0; a < set.dimensions(); ++a) {
      std::string why = mismatch(first.raw().axis[a], set.raw().axis[a]);
      if (!why.empty()) {
        // 9 is the length of "the first", which gives way to the first file's name.
        report(files[f] + ": axis " + std::to_string(a) + " ('" + set.raw().axis[a].axis_label + "') has " +
               why.replace(why.find("the first"), 9, files.front()) + hint(first.raw().axis[a], set.raw().axis[a]));
        return kRefused;
      }
      // Changes the very header that later files are compared with, but only its ranges and boxes,
      // which take no part in the reasons mismatch gives.
      unite(joined.raw().axis[a], set.raw().axis[a]);
    }
    total += set.points();
    // Tested after each file: 2000000000 points and then 200000000 make 2200000000, above
    // 2147483647, and the second file is refused. The narrowing cast after the loop relies on
    // this.
    if (total > std::numeric_limits<std::int32_t>::max()) {
      report(files[f] + ": the files hold more than " + std::to_string(std::numeric_limits<std::int32_t>::max()) +
             " points together, more than a data set holds");
      return kRefused;
    }
    // Any other input is closed when it goes out of scope here. There is one place for the
    // standard input, so '-' must not come twice; standard_input_once sees to that before the
    // call.
    if (files[f] == "-") standard_input = std::move(input);
  }
  joined.raw().num_of_points = static_cast<std::int32_t>(total);
  const std::string& text = message != nullptr ? *message : description;
  std::string name = out.empty() || out == "-" ? "-" : out;
  // The second pass opens the files again, in the same order, and copies their points chunk by
  // chunk. A false from here needs no report of its own, as the reader or writer has given its
  // message.
  bool ok = write_streamed(out, [&](std::FILE* fp) {
    ChunkedOutput output(fp, name);
    if (!output.begin(joined, joined.raw().num_of_points, text)) return false;
    zal::DataSet chunk;
    for (const std::string& file : files) {
      // The standard input is taken over with its header already read, so it goes straight to
      // next; a file has to be opened first.
      std::unique_ptr<ChunkedInput> input = file == "-" ? std::move(standard_input) : std::make_unique<ChunkedInput>();
      if (file != "-" && !input->open(file)) return false;
      int n = 0;
      while ((n = input->next(chunk)) > 0) {
        if (!output.write(chunk)) return false;
      }
      // The loop ends on 0 as well as on -1, and only -1 is a fault; after 0 the next file
      // follows.
      if (n < 0) return false;
    }
    // Reached only when every file was read to its end, so a fault midway leaves the output
    // without its end.
    return output.end();
  });
  return ok ? kOk : kRefused;
}

Run declare_concat(CLI::App& command) {
  struct Options {
    std::vector<std::string> files;
    std::string out, message;
  };
  // CLI11 keeps references to these fields and fills them during the parse, after this function
  // has returned. The shared pointer held by the run function keeps them alive until then.
  auto o = std::make_shared<Options>();
  command.add_option("FILE", o->files, "ZAL files")->required();
  command.add_option("-o,--output", o->out, output_help("Output file (default: standard output)"));
  CLI::Option* message = command.add_option(
      "-m,--message", o->message, "Description for the header comment (default: the first file's description line)");
  return {[o, message] {
            // The option's count tells an empty message given with -m from no -m at all: the first
            // replaces the description, the second passes null and keeps the first file's. A
            // repeated '-' ends in kUsage before any file is opened.
            return standard_input_once(o->files)
                       ? concat(o->files, o->out, message->count() > 0 ? &o->message : nullptr)
                       : kUsage;
          },
          [] { return std::string("zal concat"); }};
}

}  // namespace zal_tool
