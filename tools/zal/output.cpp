#include "output.hpp"

#include <atomic>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "progress.hpp"
#include "streams.hpp"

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

int out_of_memory(const std::string& name) noexcept {
  try {
    report(name + ": out of memory");
  } catch (...) {
    std::fputs("zal: out of memory\n", stderr);
  }
  return kRefused;
}

namespace {

// The word as the shell reads it back: in single quotes unless it is plain.
std::string shell_word(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("%+,-./:=@_", c) != nullptr;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// For a file named as a table of text (.csv, .tsv or .txt) whose first bytes
// are not a ZAL file's: the from-csv command that makes one of it, or "".
std::string from_csv_hint(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != "csv" && extension != "tsv" && extension != "txt") return "";
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return "";
  char start[64];
  const std::size_t n = std::fread(start, 1, sizeof start, fp);
  std::fclose(fp);
  std::size_t i = 0;
  while (i < n && std::strchr(" \t\r\n", start[i]) != nullptr) ++i;
  if (i == n || std::string_view(start + i, n - i).substr(0, 3) == "ZAL") return "";
  return path + ": not a ZAL file; to make one of this table: zal from-csv " + shell_word(path) + " -o " +
         shell_word(path.substr(0, dot) + ".zal");
}

}  // namespace

bool read_data_set(const std::string& path, zal::DataSet& set, ReadFailure* failure) {
  ReadFailure refused;
  try {
    Input input(path);
    if (input.empty()) {
      refused = {"the file is empty", ZAL_ERROR_SYNTAX, -1};
    } else {
      zal::DataSet read;
      bool ok = false;
      {
        zal::MessageScope scope([](const char*) {});  // the message is taken from the last error
        ok = ZALReadLast(input.stream(), &read.raw()) == 1;
        if (!ok) {
          const ZALError* error = ZALLastError();
          refused = {error->message, error->kind, error->line};
          if (refused.kind == ZAL_ERROR_NONE) refused = {"ZAL error: data set not read", ZAL_ERROR_MEMORY, -1};
          while (!refused.message.empty() && refused.message.back() == '\n') refused.message.pop_back();
        }
      }
      // A failure of the decompression or of the file is told as such, not
      // as the reader's view of it.
      std::string why = ok ? "" : input.failure();
      if (!why.empty()) refused = {why, ZAL_ERROR_STREAM, -1};
      // The read stopped at "End Data": compressed data are checked to their
      // end before the set is taken, since a damaged member may have read as
      // other values, or as text the reader refused for the damage it holds
      // (which finish() then throws, and is told instead).
      if (why.empty() && (ok || refused.kind != ZAL_ERROR_MEMORY)) input.finish();
      if (ok) {
        set = std::move(read);
        return true;
      }
    }
  } catch (const zal::Error& error) {
    // The message begins with the path.
    std::string text = error.what();
    if (text.rfind(path + ": ", 0) == 0) text.erase(0, path.size() + 2);
    refused = {text, error.kind(), error.line()};
  }
  tell_read_failure(path, refused, failure);
  return false;
}

void tell_read_failure(const std::string& path, const ReadFailure& refused, ReadFailure* failure) {
  if (failure != nullptr) {
    *failure = refused;
    return;
  }
  report(path + ": " + refused.message);
  if (refused.kind == ZAL_ERROR_SYNTAX) {
    const std::string hint = from_csv_hint(path);
    if (!hint.empty()) report(hint);
  }
}

bool write_data_set(std::FILE* fp, const zal::DataSet& set, const std::string& message, const std::string& name) {
  try {
    set.write(fp, message.c_str());
    return true;
  } catch (const zal::Error& error) {
    if (error.kind() != ZAL_ERROR_STREAM) report(name + ": " + error.what());
    return false;  // a failed write, which write_output reports
  }
}

namespace {

// The temporary file that a signal handler removes: a fixed buffer, armed
// only while it holds the whole path.
char g_temporary[PATH_MAX];
volatile std::sig_atomic_t g_temporary_armed = 0;

extern "C" void remove_temporary_and_stop(int signal_number) {
  if (g_temporary_armed) ::unlink(g_temporary);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  ::raise(signal_number);
}

// Told of the temporary file by zal::detail::ReplacingFile (with every signal
// blocked when it is created).
void watch_temporary(const char* path, void*) {
  g_temporary_armed = 0;
  if (path == nullptr) return;
  std::size_t length = std::strlen(path);
  if (length >= sizeof g_temporary) return;  // too long to hold: left behind by a signal
  std::memcpy(g_temporary, path, length + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_temporary_armed = 1;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal that was ignored when the process started stays ignored.
void install_stop_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_stop;
  sigemptyset(&action.sa_mask);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  for (int s : kStopSignals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) ::sigaction(s, &action, nullptr);
  }
}

bool g_stdout_failure_reported = false;

void report_stdout_failure(int error) {
  if (g_stdout_failure_reported) return;
  g_stdout_failure_reported = true;
  report(zal::detail::path_error("standard output", "write failed", error).what());
}

// True when the standard output took everything so far; a loss is reported once.
bool flush_standard_output() {
  bool failed = std::ferror(stdout) != 0;
  int error = failed ? errno : 0;
  if (std::fflush(stdout) != 0) {
    if (error == 0) error = errno;
    failed = true;
  }
  if (failed) report_stdout_failure(error);
  return !failed;
}

}  // namespace

