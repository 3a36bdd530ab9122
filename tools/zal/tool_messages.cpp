#include "tool_messages.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <daveda/zal.h>

#include "progress.hpp"

namespace zal_tool {

std::string shown(const std::string& text) {
  // ZALEscapeControls writes at most four characters for each byte (\xNN).
  std::string out(text.size() * 4 + 1, '\0');
  out.resize(ZALEscapeControls(text.data(), text.size(), out.data(), out.size()));
  return out;
}

void report(const std::string& text) {
  interrupt_progress();
  std::fprintf(stderr, "%s\n", shown(text).c_str());
}

namespace {

// "NAME: WHAT", or "zal: WHAT" where even the message cannot be had.
int refused_with(const std::string& name, const char* what) noexcept {
  try {
    report(name + ": " + what);
  } catch (...) {
    std::fprintf(stderr, "zal: %s\n", what);
  }
  return kRefused;
}

}  // namespace

int out_of_memory(const std::string& name) noexcept { return refused_with(name, "out of memory"); }

int no_threads(const std::string& name) noexcept { return refused_with(name, "no thread could be started"); }

std::string fixed4(float value) {
  char buffer[ZAL_NUMBER_SIZE];
  std::string text(buffer, static_cast<std::size_t>(ZALFormatReal(value, buffer)));
  // The writer pads "nan" and "inf" to six characters, as printf's "%6.4f".
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

std::string listed(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 20;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) text += (i > 0 ? ", " : "") + names[i];
  if (names.size() > kShown) text += ", ... (" + std::to_string(names.size()) + " in all)";
  return text;
}

std::string counted(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace zal_tool
