#include "output_files.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "streams.hpp"
#include "tool_messages.hpp"

namespace zal_tool {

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
  struct stat out {
  }, in{};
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

}  // namespace zal_tool
