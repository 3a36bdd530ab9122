// zal cat: a file written back in the canonical layout.
#include <cstdio>
#include <string>
#include <vector>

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

}  // namespace zal_tool
