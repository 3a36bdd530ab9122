// The tool's own work on the chunks of a file: the comparisons of
// zal select --where that it evaluates over the columns itself select exactly
// the points that muparser selects, on every kind of axis and value; csv
// and select, stats and plot write the same bytes whatever the threads; and
// the values of a column shown or written at once are each value as shown
// or written alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <daveda/zal.hpp>

#include "commands.hpp"
#include "derived_sets.hpp"
#include "values.hpp"
#include "where.hpp"

namespace {

const std::string kValues = std::string(DAVEDA_TEST_DATA) + "/where_values.zal";

struct Case {
  const char* expression;
  bool direct;  // evaluated without muparser
};

const Case kCases[] = {
    {"x > 0", true},
    {"x >= 0", true},
    {"x < 0", true},
    {"x <= 0", true},
    {"x == 0", true},
    {"x != 0", true},
    {"x == 0.1", true},
    {"0.1 == x", true},
    {"x == 0.12345", true},
    {"x > 1.2e-5", true},
    {"x == 0.000012", true},
    {"x < 3.4e38", true},
    {"x >= -3.4e38", true},
    {"x > -2.5 && x < +2.5", true},
    {"-2.5 == x", true},
    {"- 2.5 < x", true},
    {"q == 0.1", true},
    {"q == 0", true},
    {"q <= 0.2", true},
    {"0.5 >= q", true},
    {"n == -5 || x > 2", true},
    {"q >= -0.5 and n < 3", true},
    {"x > 0 && n > 0 || q < 0 && x < 0", true},
    {"x > 0 || n > 0 && q < 0", true},
    {"(x > 0 || n > 0) && q < 0", true},
    {"(((x > 0)))", true},
    {"`x` > 0 or `n` != 2", true},
    {"X > 0", true},
    {"x > 1e-400", true},  // below a double: 0, as muparser reads it
    // Other forms are muparser's.
    {"x != x", false},
    {"x > 0 == 1", false},
    {"sin(x) > 0", false},
    {"x > _pi", false},
    {"x + 1 > 1", false},
    {"not x > 0", false},
    {"x > 0 ? 1 : 0", false},
    {"x", false},
    {"2 > 1", false},
    {"(5) < x", false},
};

// The fixture's points repeated to many blocks of points.
zal::DataSet repeated(const zal::DataSet& set, int points) {
  zal::DataSet big = zal::DataSet::allocate(set.dimensions(), points);
  ZAT& z = big.raw();
  z.format_version = set.raw().format_version;
  for (int a = 0; a < set.dimensions(); ++a) {
    zal_tool::copy_declarations(set.raw().axis[a], z.axis[a]);
    for (int p = 0; p < points; ++p) z.axis[a].coordinate[p] = set.raw().axis[a].coordinate[p % set.points()];
  }
  return big;
}

TEST(Where, DirectComparisonsSelectWhatMuparserSelects) {
  zal::DataSet set = repeated(zal::read(kValues), 40000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    zal_tool::Condition condition(c.expression);
    condition.bind(set, "where_values.zal");
    EXPECT_EQ(condition.evaluated_directly(), c.direct);
    std::vector<unsigned char> expected(static_cast<std::size_t>(set.points()));
    for (int p = 0; p < set.points(); ++p) expected[static_cast<std::size_t>(p)] = condition.holds(p);
    for (int threads : {1, 3, 8}) {
      std::vector<unsigned char> keep(expected.size(), 2);
      condition.evaluate(set.raw(), keep.data(), threads);
      EXPECT_EQ(keep, expected) << threads << " threads";
    }
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Writer {
  const char* name;
  std::function<int(const std::string&)> run;  // writes to the path given
  std::size_t least = 1000000;                 // bytes written, at least
};

// Each writer writes the same bytes with 1, 3 and 8 threads.
void expect_the_same_bytes(const Writer* runs, std::size_t count) {
  const std::string dir = ::testing::TempDir();
  int before = ZALSetThreads(-1);
  for (const Writer& run : std::vector<Writer>(runs, runs + count)) {
    SCOPED_TRACE(run.name);
    std::string first;
    for (int threads : {1, 3, 8}) {
      ZALSetThreads(threads);
      const std::string out = dir + "tool_threads_" + std::to_string(::getpid()) + ".out";
      ASSERT_EQ(run.run(out), 0);
      std::string bytes = read_file(out);
      std::remove(out.c_str());
      if (threads == 1) {
        first = bytes;
        EXPECT_GT(first.size(), run.least);
      } else {
        EXPECT_TRUE(bytes == first) << threads << " threads";
      }
    }
  }
  ZALSetThreads(before);
}

TEST(ToolThreads, CsvAndSelectWriteTheSameBytes) {
  // Enough points for many blocks of rows and of --where, in two chunks.
  const std::string dir = ::testing::TempDir();
  const std::string input = dir + "tool_threads_" + std::to_string(::getpid()) + ".zal";
  zal::DataSet many = repeated(zal::read(kValues), 1500000);
  many.raw().certified = 1;  // the values and declarations of a read set
  many.write(input, "many points");
  const Writer runs[] = {
      {"csv", [&](const std::string& out) { return zal_tool::csv(input, out, false); }},
      {"csv --bins", [&](const std::string& out) { return zal_tool::csv(input, out, true); }},
      {"select --where",
       [&](const std::string& out) {
         zal_tool::Selection s;
         s.file = input;
         s.out = out;
         s.where = "x > 0 or q < 0";
         s.axes = "q,x";
         return zal_tool::select(s);
       }},
      {"select --where --refit --tail",
       [&](const std::string& out) {
         zal_tool::Selection s;
         s.file = input;
         s.out = out;
         s.where = "sin(x) > 0 and n != 2";
         s.refit = true;
         s.tail = 500001;
         return zal_tool::select(s);
       }},
  };
  expect_the_same_bytes(runs, std::size(runs));
  std::remove(input.c_str());
}

// What a command prints on the standard output, into the file at path.
int printed(const std::string& path, const std::function<int()>& command) {
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  int code = command();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return code;
}

TEST(ToolThreads, StatsAndPlotWriteTheSameBytes) {
  // Values of every kind in two chunks, cut into many runs and pieces, with
  // the quantiles' ranks in different runs and chunks.
  const std::string dir = ::testing::TempDir();
  const std::string input = dir + "tool_threads_stats_" + std::to_string(::getpid()) + ".zal";
  zal::DataSet many = repeated(zal::read(kValues), 1500000);
  ZAT& z = many.raw();
  std::uint32_t state = 7;
  for (int p = 0; p < z.num_of_points; p += 3) {
    state = state * 1664525u + 1013904223u;
    z.axis[0].coordinate[p].real = static_cast<float>(state >> 8) / 4096.0f - 2048.0f;
  }
  z.certified = 1;
  many.write(input, "many points");
  auto plotted = [&](const char* x, const char* y) {
    return [=](const std::string& out) {
      zal_tool::PlotOptions o;
      o.file = input;
      o.out = out + ".png";
      o.x_axis = x;
      o.y_axis = y;
      o.kind = zal_tool::PlotKind::kDensity;
      int code = zal_tool::plot(o);
      std::rename(o.out.c_str(), out.c_str());
      return code;
    };
  };
  const Writer runs[] = {
      {"stats", [&](const std::string& out) { return printed(out, [&] { return zal_tool::stats({input}, false); }); },
       500},
      {"stats --json",
       [&](const std::string& out) { return printed(out, [&] { return zal_tool::stats({input}, true); }); }, 1000},
      {"plot density", plotted("x", "q"), 10000},
      {"plot histogram", plotted("x", ""), 10000},
      {"plot histogram of bins", plotted("q", ""), 10000},
  };
  expect_the_same_bytes(runs, std::size(runs));
  std::remove(input.c_str());
}

TEST(ShownValues, ColumnsOfFloatsShowAndWriteAsEachAloneDoes) {
  // As exact_value shows each float and ZALFormatExact writes it. Floats by
  // their bits: zeros, the smallest and largest, the ends of the quick path
  // (near 2^52 / 10^4), four decimals and ties between them, infinities and
  // not-a-number; then a sweep of every kind of float. Each
  // column is long enough for every width of the loops and their tails.
  std::vector<std::uint32_t> bits = {
      0x00000000u, 0x80000000u, 0x00000001u, 0x007fffffu, 0x00800000u, 0x7f7fffffu, 0xff7fffffu, 0x7f800000u,
      0xff800000u, 0x7fc00000u, 0xffc00001u, 0x3f800000u, 0xbf800000u, 0x3dcccccdu, 0x38d1b717u, 0x4e6e6b28u,
      0x4e6e6b29u, 0x5345e4b8u, 0x5345e4b9u, 0x53800000u, 0x447a0000u, 0xc47a0000u, 0x3f9e0652u, 0x40200000u,
  };
  for (std::uint64_t b = 7; b < (std::uint64_t{1} << 32); b += 65521) bits.push_back(static_cast<std::uint32_t>(b));
  for (float value : {0.00005f, 0.00015f, 1.23455f, 999.99995f, 123456.7f, 1e10f, 4.5e11f, 9e11f}) {
    std::uint32_t u = 0;
    std::memcpy(&u, &value, sizeof u);
    for (std::uint32_t near = u - 2; near != u + 3; ++near) bits.push_back(near);
  }
  AxisSpec axis{};
  axis.axis_type = ZAL_REAL;
  for (std::size_t length : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}, bits.size()}) {
    for (std::size_t at = 0; at + length <= bits.size(); at += length) {
      std::vector<Coordinate> column(length);
      for (std::size_t i = 0; i < length; ++i) std::memcpy(&column[i].real, &bits[at + i], sizeof(float));
      std::vector<double> shown(length), units(length);
      zal_tool::shown_values(axis, column.data(), length, shown.data());
      zal_tool::four_decimal_units(column.data(), length, units.data());
      for (std::size_t i = 0; i < length; ++i) {
        if (units[i] >= 0) {
          char text[ZAL_NUMBER_SIZE], quick[ZAL_NUMBER_SIZE];
          std::string exact(text, static_cast<std::size_t>(ZALFormatExact(column[i].real, text)));
          EXPECT_EQ(std::string(quick, zal_tool::four_decimals_text(column[i].real, units[i], quick)), exact)
              << std::hex << bits[at + i];
        }
        double alone = zal_tool::exact_value(column[i].real);
        if (std::isnan(alone)) {
          EXPECT_TRUE(std::isnan(shown[i])) << std::hex << bits[at + i];
        } else {
          EXPECT_EQ(std::memcmp(&shown[i], &alone, sizeof alone), 0)
              << std::hex << bits[at + i] << ": " << shown[i] << " against " << alone;
        }
      }
      if (length == bits.size()) break;
    }
  }
}

}  // namespace
