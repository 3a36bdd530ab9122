// zal select: a data set of some of the axes and points of another.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "chunked.hpp"
#include "command_line.hpp"
#include "commands.hpp"
#include "context_edits.hpp"
#include "derived_sets.hpp"
#include "tool_messages.hpp"
#include "values.hpp"
#include "where.hpp"

namespace zal_tool {
namespace {

// A uniform double in [0, 1) from 53 bits of the generator: the same on
// every platform for the same seed, as the generator is.
double uniform(std::mt19937_64& random) { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

// Which of the points that pass --where are taken, in their order, once
// their number is known: the first n, the last n, or n drawn at random, each
// set of n equally likely (Knuth's selection sampling, a draw for each point
// until n are chosen).
class Picker {
 public:
  enum Mode { kAll, kHead, kTail, kSample };
  Picker() = default;
  Picker(Mode mode, long long n, long long total, std::uint64_t seed)
      : mode_(mode), total_(total), want_(mode == kAll ? total : std::min(n, total)), random_(seed) {}
  long long taken() const noexcept { return want_; }
  // Whether every point is taken, without a draw.
  bool all() const noexcept { return mode_ == kAll; }
  bool take() {
    long long index = seen_++;
    switch (mode_) {
      case kAll: return true;
      case kHead: return index < want_;
      case kTail: return index >= total_ - want_;
      case kSample: {
        if (chosen_ == want_) return false;
        bool chosen = uniform(random_) * static_cast<double>(total_ - index) < static_cast<double>(want_ - chosen_);
        chosen_ += chosen;
        return chosen;
      }
    }
    return false;
  }

 private:
  Mode mode_ = kAll;
  long long total_ = 0, want_ = 0, seen_ = 0, chosen_ = 0;
  std::mt19937_64 random_;
};

// The boxes of the points written, fitted chunk by chunk.
struct Fit {
  std::vector<bool> found;
  std::vector<AxisSpec> boxes;
  void add(const ZAT& chunk, const int* axes, const unsigned char* keep, std::vector<Coordinate>& column) {
    auto dims = boxes.size();
    found.resize(dims, false);
    for (std::size_t a = 0; a < dims; ++a) {
      const AxisSpec& from = chunk.axis[axes[a]];
      column.clear();
      for (int p = 0; p < chunk.num_of_points; ++p) {
        if (keep[p] != 0) column.push_back(from.coordinate[p]);
      }
      AxisSpec part = boxes[a];
      part.coordinate = column.data();
      if (!ZALFitBox(&part, static_cast<std::int32_t>(column.size()))) continue;
      AxisRange& r = boxes[a].range;
      const AxisRange& o = part.range;
      if (!found[a]) {
        r = o;
      } else if (part.axis_type == ZAL_REAL) {
        r._reals.BBmin = std::min(r._reals.BBmin, o._reals.BBmin);
        r._reals.BBmax = std::max(r._reals.BBmax, o._reals.BBmax);
      } else if (is_binned(part)) {
        r._bins.BBmin = std::min(r._bins.BBmin, o._bins.BBmin);
        r._bins.BBmax = std::max(r._bins.BBmax, o._bins.BBmax);
      } else {
        r._ints.BBmin = std::min(r._ints.BBmin, o._ints.BBmin);
        r._ints.BBmax = std::max(r._ints.BBmax, o._ints.BBmax);
      }
      found[a] = true;
    }
  }
};

}  // namespace

int select(const Selection& options) {
  // The expression is parsed before a byte is read, so that a fault in it
  // is a wrong command line.
  std::optional<Condition> condition;
  try {
    if (!options.where.empty()) condition.emplace(options.where);
  } catch (const ExpressionError& error) {
    for (const std::string& line : error.lines) report(line);
    return kUsage;
  }
  ChunkedInput input;
  if (!input.open(options.file)) return kRefused;
  const zal::DataSet& header = input.header();

  std::vector<int> axes;
  if (options.axes.empty()) {
    for (int a = 0; a < header.dimensions(); ++a) axes.push_back(a);
  } else {
    std::optional<std::vector<int>> chosen = find_axes(header, options.axes, options.file);
    if (!chosen) return kRefused;
    axes = std::move(*chosen);
  }
  try {
    if (condition) condition->bind(header, options.file);
  } catch (const ExpressionError& error) {
    for (const std::string& line : error.lines) report(line);
    return kRefused;
  }
  Picker::Mode mode = options.head >= 0     ? Picker::kHead
                      : options.tail >= 0   ? Picker::kTail
                      : options.sample >= 0 ? Picker::kSample
                                            : Picker::kAll;
  long long n = std::max({options.head, options.tail, options.sample});
  std::uint64_t seed = 0;
  if (mode == Picker::kSample) {
    seed = options.seeded ? options.seed
                          : (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  }

  try {
    zal::DataSet out = zal::DataSet::allocate(static_cast<int>(axes.size()), 0);
    ZAT& z = out.raw();
    z.format_version = header.raw().format_version;
    for (std::size_t a = 0; a < axes.size(); ++a) copy_declarations(header.raw().axis[axes[a]], z.axis[a]);
    copy_context(header, out);
    const std::string& message = options.message_given ? options.message : input.description();
    std::string name = options.out.empty() || options.out == "-" ? "-" : options.out;
    std::vector<int> identity(axes.size());
    for (std::size_t a = 0; a < axes.size(); ++a) identity[a] = static_cast<int>(a);

    // One pass over the points: those that pass --where and the picker
    // (when one is given) go to sink with the axes to take from each chunk.
    // The first pass reads the input opened above; a later one reads the
    // file again, or the temporary file that the first filled from a pipe.
    std::vector<unsigned char> keep;
    Spill spill;
    bool spilled = false, first_pass = true;
    auto pass = [&](Picker* picker,
                    const std::function<bool(const zal::DataSet&, const int*, const unsigned char*)>& sink) {
      ChunkedInput again;
      ChunkedInput* from = &input;
      if (spilled) {
        spill.rewind();
      } else if (!first_pass) {
        if (!again.open(options.file)) return false;
        from = &again;
      }
      first_pass = false;
      // Each chunk read while the one before is taken in (with one thread,
      // one at a time): on a thread of its own, with the threads this one
      // allows the reading (but a few cores left to that work).
      int threads = ZALSetThreads(-1);
      int reader_threads = reading_threads_beside_work(threads);
      auto read_into = [&, reader_threads](zal::DataSet& into, std::exception_ptr& failed) {
        try {
          ZALSetThreads(reader_threads);
          return spilled ? spill.next(out, into) : from->next(into);
        } catch (...) {
          failed = std::current_exception();
          return -1;
        }
      };
      zal::DataSet chunk, next;
      std::exception_ptr failed;
      int ahead = read_into(next, failed);
      for (;;) {
        if (failed) std::rethrow_exception(failed);
        if (ahead <= 0) return ahead == 0;
        std::swap(chunk, next);
        int got = ahead;
        std::thread reading;
        if (threads != 1) start_thread(reading, [&] { ahead = read_into(next, failed); });
        struct Join {
          std::thread& t;
          ~Join() {
            if (t.joinable()) t.join();
          }
        } join{reading};
        keep.assign(static_cast<std::size_t>(got), 1);
        if (condition && !spilled) condition->evaluate(chunk.raw(), keep.data());
        if (picker != nullptr && !picker->all()) {
          for (int p = 0; p < got; ++p) {
            if (keep[static_cast<std::size_t>(p)] != 0) keep[static_cast<std::size_t>(p)] = picker->take();
          }
        }
        if (!sink(chunk, spilled ? identity.data() : axes.data(), keep.data())) return false;
        if (reading.joinable()) {
          reading.join();
        } else {
          chunk = zal::DataSet();  // one chunk at a time
          ahead = read_into(next, failed);
        }
      }
    };

    // How many points pass --where, when it is given: a pass before the
    // header, whose count comes first. The refit boxes need one too. That
    // pass keeps the points that pass in the spill, from which the later
    // passes read them: the input is parsed, and --where evaluated, once.
    long long passing = header.points();
    bool picked = false;  // the picker applied already, in the pass that filled the spill
    if (condition || options.refit) {
      Picker early(mode, n, passing, seed);
      Picker* first = condition ? nullptr : &early;  // the count is known without --where
      if (condition || !input.rereadable()) {
        spill.create(static_cast<int>(axes.size()));
        if (!pass(first, [&](const zal::DataSet& chunk, const int* from, const unsigned char* k) {
              spill.append(chunk.raw(), from, k);
              return true;
            })) {
          return kRefused;
        }
        spilled = true;
        picked = first != nullptr;
        passing = spill.points();
      }
    }
    Picker picker = picked ? Picker(Picker::kAll, 0, passing, 0) : Picker(mode, n, passing, seed);
    long long total = picker.taken();
    if (options.refit) {
      // A column without a number keeps the box as declared.
      Fit fit;
      fit.boxes.assign(z.axis, z.axis + z.num_of_dimensions);
      Picker fitting = picker;
      std::vector<Coordinate> column;
      if (!pass(&fitting, [&](const zal::DataSet& chunk, const int* from, const unsigned char* k) {
            fit.add(chunk.raw(), from, k, column);
            return true;
          })) {
        return kRefused;
      }
      for (int a = 0; a < z.num_of_dimensions; ++a) z.axis[a].range = fit.boxes[static_cast<std::size_t>(a)].range;
    }
    bool ok = write_streamed(options.out, [&](std::FILE* fp) {
      ChunkedOutput output(fp, name);
      if (!output.begin(out, static_cast<std::int32_t>(total), message)) return false;
      // The points taken are copied out and written a piece at a time.
      const int piece = std::max(1, chunk_points(z.num_of_dimensions) / 8);
      std::vector<int> rows;
      auto flush = [&](const zal::DataSet& chunk, const int* from) {
        if (rows.empty()) return true;
        zal::DataSet part = zal::DataSet::allocate(z.num_of_dimensions, static_cast<int>(rows.size()));
        ZAT& to = part.raw();
        to.format_version = z.format_version;
        for (int a = 0; a < z.num_of_dimensions; ++a) {
          copy_declarations(z.axis[a], to.axis[a]);
          const Coordinate* values = chunk.raw().axis[from[a]].coordinate;
          Coordinate* column = to.axis[a].coordinate;
          for (std::size_t i = 0; i < rows.size(); ++i) column[i] = values[rows[i]];
        }
        to.certified = 1;
        rows.clear();
        return output.write(part);
      };
      if (!pass(&picker, [&](const zal::DataSet& chunk, const int* from, const unsigned char* k) {
            // A chunk of the spill taken whole is written as it is.
            if (spilled && rows.empty() &&
                std::all_of(k, k + chunk.points(), [](unsigned char kept) { return kept != 0; })) {
              return output.write(chunk);
            }
            for (int p = 0; p < chunk.points(); ++p) {
              if (k[p] == 0) continue;
              rows.push_back(p);
              if (static_cast<int>(rows.size()) == piece && !flush(chunk, from)) return false;
            }
            return flush(chunk, from);
          })) {
        return false;
      }
      return output.end();
    });
    return ok ? kOk : kRefused;
  } catch (const zal::Error& error) {
    report(options.file + ": " + error.what());
    return kRefused;
  }
}

Run declare_select(CLI::App& command) {
  auto o = std::make_shared<Selection>();
  Selection& selection = *o;
  command.add_option("FILE", selection.file, "ZAL file")->required();
  command.add_option("--axes", selection.axes,
                     "a,b,...: the axes to keep, in this order, by label or index (default: all)");
  command.add_option("--where", selection.where, "EXPR: the points to keep (below)");
  // A count of points: a whole number, 0 or more, that fits.
  const CLI::Validator count(
      [](std::string& value) -> std::string {
        long long n = 0;
        const char* end = value.data() + value.size();
        const auto [stop, error] = std::from_chars(value.data(), end, n);
        if (value.empty() || error != std::errc() || stop != end || n < 0) {
          return "'" + shown(value) + "' is not a number of points (a whole number, 0 or more)";
        }
        return "";
      },
      "N");
  CLI::Option* head = command.add_option("--head", selection.head, "N: the first N points")->check(count);
  CLI::Option* tail = command.add_option("--tail", selection.tail, "N: the last N points")->check(count);
  CLI::Option* sample =
      command.add_option("--sample", selection.sample, "N: N points drawn at random, in their order")->check(count);
  head->excludes(tail)->excludes(sample);
  tail->excludes(sample);
  CLI::Option* seed =
      command
          .add_option("--seed", selection.seed, "S: the seed of --sample, which then draws the same points every time")
          ->needs(sample);
  command.add_flag("--refit", selection.refit,
                   "Shrink each bounding box to the selected values (by default ranges and boxes stay as declared)");
  command.add_option("-o,--output", selection.out, output_help("Output file (default: standard output)"));
  CLI::Option* message =
      command.add_option("-m,--message", selection.message,
                         "Description for the header comment (default: the input's own description line)");
  return {[o, seed, message] {
            o->seeded = seed->count() > 0;
            o->message_given = message->count() > 0;
            return select(*o);
          },
          [o] { return o->file; }};
}

}  // namespace zal_tool
