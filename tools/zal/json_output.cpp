/*
 * Serialises the document in memory, then writes it; finish_standard_output later finds a failed
 * write.
 */
#include "json_output.hpp"

#include <cstdio>
#include <string>

namespace zal_tool {

void print_json(const Json& document) {
  std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace zal_tool
