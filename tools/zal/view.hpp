// zal view: the points of ZAL files on a page in the browser, served by the
// tool itself on a local address.
#pragma once

#include <string>
#include <vector>

namespace zal_tool {

// More points than this are shown as a uniform sample of this many.
inline constexpr long long kViewMaxPoints = 4000000;

struct ViewOptions {
  std::vector<std::string> files;  // whose axes agree: shown as one set
  int port = 0;                    // 0: a free one
  std::string address = "127.0.0.1";
  bool open = true;  // the default browser, where there is one
  long long max_points = kViewMaxPoints;
};

// Serves the page until SIGINT or SIGTERM: 0 then, 1 for a file refused or a
// server that cannot start.
int view(const ViewOptions& options);

}  // namespace zal_tool
