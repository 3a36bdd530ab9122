// Writes a synthetic data set: zal_generate OUT [POINTS [AXES]]
// (default 2,000,000 points x 8 axes, about 125 MB).
#include <cstdio>
#include <cstdlib>

#include "synthetic.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {  // --help, or any option: none are taken
    std::fprintf(stderr, "usage: %s OUT [POINTS [AXES]]\n", argv[0]);
    return 2;
  }
  int points = argc > 2 ? std::atoi(argv[2]) : 2000000;
  int axes = argc > 3 ? std::atoi(argv[3]) : 8;
  if (!bench::write_data_set(axes, points, argv[1])) {
    std::fprintf(stderr, "%s: not written\n", argv[1]);
    return 1;
  }
  return 0;
}
