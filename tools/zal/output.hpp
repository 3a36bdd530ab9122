// What every subcommand shares: library messages with the file name in front,
// reading a data set, and output that replaces its target only when complete.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include <daveda/zal.hpp>

namespace zal_tool {

enum ExitCode { kOk = 0, kRefused = 1, kUsage = 2 };

// A refusal to report: the text already carries the file name.
struct Refusal {
  std::string text;
};

// While alive, every library message on this thread goes to the standard error
// stream with "NAME: " in front.
class NamedMessages {
 public:
  explicit NamedMessages(std::string name);
  ~NamedMessages();
  NamedMessages(const NamedMessages&) = delete;
  NamedMessages& operator=(const NamedMessages&) = delete;

 private:
  static void print(const char* message, void* user);
  std::string name_;
  ZALMessageHandler previous_;
  void* previous_user_;
};

// Reads a data set from a file ("-" for the standard input); a refusal's
// message has already been printed with the file name in front.
bool read_data_set(const std::string& path, zal::DataSet& set);

// Writes through fill() to path ("-" or empty for the standard output). A file
// is written beside its target under a temporary name and renamed into place
// only when everything was written; fill returns false to give up.
bool write_output(const std::string& path, const std::function<bool(std::FILE*)>& fill);

// The text as an XML or CSV field would need it.
std::string xml_escape(const std::string& text);
std::string csv_field(const std::string& text);

// printf's "%.4f" and "%d", as the writer shows values.
std::string fixed4(double value);

}  // namespace zal_tool
