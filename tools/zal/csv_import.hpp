// zal from-csv's import, apart from the command line: a CSV table read from a
// stream into a data set, as the tool and the fuzz target run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <daveda/zal.hpp>

#include "commands.hpp"
#include "csv_reader.hpp"

namespace zal_tool {

// Why a table or the options were refused: one message, naming the file
// and the place, or the option.
using ImportFailure = CsvFailure;

// Where an import tells its warnings (values that --round rounded), one
// line each.
using Warn = std::function<void(const std::string&)>;

// A CSV table imported in two reads of it, so that its values need never be
// held whole: scan judges every cell, types the columns and finds their
// extents and the count of rows (all of which a header needs); convert reads
// the same bytes again and gives the values in chunks. The options are
// those of the command (options.file is the name that messages give the
// table; options.out is not looked at) and must outlive the table. Both
// throw ImportFailure, or std::bad_alloc when memory runs out.
class CsvTable {
 public:
  CsvTable(const CsvImport& options, const Warn& warn);
  ~CsvTable();
  CsvTable(const CsvTable&) = delete;
  CsvTable& operator=(const CsvTable&) = delete;

  // The first read. failure says why reading the stream failed, when it did
  // (Input::failure), or "" to take errno's reason. Every byte read is also
  // written to copy, when one is given (for input that cannot be read
  // twice). Warnings (values that --round rounded) go to warn.
  void scan(std::FILE* stream, const std::function<std::string()>& failure, std::FILE* copy = nullptr);

  // After scan: the data set's axes (with ranges and boxes, no values) and
  // context, and its count of points.
  const zal::DataSet& header() const;
  std::int32_t points() const;

  // The second read, of the bytes that scan read: chunk is given each chunk
  // of at most chunk_points points in turn (certified, with the header's
  // axes; it may take the data set). Refuses input that changed since scan.
  void convert(std::FILE* stream, const std::function<std::string()>& failure, std::size_t chunk_points,
               const std::function<void(zal::DataSet&)>& chunk);

 private:
  struct Parts;
  const CsvImport& options_;
  std::unique_ptr<Parts> parts_;
};

// The whole table as one data set, from a stream that can be read twice (it
// is put back where it was between the reads), which is certified and
// written as it is.
zal::DataSet import_csv(const CsvImport& options, std::FILE* stream, const std::function<std::string()>& failure,
                        const Warn& warn);

}  // namespace zal_tool
