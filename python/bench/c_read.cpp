// The C read alone, timed: fopen, ZALRead and fclose of a file, with nothing
// of Python around it. bench/bench_python.py loads this library through
// ctypes to set the package's read beside it; the package itself ships no
// benchmark helper. Built with DAVEDA_BUILD_BENCH (the bench preset).
#include <daveda/zal.hpp>

#include <chrono>
#include <cstdio>

// Seconds for the read, or -1 when the file cannot be opened or read.
extern "C" __attribute__((visibility("default"))) double zal_bench_c_read(const char* path) {
  auto start = std::chrono::steady_clock::now();
  std::FILE* fp = std::fopen(path, "re");
  ZAT zat;
  ZALInit(&zat);
  bool ok = false;
  if (fp != nullptr) {
    zal::detail::Quiet quiet;
    ok = ZALRead(fp, &zat) == 1;
    std::fclose(fp);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ZALFree(&zat);
  return ok ? seconds : -1.0;
}