bool write_output(const std::string& path, const std::function<bool(std::FILE*)>& fill) {
  try {
    if (path.empty() || path == "-") {
      Output out(stdout, "-");
      errno = 0;
      bool ok = fill(out.stream());
      if (!ok && !std::ferror(out.stream())) return false;  // refused, after its message
      int error = out.close();
      if (error != 0) report_stdout_failure(error);
      return flush_standard_output() && ok && error == 0;
    }
    install_stop_handlers();
    zal::detail::ReplacingFile file(path, &watch_temporary, nullptr);
    Output out(file.stream(), path);
    errno = 0;
    if (!fill(out.stream()) && !std::ferror(out.stream())) return false;  // refused: nothing is replaced
    if (int error = out.close()) throw zal::detail::path_error(path, "write failed", error);
    file.commit();  // throws on a failed write
    return true;
  } catch (const zal::Error& error) {
    report(error.what());
    return false;
  }
}

bool output_is_input(const std::string& input, const std::string& output) {
  if (output.empty() || output == "-") return false;
  struct stat out {}, in {};
  if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return false;
  int found = input == "-" ? ::fstat(STDIN_FILENO, &in) : ::stat(input.c_str(), &in);
  if (found != 0 || in.st_dev != out.st_dev || in.st_ino != out.st_ino) return false;
  report(output + ": the output is the same file as the input " + (input == "-" ? "standard input" : input));
  return true;
}

int finish_standard_output(int code) {
  bool ok = flush_standard_output();
  errno = 0;
  // A standard output closed from the start is no loss while nothing was written.
  if (std::fclose(stdout) != 0 && errno != EBADF) {
    report_stdout_failure(errno);
    ok = false;
  }
  return ok ? code : kRefused;
}

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab and newlines are not allowed in XML.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += '?';
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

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

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool split_assignment(const std::string& text, std::string& name, std::string& value) {
  std::size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  name = text.substr(0, equals);
  value = text.substr(equals + 1);
  return true;
}

void set_context(zal::DataSet& set, const std::vector<std::string>& assignments, const std::string& option) {
  if (assignments.empty()) return;
  // The first variable of each name and the end of the list, found in one
  // walk, so that each assignment takes the same time however long the list.
  ZAT& zat = set.raw();
  std::unordered_map<std::string, ContextVariable*> first;
  ContextVariable** end = &zat.context_list;
  for (ContextVariable* v = zat.context_list; v != nullptr; v = v->next) {
    first.emplace(folded(v->var), v);
    end = &v->next;
  }
  for (const std::string& assignment : assignments) {
    std::string name, value;
    if (!split_assignment(assignment, name, value)) {
      throw zal::Error(option + " " + assignment + ": expected NAME=VALUE");
    }
    try {
      // As DataSet::set_context judges them.
      zal::detail::check_name(name, "context name");
      if (ZALSameName(name.c_str(), "End") != 0) throw zal::Error("zal: context name 'End' would close the context section");
      zal::detail::check_name(value, "context value");
    } catch (const zal::Error& error) {
      // The layer's reason, without its "zal: " in front.
      std::string why = error.what();
      if (why.rfind("zal: ", 0) == 0) why.erase(0, 5);
      throw zal::Error(option + " " + assignment + ": " + why, error.kind());
    }
    auto found = first.find(folded(name));
    if (found != first.end()) {
      zal::detail::copy_name(found->second->val, value, "context value");
      continue;
    }
    // A node of the library's making, linked on at the end.
    ZAT node;
    ZALInit(&node);
    if (!ZALAddContext(name.c_str(), value.c_str(), &node)) {
      throw zal::Error(option + " " + assignment + ": out of memory", ZAL_ERROR_MEMORY);
    }
    ContextVariable* added = node.context_list;
    *end = added;
    end = &added->next;
    first.emplace(folded(name), added);
  }
}

void copy_context(const zal::DataSet& from, zal::DataSet& to) {
  if (!ZALCopyContext(&from.raw(), &to.raw())) {
    throw zal::Error("out of memory copying the context variables", ZAL_ERROR_MEMORY);
  }
}

std::vector<bool> remove_context(zal::DataSet& set, const std::vector<std::string>& names) {
  std::unordered_map<std::string, bool> removing;  // whether a variable of that name was found
  for (const std::string& name : names) removing.emplace(folded(name), false);
  ContextVariable** link = &set.raw().context_list;
  while (*link != nullptr) {
    ContextVariable* v = *link;
    auto found = removing.find(folded(v->var));
    if (found == removing.end()) {
      link = &v->next;
      continue;
    }
    found->second = true;
    *link = v->next;
    std::free(v);
  }
  // A name given again finds none left.
  std::vector<bool> removed;
  for (const std::string& name : names) {
    auto found = removing.find(folded(name));
    removed.push_back(found->second);
    found->second = false;
  }
  return removed;
}

void print_table(const std::vector<std::vector<std::string>>& rows, std::size_t text_columns, std::size_t free_last,
                 std::size_t gap) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line = " ";
    for (std::size_t c = 0; c < row.size(); ++c) {
      std::size_t pad = widths[c] - row[c].size();
      bool left = c < text_columns || c + free_last >= row.size();
      line.append(c == 0 ? 1 : gap, ' ');
      if (!left) line.append(pad, ' ');
      line.append(row[c]);
      if (left && c + 1 < row.size()) line.append(pad, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace zal_tool
