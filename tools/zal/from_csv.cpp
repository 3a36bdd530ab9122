// zal from-csv: a ZAL file from a CSV table with a header row, written as
// -o says.
//
// The table is read twice and never held: a first read judges the cells,
// types the columns and finds the ranges, boxes and count that the header
// states; a second converts the values and writes them in chunks. A regular
// file is opened again for the second read; other input (a pipe, a terminal,
// a standard input that is a file read from part of the way in) is copied as it is first read to an unnamed temporary
// file in $TMPDIR, which the second read reads and which goes when the command ends.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "command_line.hpp"
#include "commands.hpp"
#include "csv_import.hpp"
#include "output_files.hpp"
#include "streams.hpp"
#include "tool_messages.hpp"

namespace zal_tool {
namespace {

// The values a chunk holds at most: a few MiB, whatever the count of columns.
constexpr std::size_t kChunkValues = std::size_t{1} << 20;

void report_failure(const ImportFailure& failure) {
  report(failure.text);
  for (const std::string& line : failure.more) report(line);
}

// The path that opens the input again at its start, for a regular file; ""
// for other input. A standard input that is a file from its start is opened
// again through /dev/stdin, apart from the stream that the first read left.
std::string path_again(const std::string& path) {
  struct stat st {};
  if (path != "-") return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : "";
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode) || ::lseek(STDIN_FILENO, 0, SEEK_CUR) != 0) return "";
  struct stat again {};
  bool same = ::stat("/dev/stdin", &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino;
  return same ? "/dev/stdin" : "";
}

// An unnamed temporary file in $TMPDIR (or /tmp), open for writing and
// reading: O_TMPFILE where the file system has it, else one unlinked at once.
std::FILE* unnamed_temporary(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  std::string directory = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string path = directory + "/zal-from-csv-XXXXXX";
    fd = ::mkstemp(path.data());
    if (fd >= 0) ::unlink(path.c_str());
  }
  std::FILE* fp = fd >= 0 ? ::fdopen(fd, "w+") : nullptr;
  if (fp == nullptr) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    throw ImportFailure(name + ": cannot make a temporary file in " + directory +
                        " to read the input twice: " + zal::detail::error_text(error));
  }
  return fp;
}

struct Closer {
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};

}  // namespace

int from_csv(const CsvImport& options) {
  if (output_is_input(options.file, options.out)) return kRefused;
  try {
    CsvTable table(options, report);
    std::unique_ptr<std::FILE, Closer> copy;
    // (Found before anything is read: opening the input reads its first
    // bytes, to look for gzip's.)
    std::string again = path_again(options.file);
    {
      Input input(options.file);
      if (again.empty()) copy.reset(unnamed_temporary(options.file));
      // Compressed input is checked whole before what was read is used; where
      // the table was refused, damage is what is told.
      try {
        table.scan(
            input.stream(), [&input] { return input.failure(); }, copy.get());
        input.finish();
      } catch (const ImportFailure&) {
        input.finish();
        throw;
      }
    }
    std::string name = options.out.empty() || options.out == "-" ? "-" : options.out;
    std::string message = "made from " + (options.file == "-" ? std::string("standard input") : options.file);
    std::size_t columns = static_cast<std::size_t>(table.header().dimensions());
    std::size_t chunk_points = std::max<std::size_t>(1, kChunkValues / std::max<std::size_t>(columns, 1));
    bool ok = write_output(options.out, [&](std::FILE* target) {
      try {
        zal::ChunkWriter writer(target, table.header(), table.points(), message.c_str());
        auto write = [&writer](zal::DataSet& chunk) { writer.write(chunk); };
        if (copy) {
          if (std::fflush(copy.get()) != 0 || std::fseek(copy.get(), 0, SEEK_SET) != 0) {
            throw ImportFailure(options.file +
                                ": cannot read the copy of the input: " + zal::detail::error_text(errno));
          }
          table.convert(
              copy.get(), [] { return std::string(); }, chunk_points, write);
        } else {
          // (Compressed input was checked whole by the first read.)
          Input input(again);
          table.convert(
              input.stream(), [&input] { return input.failure(); }, chunk_points, write);
        }
        writer.close();
        return true;
      } catch (const ImportFailure& failure) {
        report_failure(failure);
        return false;
      } catch (const zal::Error& error) {
        if (error.kind() != ZAL_ERROR_STREAM) report(name + ": " + error.what());
        return false;  // a failed write, which write_output reports
      }
    });
    return ok ? kOk : kRefused;
  } catch (const ImportFailure& failure) {
    report_failure(failure);
    return kRefused;
  } catch (const zal::Error& error) {
    report(error.what());
    return kRefused;
  }
}

