// zal context: a file's context variables listed, or changed.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chunked.hpp"
#include "command_line.hpp"
#include "commands.hpp"
#include "context_edits.hpp"
#include "derived_sets.hpp"
#include "tool_messages.hpp"
#include "values.hpp"

namespace zal_tool {

// Opens the file and edits or lists the context variables held in its header, while the points
// pass through in chunks. Without any edit it reads to the end, then prints the variables. With
// edits it changes the header in memory first, and copy_points then takes that header and the
// still unread points to the output. declare_context binds the options and returns the closure
// that checks them and calls this.
int context(const std::string& file, const std::vector<std::string>& sets, const std::vector<std::string>& unsets,
            const std::string& out, const std::string* message) {
  ChunkedInput input;
  if (!input.open(file)) return kRefused;
  zal::DataSet& set = input.header();
  if (sets.empty() && unsets.empty()) {
    // The points are read too: a file refused is not listed.
    zal::DataSet chunk;
    int n = 0;
    while ((n = input.next(chunk)) > 0) {
    }
    if (n < 0) return kRefused;
    for (auto [name, value] : set.context_variables()) {
      std::printf("%s = %s\n", shown(std::string(name)).c_str(), shown(std::string(value)).c_str());
    }
    return kOk;
  }
  // Removal comes before setting, so --unset A --set A=2 drops every A and then adds A=2 at the
  // end; the other order would remove the new value too.
  std::vector<bool> removed = remove_context(set, unsets);
  for (std::size_t u = 0; u < unsets.size(); ++u) {
    if (!removed[u])
      report(file + ": warning: --unset " + unsets[u] + ": there is no context variable '" + unsets[u] + "'");
  }
  // An assignment refused here may follow others already applied, but only to the header in
  // memory: output has not begun.
  try {
    set_context(set, sets, "--set");
  } catch (const zal::Error& error) {
    report(error.what());
    return kRefused;
  }
  const std::string& text = message != nullptr ? *message : input.description();
  std::string name = out.empty() || out == "-" ? "-" : out;
  bool ok = write_streamed(out, [&](std::FILE* fp) { return copy_points(input, set, text, fp, name); });
  return ok ? kOk : kRefused;
}

Run declare_context(CLI::App& command) {
  struct Options {
    std::string file, out, message;
    std::vector<std::string> sets, unsets;
    bool in_place = false;
  };
  // The options are bound to these members and parsed after this function returns, so both
  // closures share ownership.
  auto o = std::make_shared<Options>();
  command.add_option("FILE", o->file, "ZAL file")->required();
  command.add_option("--set", o->sets, "NAME=VALUE: add a variable, or replace the first of that name (repeatable)");
  command.add_option("--unset", o->unsets, "NAME: remove every variable of that name, in any letter case (repeatable)");
  CLI::Option* message = command.add_option(
      "-m,--message", o->message, "Description for the header comment (default: the input's own description line)");
  CLI::Option* out = command.add_option("-o,--output", o->out, output_help("Output file (default: standard output)"));
  command.add_flag("-i,--in-place", o->in_place, "Replace FILE with the changed data set, as -o FILE does")
      ->excludes(out);
  return {[o, out, message]() -> int {
            // Without an edit, context() would take its listing branch and ignore the output.
            if ((out->count() > 0 || o->in_place) && o->sets.empty() && o->unsets.empty()) {
              std::fprintf(stderr, "zal context: %s writes a changed file; give --set or --unset\n",
                           o->in_place ? "-i" : "-o");
              return kUsage;
            }
            if (o->in_place) {
              if (o->file == "-") {
                std::fprintf(stderr, "zal context: -i replaces a file; the standard input ('-') is none\n");
                return kUsage;
              }
              o->out = o->file;
            }
            // Null, when -m was not given, selects the input's own description.
            return context(o->file, o->sets, o->unsets, o->out, message->count() > 0 ? &o->message : nullptr);
          },
          [o] { return o->file; }};
}

}  // namespace zal_tool
