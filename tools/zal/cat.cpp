// zal cat: a file written back in the canonical layout.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "commands.hpp"
#include "output.hpp"
#include "values.hpp"

namespace zal_tool {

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

Run declare_cat(CLI::App& command) {
  struct Options {
    std::string file, out, message;
    std::vector<std::string> contexts;
  };
  auto o = std::make_shared<Options>();
  command.add_option("FILE", o->file, "ZAL file")->required();
  command.add_option("-o,--output", o->out, output_help("Output file (default: standard output)"));
  command.add_option("-m,--message", o->message, "Description for the header comment");
  command.add_option("--context", o->contexts, kContextHelp);
  return {[o] { return cat(o->file, o->out, o->message, o->contexts); }, [o] { return o->file; }};
}

}  // namespace zal_tool
