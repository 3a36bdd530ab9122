// A progress line on the standard error stream for long reads and writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zal_tool {

// kAuto shows a line for more than kProgressThreshold bytes when the standard
// error stream is a terminal; kQuiet never shows one; kForced always does,
// whatever the size and wherever the standard error stream goes.
enum class ProgressMode { kAuto, kQuiet, kForced };
void set_progress_mode(ProgressMode mode);

inline constexpr std::uint64_t kProgressThreshold = std::uint64_t{64} << 20;

// One read or write: "reading big.zal  [#####-----]  48%  64.0 / 133.1 MiB
// 210.4 MiB/s  0:01 left", or without the bar, percentage and time left when
// the total is not known. Drawn at most five times a second; the last state
// stays on its own line when the transfer ends.
class Progress {
 public:
  Progress(std::string what, std::uint64_t total);  // total 0: not known
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void advance(std::uint64_t bytes);

  // False when a transfer of total bytes (0: not known) would never show a
  // line, so that counting it is not worth its cost.
  static bool may_show(std::uint64_t total);

 private:
  void draw();

  std::string what_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

// Ends a progress line that is being drawn, so that a message printed next
// takes a line of its own.
void interrupt_progress();

}  // namespace zal_tool
