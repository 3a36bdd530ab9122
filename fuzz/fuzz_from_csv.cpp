// Any bytes as a CSV table through zal from-csv's import, under the options
// that the first byte chooses: a refusal is one message that names the file
// or the option (as does each further one), and leaves nothing behind; a
// table that is accepted (read twice, as the tool reads it) gives a
// data set that the writer writes, and what it writes reads back to the same
// data set (Reals at four decimals) and is written again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "csv_import.hpp"
#include "harness.hpp"

namespace {

// Bits of the first byte: the delimiter (0: found from the header, else ',',
// tab, ';' or '|'), --missing nan with --missing NA, --round, and options for the columns that
// the seeds name a, b and c: a Real range for a, raw values into bins for b,
// a factor for c (and a context variable).
zal_tool::CsvImport options_of(std::uint8_t choice) {
  static constexpr char kDelimiters[] = {'\0', ',', '\t', ';', '|', '\0', ',', ';'};
  zal_tool::CsvImport options;
  options.file = "fuzz.csv";
  options.delimiter = kDelimiters[choice & 7];
  options.missing_nan = (choice & 8) != 0;
  if (options.missing_nan) options.missing_markers.emplace_back("NA");
  options.round = (choice & 16) != 0;
  if ((choice & 32) != 0) options.axes.emplace_back("a:Position:Real:-1000,1000");
  if ((choice & 64) != 0) {
    options.axes.emplace_back("b:Orientation:Quantized(Periodic):0,100,0.5,0.25");
    options.bins.emplace_back("b");
  }
  if ((choice & 128) != 0) {
    options.scales.emplace_back("c=1000");
    options.contexts.emplace_back("site=north");
  }
  return options;
}

bool starts_with(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

void require_written_back(const ZAT& zat) {
  int written = 0;
  std::string text = fuzz::write_to_string(zat, "fuzz", written);
  FUZZ_REQUIRE(written == 1);
  ZAT back;
  ZALInit(&back);
  FUZZ_REQUIRE(fuzz::read_string(text, back) == 1);
  fuzz::require_valid(back);
  fuzz::require_same(zat, back);
  int again = 0;
  FUZZ_REQUIRE(fuzz::write_to_string(back, "fuzz", again) == text && again == 1);
  ZALFree(&back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ZALSetMessageHandler([](const char*, void*) {}, nullptr);
  zal_tool::CsvImport options = options_of(data[0]);
  std::FILE* fp = fuzz::open_bytes(data + 1, size - 1);
  FUZZ_REQUIRE(fp != nullptr);
  try {
    zal::DataSet set = zal_tool::import_csv(
        options, fp, [] { return std::string(); },
        [](const std::string& warning) {
          FUZZ_REQUIRE(starts_with(warning, "fuzz.csv") || starts_with(warning, "--"));
        });
    FUZZ_REQUIRE(set.raw().certified == 1 && set.dimensions() > 0 && set.points() > 0);
    require_written_back(set.raw());
  } catch (const zal_tool::ImportFailure& failure) {
    FUZZ_REQUIRE(starts_with(failure.text, "fuzz.csv") || starts_with(failure.text, "--"));
    for (const std::string& line : failure.more) FUZZ_REQUIRE(starts_with(line, "fuzz.csv"));
  } catch (const std::bad_alloc&) {
    // The fuzzer's allocation limit: as the tool, a message and no more.
  }
  std::fclose(fp);
  return 0;
}