Run declare_from_csv(CLI::App& command) {
  struct Options {
    CsvImport import;
    std::string delimiter;
    std::vector<std::string> missing;
  };
  auto o = std::make_shared<Options>();
  CsvImport& import = o->import;
  command.add_option("CSV", import.file, "CSV file")->required();
  command.add_option("-o,--output", import.out, output_help("Output file (default: standard output)"));
  command.add_option("--axis", import.axes,
                     "LABEL:CLASS:TYPE[:RANGE] for a column (repeatable): TYPE may carry modifiers, e.g. "
                     "Real(Periodic); RANGE is MIN,MAX, or ZERO,STEP or MIN,MAX,ZERO,STEP for Quantized and Sampled "
                     "columns (which hold bin ids, or raw values with --bin)");
  command.add_option("--bin", import.bins,
                     "LABEL: the Quantized or Sampled column holds raw values; each goes to the nearest bin, "
                     "round((value - ZERO) / STEP), and one outside MIN,MAX is refused (repeatable)");
  command.add_option("--rename", import.renames,
                     "OLD=NEW: the axis label for the column named OLD in the header (repeatable)");
  command.add_option("--columns", import.columns,
                     "LABEL,LABEL...: keep only these columns, as axes in the order given (labels as after "
                     "--rename); the others are not read, so they may hold text (repeatable)");
  command.add_option("--scale", import.scales,
                     "LABEL=FACTOR: multiply the column's values by FACTOR, a finite number other than 0, before "
                     "they are judged (--scale size_m=1e6 makes metres micrometres); the column is Real, and a "
                     "RANGE given with --axis is of the scaled values (repeatable)");
  command
      .add_option("--delimiter", o->delimiter,
                  "The cell delimiter: ',', 'tab', ';' or '|' (default: found from "
                  "the header line)")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            for (const char* allowed : {",", "tab", "\t", ";", "|"}) {
              if (value == allowed) return "";
            }
            return "'" + shown(value) + "' is none of ',', 'tab', ';' and '|'";
          },
          "CHAR"));
  command.add_option("--missing", o->missing,
                     "MARKER: a cell that reads MARKER (NA, -999, ...) is a missing value, not-a-number on a Real "
                     "column and refused on another; nan makes an empty cell one, which is otherwise "
                     "refused (repeatable)");
  command.add_flag("--round", import.round,
                   "Accept values that a Real holds only rounded (never one lost to zero, an infinity or one "
                   "beyond a float), with one warning per column naming the largest change");
  command.add_option("--context", import.contexts, kContextHelp);
  return {[o] {
            o->import.delimiter = o->delimiter.empty() ? '\0' : o->delimiter == "tab" ? '\t' : o->delimiter[0];
            for (const std::string& marker : o->missing) {
              // A cell "nan" is not-a-number already.
              if (marker == "nan" || marker.empty()) {
                o->import.missing_nan = true;
              } else {
                o->import.missing_markers.push_back(marker);
              }
            }
            return from_csv(o->import);
          },
          [o] { return o->import.file; }};
}

}  // namespace zal_tool
