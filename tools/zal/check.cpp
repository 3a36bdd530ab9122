// zal check: whether each file reads as a valid ZAL file.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chunked.hpp"
#include "command_line.hpp"
#include "commands.hpp"
#include "json_output.hpp"
#include "read_input.hpp"
#include "tool_messages.hpp"
#include "values.hpp"

namespace zal_tool {

// Reads each file to its end and keeps only the count of its points, so a file passes once its
// header, its chunks and the end of its stream have been accepted. A refused file sets the exit
// code, and the loop goes on to the next. JSON results are gathered and printed together after the
// loop.
int check(const std::vector<std::string>& files, bool json) {
  int code = kOk;
  Json results = Json::array();
  for (const std::string& file : files) {
    // Chunk by chunk: every check of a whole read, in memory that does not
    // grow with the file.
    ChunkedInput input;
    ReadFailure failure;
    // The input keeps this pointer, so a failure in a later next() fills the same struct.
    bool ok = input.open(file, json ? &failure : nullptr);
    long long points = 0;
    zal::DataSet chunk;
    int n = 0;
    while (ok && (n = input.next(chunk)) > 0) points += n;
    // The loop stops on 0 at the end and on -1 for a failure: chunks of 500 and 200 points, then
    // -1, leave 700 counted but the file refused.
    ok = ok && n == 0;
    if (!ok) code = kRefused;
    int dimensions = input.header().dimensions();
    if (json) {
      Json result = {{"file", file}, {"ok", ok}};
      if (ok) {
        result["dimensions"] = dimensions;
        result["points"] = points;
      } else {
        // A negative line means that none is known, as for an empty file, and becomes null.
        result["error"] = {{"kind", zal::kind_name(failure.kind)},
                           {"line", failure.line >= 0 ? Json(failure.line) : Json(nullptr)},
                           {"message", failure.message}};
      }
      results.push_back(std::move(result));
    } else if (ok) {
      std::printf("%s: ok (%s, %s)\n", shown(file).c_str(), counted(dimensions, "axis", "axes").c_str(),
                  counted(points, "point", "points").c_str());
    }
  }
  if (json) print_json({{"files", std::move(results)}});
  return code;
}

Run declare_check(CLI::App& command) {
  struct Options {
    std::vector<std::string> files;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  command.add_option("FILE", o->files, "ZAL files")->required();
  command.add_flag("--json", o->json, kJsonHelp);
  // Checked before any file is opened, and answered with kUsage, not kRefused.
  return {[o] { return standard_input_once(o->files) ? check(o->files, o->json) : kUsage; },
          [] { return std::string("zal check"); }};
}

}  // namespace zal_tool
