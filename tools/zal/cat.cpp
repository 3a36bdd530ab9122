// zal cat: a file written back in the canonical layout.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chunked.hpp"
#include "command_line.hpp"
#include "commands.hpp"
#include "context_edits.hpp"
#include "tool_messages.hpp"
#include "values.hpp"

namespace zal_tool {

// Rewrites one ZAL file through a chunked reader and writer, so memory does not grow with the
// number of points. The context edits go into the header first, because copy_points writes that
// header before the points it pulls from the input.
int cat(const std::string& file, const std::string& out, const std::string* message,
        const std::vector<std::string>& contexts) {
  ChunkedInput input;
  if (!input.open(file)) return kRefused;
  try {
    // A refused edit returns from here before write_streamed is called, so no output has been
    // started.
    set_context(input.header(), contexts);
  } catch (const zal::Error& error) {
    report(error.what());
    return kRefused;
  }
  // The input's description line unless a new one is given.
  const std::string& text = message != nullptr ? *message : input.description();
  // Used for messages; write_streamed gets the path itself and likewise takes both an empty one
  // and "-" as the standard output.
  std::string name = out.empty() || out == "-" ? "-" : out;
  bool ok = write_streamed(out, [&](std::FILE* fp) { return copy_points(input, input.header(), text, fp, name); });
  return ok ? kOk : kRefused;
}

Run declare_cat(CLI::App& command) {
  struct Options {
    std::string file, out, message;
    std::vector<std::string> contexts;
  };
  // Shared because the parser fills these fields and the returned lambdas read them after this
  // function has returned.
  auto o = std::make_shared<Options>();
  command.add_option("FILE", o->file, "ZAL file")->required();
  command.add_option("-o,--output", o->out, output_help("Output file (default: standard output)"));
  CLI::Option* message = command.add_option(
      "-m,--message", o->message, "Description for the header comment (default: the input's own description line)");
  command.add_option("--context", o->contexts, kContextHelp);
  // The count tells an empty -m "" from no -m at all: the first is passed on as an empty
  // description, the second as null.
  return {[o, message] { return cat(o->file, o->out, message->count() > 0 ? &o->message : nullptr, o->contexts); },
          [o] { return o->file; }};
}

}  // namespace zal_tool
