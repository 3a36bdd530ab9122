// zal context: a file's context variables listed, or changed.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.hpp"
#include "derived_sets.hpp"
#include "output.hpp"
#include "values.hpp"

namespace zal_tool {

int context(const std::string& file, const std::vector<std::string>& sets, const std::vector<std::string>& unsets,
            const std::string& out) {
  zal::DataSet set;
  if (!read_data_set(file, set)) return kRefused;
  if (sets.empty() && unsets.empty()) {
    for (auto [name, value] : set.context_variables()) {
      std::printf("%s = %s\n", shown(std::string(name)).c_str(), shown(std::string(value)).c_str());
    }
    return kOk;
  }
  std::vector<bool> removed = remove_context(set, unsets);
  for (std::size_t u = 0; u < unsets.size(); ++u) {
    if (!removed[u]) report(file + ": warning: --unset " + unsets[u] + ": there is no context variable '" + unsets[u] + "'");
  }
  try {
    set_context(set, sets, "--set");
  } catch (const zal::Error& error) {
    report(error.what());
    return kRefused;
  }
  return write_set(set, out) ? kOk : kRefused;
}

}  // namespace zal_tool
