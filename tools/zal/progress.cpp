/*
 * Keeps one line on the standard error stream up to date while bytes are counted. Each advance()
 * adds to the count, starts a line that was held back at construction once enough has passed, and
 * limits how often draw() runs; the destructor draws the final count and ends the line. The
 * open-line flag, shared by all transfers, lets a message printed in between end the line first.
 */
#include "progress.hpp"

#include <cstdio>
#include <utility>

#include <unistd.h>

#include "tool_messages.hpp"

namespace zal_tool {
namespace {

ProgressMode g_mode = ProgressMode::kAuto;
// Whether a progress line has been started and not ended by a newline.
bool g_line_open = false;

bool terminal() {
  static const bool is_terminal = ::isatty(STDERR_FILENO) == 1;
  return is_terminal;
}

std::string mebibytes(std::uint64_t bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buffer;
}

}  // namespace

void set_progress_mode(ProgressMode mode) { g_mode = mode; }

// An unknown total (0) counts as possible, since advance() may still start the line later.
bool Progress::may_show(std::uint64_t total) {
  if (g_mode == ProgressMode::kForced) return true;
  return g_mode == ProgressMode::kAuto && terminal() && (total == 0 || total > kProgressThreshold);
}

Progress::Progress(std::string what, std::uint64_t total)
    : what_(shown(what)), total_(total), start_(std::chrono::steady_clock::now()), last_draw_(start_) {
  if (g_mode == ProgressMode::kForced || (g_mode == ProgressMode::kAuto && terminal() && total_ > kProgressThreshold)) {
    shown_ = true;
    draw();
  }
}

Progress::~Progress() {
  if (!shown_) return;
  draw();
  std::fputs("\n", stderr);
  g_line_open = false;
}

void Progress::advance(std::uint64_t bytes) {
  done_ += bytes;
  if (!shown_) {
    if (g_mode != ProgressMode::kAuto || !terminal() || done_ <= kProgressThreshold) return;
    shown_ = true;
  }
  auto now = std::chrono::steady_clock::now();
  // last_draw_ starts at construction, so a line begun here also waits for 200 ms from the start.
  if (now - last_draw_ < std::chrono::milliseconds(200)) return;
  last_draw_ = now;
  draw();
}

void Progress::draw() {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  std::string line = what_ + "  ";
  if (total_ > 0) {
    // More bytes than announced may arrive; the cap keeps the fraction at 1 or less, so kWidth -
    // filled can't go negative before its cast to an unsigned size.
    std::uint64_t done = done_ < total_ ? done_ : total_;
    double fraction = static_cast<double>(done) / static_cast<double>(total_);
    constexpr int kWidth = 20;
    int filled = static_cast<int>(fraction * kWidth);
    line += '[' + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kWidth - filled), '-') + "]  ";
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%  ", static_cast<int>(fraction * 100));
    line += percent + mebibytes(done) + " / " + mebibytes(total_) + " MiB";
  } else {
    line += mebibytes(done_) + " MiB";
  }
  if (rate > 0) {
    line += "  " + mebibytes(static_cast<std::uint64_t>(rate)) + " MiB/s";
    if (total_ > done_) {
      // Rounded to the nearest second: 89.6 gives 90, shown as 1:30.
      auto left = static_cast<long>(static_cast<double>(total_ - done_) / rate + 0.5);
      char text[32];
      std::snprintf(text, sizeof text, "  %ld:%02ld left", left / 60, left % 60);
      line += text;
    }
  }
  // On a terminal the line is drawn over itself; "\033[K" clears what a
  // longer line before it left.
  std::fprintf(stderr, "\r%s%s", line.c_str(), terminal() ? "\033[K" : "");
  std::fflush(stderr);
  g_line_open = true;
}

// A later draw() reopens the line below the message.
void interrupt_progress() {
  if (!g_line_open) return;
  std::fputs("\n", stderr);
  g_line_open = false;
}

}  // namespace zal_tool
