#include "output.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zal_tool {

std::string shown(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      out += ch;
      continue;
    }
    out += '\\';
    switch (c) {
      case '\n': out += 'n'; break;
      case '\t': out += 't'; break;
      case '\r': out += 'r'; break;
      default:
        out += 'x';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  return out;
}

void report(const std::string& text) { std::fprintf(stderr, "%s\n", shown(text).c_str()); }

NamedMessages::NamedMessages(const std::string& name) : name_(shown(name)) {
  previous_ = ZALGetMessageHandler(&previous_user_);
  ZALSetMessageHandler(&NamedMessages::print, this);
}

NamedMessages::~NamedMessages() { ZALSetMessageHandler(previous_, previous_user_); }

// The library's messages come with their control characters escaped already.
void NamedMessages::print(const char* message, void* user) {
  std::fprintf(stderr, "%s: %s", static_cast<NamedMessages*>(user)->name_.c_str(), message);
}

bool read_data_set(const std::string& path, zal::DataSet& set) {
  std::FILE* fp = path == "-" ? stdin : std::fopen(path.c_str(), "r");
  if (fp == nullptr) {
    report(path + ": cannot open: " + std::strerror(errno));
    return false;
  }
  NamedMessages named(path);
  bool ok = ZALRead(fp, &set.raw()) == 1;
  if (fp != stdin) std::fclose(fp);
  return ok;
}

bool write_data_set(std::FILE* fp, const zal::DataSet& set, const std::string& message, const std::string& name) {
  int error = 0;
  zal::detail::Quiet quiet;
  if (ZALWrite(fp, &set.raw(), message.c_str()) == 1) return true;
  error = errno;
  if (ZALLastError()->kind == ZAL_ERROR_STREAM) {
    errno = error;  // the failed write's reason, for write_output's message
    return false;
  }
  report(name + ": " + quiet.error("ZAL error: data set not written").what());
  return false;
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
  if (path.empty() || path == "-") {
    errno = 0;
    bool ok = fill(stdout);
    if (!ok && !std::ferror(stdout)) return false;  // refused, after its message
    return flush_standard_output() && ok;
  }
  install_stop_handlers();
  try {
    zal::detail::ReplacingFile out(path, &watch_temporary, nullptr);
    errno = 0;
    if (!fill(out.stream()) && !std::ferror(out.stream())) return false;  // refused: nothing is replaced
    out.commit();  // throws on a failed write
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

std::string fixed4(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  return buffer;
}

}  // namespace zal_tool
