// zal from-csv's import, apart from the command line: a CSV table read from a
// stream into a data set, as the tool and the fuzz target run it.
#pragma once

#include <cstdio>
#include <functional>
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

// Reads the table from stream as the options say (options.file is the name
// that messages give it; options.out is not looked at) into a data set that
// is certified and written as it is. failure says why reading the stream
// failed, when it did (Input::failure), or "" to take errno's reason.
// Throws ImportFailure, or std::bad_alloc when memory runs out.
zal::DataSet import_csv(const CsvImport& options, std::FILE* stream, const std::function<std::string()>& failure,
                        const Warn& warn);

}  // namespace zal_tool
