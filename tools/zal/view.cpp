// zal view: the points of ZAL files on a page in the browser. The tool serves
// the page (embedded in it) and the files' columns on a local address, to the
// holder of a random token alone, until SIGINT or SIGTERM.
#include "view.hpp"

#include <CLI/CLI.hpp>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command_line.hpp"
#include "commands.hpp"
#include "json_output.hpp"
#include "read_input.hpp"
#include "tool_messages.hpp"
#include "values.hpp"
#include "view_assets.hpp"

namespace zal_tool {
namespace {

// ---- The data shown

// The points of the files together, and those the page gets: all of them, or
// a uniform sample.
struct Viewed {
  zal::DataSet set;
  std::vector<std::string> files;
  std::vector<int> sample;                          // the points shown, in order, when not all are
  std::vector<std::vector<std::uint32_t>> columns;  // their values (little-endian), when they are copies
  int shown = 0;
};

const char* difference_of(int difference) {
  switch (difference) {
    case ZAL_AXES_LABEL: return "label";
    case ZAL_AXES_CLASS: return "class";
    case ZAL_AXES_TYPE: return "type";
    case ZAL_AXES_MODIFIERS: return "modifiers";
    case ZAL_AXES_ORIGIN: return "bin origin";
    default: return "step size";
  }
}

// Widens a's range and box to hold b's.
void unite(AxisSpec& a, const AxisSpec& b) {
  auto widen = [](auto& r, const auto& o) {
    r.min = std::min(r.min, o.min);
    r.max = std::max(r.max, o.max);
    r.BBmin = std::min(r.BBmin, o.BBmin);
    r.BBmax = std::max(r.BBmax, o.BBmax);
  };
  if (a.axis_type == ZAL_REAL) {
    widen(a.range._reals, b.range._reals);
  } else if (is_binned(a)) {
    widen(a.range._bins, b.range._bins);
  } else {
    widen(a.range._ints, b.range._ints);
  }
}

// Reads the files and joins their points into one set, as zal concat does;
// false after a message for a file refused or axes that differ.
bool read_joined(const std::vector<std::string>& files, zal::DataSet& joined) {
  std::vector<zal::DataSet> sets(files.size());
  long long total = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!read_data_set(files[f], sets[f])) return false;
    const ZAT& first = sets.front().raw();
    const ZAT& z = sets[f].raw();
    if (z.num_of_dimensions != first.num_of_dimensions) {
      report(files[f] + ": " + counted(z.num_of_dimensions, "axis", "axes") + " where " + files.front() + " has " +
             std::to_string(first.num_of_dimensions) + "; zal view shows files together only where their axes agree");
      return false;
    }
    for (int a = 0; a < z.num_of_dimensions; ++a) {
      int difference = ZALCompareAxes(&first.axis[a], &z.axis[a]);
      if (difference != ZAL_AXES_AGREE) {
        report(files[f] + ": axis " + std::to_string(a) + " ('" + z.axis[a].axis_label + "') differs in its " +
               difference_of(difference) + " from " + files.front() +
               "'s; zal view shows files together only where their axes agree");
        return false;
      }
    }
    total += z.num_of_points;
    if (total > std::numeric_limits<std::int32_t>::max()) {
      report(files[f] + ": the files hold more than " + std::to_string(std::numeric_limits<std::int32_t>::max()) +
             " points together, more than a data set holds");
      return false;
    }
  }
  if (sets.size() == 1) {
    joined = std::move(sets.front());
    return true;
  }
  try {
    const ZAT& first = sets.front().raw();
    joined = zal::DataSet::allocate(first.num_of_dimensions, static_cast<int>(total));
    ZAT& z = joined.raw();
    z.format_version = first.format_version;
    for (int a = 0; a < z.num_of_dimensions; ++a) {
      Coordinate* column = z.axis[a].coordinate;
      z.axis[a] = first.axis[a];
      z.axis[a].coordinate = column;
      std::size_t at = 0;
      for (const zal::DataSet& set : sets) {
        const AxisSpec& from = set.raw().axis[a];
        unite(z.axis[a], from);
        auto n = static_cast<std::size_t>(set.points());
        if (n > 0) std::memcpy(column + at, from.coordinate, n * sizeof(Coordinate));
        at += n;
      }
      ZALSetExtent(&z.axis[a]);
    }
    if (!ZALCopyContext(&first, &z)) throw zal::Error("out of memory", ZAL_ERROR_MEMORY);
    z.certified = 1;
    return true;
  } catch (const zal::Error& error) {
    report(files.front() + ": " + error.what());
    return false;
  }
}

// n of the points 0 .. total - 1, each set of n equally likely, in their
// order (selection sampling).
std::vector<int> uniform_sample(int total, int n) {
  std::mt19937_64 random((static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}());
  std::vector<int> chosen;
  chosen.reserve(static_cast<std::size_t>(n));
  for (int p = 0; p < total && static_cast<int>(chosen.size()) < n; ++p) {
    double u = static_cast<double>(random() >> 11) * 0x1.0p-53;
    if (u * static_cast<double>(total - p) < static_cast<double>(n - static_cast<int>(chosen.size()))) {
      chosen.push_back(p);
    }
  }
  return chosen;
}

// The columns as the page reads them: little-endian 32-bit values, copied
// where they are a sample or the machine is big-endian.
void prepare_columns(Viewed& viewed, long long max_points) {
  const ZAT& z = viewed.set.raw();
  viewed.shown = z.num_of_points;
  if (z.num_of_points > max_points) {
    viewed.sample = uniform_sample(z.num_of_points, static_cast<int>(max_points));
    viewed.shown = static_cast<int>(viewed.sample.size());
  }
  bool copy = !viewed.sample.empty() || std::endian::native != std::endian::little;
  if (!copy) return;
  for (int a = 0; a < z.num_of_dimensions; ++a) {
    std::vector<std::uint32_t> column(static_cast<std::size_t>(viewed.shown));
    for (int i = 0; i < viewed.shown; ++i) {
      int p = viewed.sample.empty() ? i : viewed.sample[static_cast<std::size_t>(i)];
      std::uint32_t bits;
      std::memcpy(&bits, &z.axis[a].coordinate[p], sizeof bits);
      if constexpr (std::endian::native != std::endian::little) {
        bits = (bits >> 24) | ((bits >> 8) & 0xff00U) | ((bits << 8) & 0xff0000U) | (bits << 24);
      }
      column[static_cast<std::size_t>(i)] = bits;
    }
    viewed.columns.push_back(std::move(column));
  }
}

// ---- What the page is told of the data

bool plain_name(const std::string& label) {
  if (label.empty() || !(std::isalpha(static_cast<unsigned char>(label[0])) || label[0] == '_')) return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Whether --where can name the axis, and why not.
std::string where_refusal(const zal::DataSet& set, int index) {
  std::string label = set.raw().axis[index].axis_label;
  if (!plain_name(label)) {
    return "the label '" + label +
           "' is not a plain name of letters, digits and '_', which zal select --where cannot "
           "name";
  }
  for (const char* word : {"and", "or", "not", "_pi", "_e"}) {
    if (label == word) return "the label '" + label + "' is a word of zal select --where's own";
  }
  if (set.axis(label) != index) {
    return "zal select --where takes the label '" + label + "' for an earlier axis of that name";
  }
  return "";
}

std::string bracketed(const std::vector<std::string>& parts) {
  std::string out = "[";
  for (const std::string& part : parts) out += (out.size() > 1 ? " " : "") + part;
  return out + "]";
}

Json axis_json(const zal::DataSet& set, int index) {
  const AxisSpec& axis = set.raw().axis[index];
  const AxisRange& r = axis.range;
  Json modifiers = Json::array();
  if (axis.axis_type_modifiers & ZAL_PERIODIC) modifiers.push_back("Periodic");
  if (axis.axis_type_modifiers & ZAL_UNIFORM) modifiers.push_back("Uniform");
  Interval box = shown_box(axis);
  Json a = {{"index", index},
            {"label", axis.axis_label},
            {"class", axis.axis_class_label},
            {"type", ZALAxisTypeLabel(axis.axis_type)},
            {"modifiers", std::move(modifiers)},
            {"stored", axis.axis_type == ZAL_REAL ? "float32" : "int32"},
            {"box_lo", box.lo},
            {"box_hi", box.hi}};
  if (axis.axis_type == ZAL_REAL) {
    a["range"] = bracketed({exact_text(r._reals.min), exact_text(r._reals.max)});
    a["box"] = bracketed({exact_text(r._reals.BBmin), exact_text(r._reals.BBmax)});
  } else if (is_binned(axis)) {
    auto centre = [&](std::int32_t bin) { return exact_text(ZALBinCentre(&axis, bin)); };
    a["range"] = bracketed({std::to_string(r._bins.min), std::to_string(r._bins.max), exact_text(r._bins.zero_val),
                            exact_text(r._bins.step_size)});
    a["box"] = bracketed({std::to_string(r._bins.BBmin), std::to_string(r._bins.BBmax)});
    a["range_centres"] = bracketed({centre(r._bins.min), centre(r._bins.max)});
    a["box_centres"] = bracketed({centre(r._bins.BBmin), centre(r._bins.BBmax)});
    // The stored floats themselves, from which the page forms each centre as
    // ZALBinCentre does: bin * step + zero in double, rounded once to float.
    a["zero"] = static_cast<double>(r._bins.zero_val);
    a["step"] = static_cast<double>(r._bins.step_size);
    a["half"] = exact_value(axis.voronoi_r);
  } else {
    a["range"] = bracketed({std::to_string(r._ints.min), std::to_string(r._ints.max)});
    a["box"] = bracketed({std::to_string(r._ints.BBmin), std::to_string(r._ints.BBmax)});
  }
  std::string refusal = where_refusal(set, index);
  a["where"] = refusal.empty() ? Json(nullptr) : Json(refusal);
  return a;
}

std::string meta_json(const Viewed& viewed) {
  const zal::DataSet& set = viewed.set;
  Json axes = Json::array();
  for (int a = 0; a < set.dimensions(); ++a) axes.push_back(axis_json(set, a));
  Json context = Json::array();
  for (auto [name, value] : set.context_variables()) context.push_back({{"name", name}, {"value", value}});
  char version[16];
  std::snprintf(version, sizeof version, "%.1f", static_cast<double>(set.raw().format_version));
  Json files = Json::array();
  for (const std::string& file : viewed.files) files.push_back(file == "-" ? "standard input" : file);
  Json meta = {{"files", std::move(files)},
               {"version", version},
               {"points", set.points()},
               {"shown", viewed.shown},
               {"sampled", !viewed.sample.empty()},
               {"axes", std::move(axes)},
               {"context", std::move(context)}};
  return meta.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- Selections: the brush, by the page's rule

// A rectangle on two axes: the points whose values as shown (Reals as
// stored, bin centres, Integers) lie within both closed intervals, edges
// included; a value that is not a number lies in none. Each edge is a float,
// given as text that reads as it (the text of the page's --where).
struct Brush {
  int axis[2];
  float lo[2], hi[2];
  std::string lo_text[2], hi_text[2];
};

std::optional<float> edge_of(const std::string& text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  auto edge = static_cast<float>(value);
  if (!std::isfinite(edge)) return std::nullopt;
  return edge;
}

// The brush named by a request's parameters x, x0, x1, y, y0, y1 (axis
// indices and edges), or none after why.
std::optional<Brush> brush_of(const httplib::Request& request, const zal::DataSet& set, std::string& why) {
  Brush brush{};
  const char* names[2][3] = {{"x", "x0", "x1"}, {"y", "y0", "y1"}};
  for (int i = 0; i < 2; ++i) {
    std::string axis = request.get_param_value(names[i][0]);
    int index = -1;
    auto [end, error] = std::from_chars(axis.data(), axis.data() + axis.size(), index);
    if (error != std::errc() || end != axis.data() + axis.size() || index < 0 || index >= set.dimensions()) {
      why = std::string("no axis ") + names[i][0] + "='" + axis + "'";
      return std::nullopt;
    }
    brush.axis[i] = index;
    brush.lo_text[i] = request.get_param_value(names[i][1]);
    brush.hi_text[i] = request.get_param_value(names[i][2]);
    std::optional<float> lo = edge_of(brush.lo_text[i]), hi = edge_of(brush.hi_text[i]);
    if (!lo || !hi) {
      why = std::string("the edges ") + names[i][1] + " and " + names[i][2] + " must be finite numbers";
      return std::nullopt;
    }
    brush.lo[i] = *lo;
    brush.hi[i] = *hi;
  }
  return brush;
}

// Whether point p's value as shown lies within [lo, hi]. A float compares
// with the edges as floats, an Integer as itself.
bool within(const AxisSpec& axis, int p, float lo, float hi) {
  const Coordinate& c = axis.coordinate[p];
  if (axis.axis_type == ZAL_INTEGER) {
    auto v = static_cast<double>(c.integer);
    return v >= static_cast<double>(lo) && v <= static_cast<double>(hi);
  }
  float v = axis.axis_type == ZAL_REAL ? c.real : ZALBinCentre(&axis, c.integer);
  return v >= lo && v <= hi;
}

std::vector<int> selected_points(const zal::DataSet& set, const Brush& brush) {
  const ZAT& z = set.raw();
  const AxisSpec& x = z.axis[brush.axis[0]];
  const AxisSpec& y = z.axis[brush.axis[1]];
  std::vector<int> points;
  for (int p = 0; p < z.num_of_points; ++p) {
    if (within(x, p, brush.lo[0], brush.hi[0]) && within(y, p, brush.lo[1], brush.hi[1])) points.push_back(p);
  }
  return points;
}

// The rule in words, for the file's header comment.
std::string brush_text(const zal::DataSet& set, const Brush& brush) {
  std::string text;
  for (int i = 0; i < 2; ++i) {
    text += (i > 0 ? " and " : "") + brush.lo_text[i] + " <= " + set.raw().axis[brush.axis[i]].axis_label +
            " <= " + brush.hi_text[i];
  }
  return text;
}

// The selected points as a ZAL file, written by the library: the axes (ranges
// and boxes as declared, so that it joins back with its source) and the
// context of the set.
std::string selection_file(const Viewed& viewed, const Brush& brush) {
  const zal::DataSet& set = viewed.set;
  std::vector<int> points = selected_points(set, brush);
  zal::DataSet selected = zal::DataSet::allocate(set.dimensions(), static_cast<int>(points.size()));
  ZAT& out = selected.raw();
  out.format_version = set.raw().format_version;
  for (int a = 0; a < set.dimensions(); ++a) {
    const AxisSpec& from = set.raw().axis[a];
    Coordinate* column = out.axis[a].coordinate;
    out.axis[a] = from;
    out.axis[a].coordinate = column;
    for (std::size_t i = 0; i < points.size(); ++i) column[i] = from.coordinate[points[i]];
  }
  if (!ZALCopyContext(&set.raw(), &out)) throw zal::Error("out of memory", ZAL_ERROR_MEMORY);
  out.certified = 1;
  std::string sources;
  for (const std::string& file : viewed.files) sources += (sources.empty() ? "" : ", ") + file;
  std::string message = "The " + std::to_string(points.size()) + " of " + std::to_string(set.points()) + " points of " +
                        sources + " where " + brush_text(set, brush) + " (edges included), chosen with zal view";
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&buffer, &size);
  if (fp == nullptr) throw zal::Error("out of memory", ZAL_ERROR_MEMORY);
  std::string text;
  try {
    selected.write(fp, message.c_str());
  } catch (...) {
    std::fclose(fp);
    std::free(buffer);
    throw;
  }
  std::fclose(fp);
  text.assign(buffer, size);
  std::free(buffer);
  return text;
}

// ---- Safety: who may ask, and what

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got < sizeof bytes) {
    std::FILE* urandom = std::fopen("/dev/urandom", "rb");
    if (urandom == nullptr || std::fread(bytes, 1, sizeof bytes, urandom) != sizeof bytes) {
      if (urandom != nullptr) std::fclose(urandom);
      throw zal::Error("zal view: no random bytes for the token: " + zal::detail::error_text(errno), ZAL_ERROR_STREAM);
    }
    std::fclose(urandom);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares without stopping at the first difference.
bool same_secret(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(token[i]));
  }
  return difference == 0;
}

std::string cookie_value(const httplib::Request& request, const std::string& name) {
  std::size_t count = request.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    std::string header = request.get_header_value("Cookie", i);
    std::size_t at = 0;
    while (at < header.size()) {
      std::size_t end = header.find(';', at);
      if (end == std::string::npos) end = header.size();
      std::string pair = header.substr(at, end - at);
      pair.erase(0, pair.find_first_not_of(' '));
      std::size_t equals = pair.find('=');
      if (equals != std::string::npos && pair.compare(0, equals, name) == 0) return pair.substr(equals + 1);
      at = end + 1;
    }
  }
  return "";
}

bool is_ipv6(const std::string& address) {
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool is_numeric_address(const std::string& address) {
  in_addr v4{};
  return ::inet_pton(AF_INET, address.c_str(), &v4) == 1 || is_ipv6(address);
}

bool is_wildcard(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

// The Host headers this server answers to: its own address and port (and
// localhost for the loopback address), or any numeric address with its port
// when it listens on all of them. A name that some DNS server maps to this
// machine is never one, so that a page of another site cannot reach it.
class HostRule {
 public:
  HostRule(std::string address, int port) : address_(std::move(address)), port_(std::to_string(port)) {}

  bool allows(const std::string& host) const {
    std::size_t colon = host.rfind(':');
    if (colon == std::string::npos || host.substr(colon + 1) != port_) return false;
    std::string name = host.substr(0, colon);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
      if (!is_ipv6(name)) return false;
    } else if (is_ipv6(name)) {
      return false;  // an IPv6 address needs its brackets
    }
    if (is_wildcard(address_)) return is_numeric_address(name);
    if (name == address_) return true;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower == "localhost" && (address_ == "127.0.0.1" || address_ == "::1");
  }

 private:
  std::string address_, port_;
};

// Every response's headers: the page runs only its own script and style, and
// reaches nothing but this server.
httplib::Headers safety_headers() {
  return {{"Content-Security-Policy",
           "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
           "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "no-referrer"},
          {"Cross-Origin-Opener-Policy", "same-origin"},
          {"Cross-Origin-Resource-Policy", "same-origin"},
          {"X-Frame-Options", "DENY"},
          {"Cache-Control", "no-store"}};
}

void refuse(httplib::Response& response, int status, const std::string& why) {
  response.status = status;
  response.set_content("zal view: " + why + "\n", "text/plain; charset=utf-8");
}

// ---- The browser

// Runs xdg-open on the address, without a shell, where there is a display:
// detached (its own child, so that nothing waits for it), its output
// dropped, none of this process's descriptors or blocked signals inherited.
// Whether it finds a browser does not matter.
void open_browser(const std::string& url) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return;
  const char* path_variable = std::getenv("PATH");
  std::string paths = path_variable != nullptr ? path_variable : "/usr/bin:/bin";
  std::string program;
  for (std::size_t at = 0; at <= paths.size();) {
    std::size_t end = paths.find(':', at);
    if (end == std::string::npos) end = paths.size();
    std::string candidate = paths.substr(at, end - at) + "/xdg-open";
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) {
      program = candidate;
      break;
    }
    at = end + 1;
  }
  if (program.empty()) return;
  std::vector<char> program_text(program.begin(), program.end()), url_text(url.begin(), url.end());
  program_text.push_back('\0');
  url_text.push_back('\0');
  char* arguments[] = {program_text.data(), url_text.data(), nullptr};
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe after fork from here on.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::close_range(3, ~0U, 0);
    ::execv(arguments[0], arguments);
    ::_exit(127);
  }
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

int view(const ViewOptions& options) {
  const std::string& address = options.address;
  // A name would let whoever answers for it choose where the server listens
  // and which Host its pages send: a wrong command line, found before a byte
  // is read.
  if (!is_numeric_address(address)) {
    report("zal view: --address '" + address + "' is not a numeric address such as 127.0.0.1 or ::1");
    return kUsage;
  }
  Viewed viewed;
  viewed.files = options.files;
  if (!read_joined(options.files, viewed.set)) return kRefused;
  prepare_columns(viewed, options.max_points);
  const std::string meta = meta_json(viewed);

  std::string token;
  try {
    token = random_token();
  } catch (const zal::Error& error) {
    report(error.what());
    return kRefused;
  }

  if (address != "127.0.0.1") {
    report("zal view: warning: listening on " + address +
           ", not 127.0.0.1 alone: whoever can reach that address "
           "and learns the address printed below can see the data");
  }
  httplib::Server server;
  if (is_ipv6(address)) server.set_address_family(AF_INET6);
  // httplib's own options add SO_REUSEPORT, with which a second server (of
  // the same user) would share the port and take some of the requests.
  server.set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int port = options.port;
  bool bound = port == 0 ? (port = server.bind_to_any_port(address)) > 0 : server.bind_to_port(address, port);
  if (!bound) {
    int error = errno;
    report("zal view: cannot listen on " + address + " port " + std::to_string(options.port) +
           (error != 0 ? ": " + zal::detail::error_text(error) : std::string()));
    return kRefused;
  }
  std::string shown_address = is_wildcard(address) ? (is_ipv6(address) ? "::1" : "127.0.0.1") : address;
  std::string origin =
      "http://" + (is_ipv6(shown_address) ? "[" + shown_address + "]" : shown_address) + ":" + std::to_string(port);
  const std::string cookie = "zal_view_" + std::to_string(port);
  const HostRule hosts(address, port);

  server.set_default_headers(safety_headers());
  server.set_keep_alive_timeout(2);
  server.set_payload_max_length(1 << 16);
  server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
    using Status = httplib::Server::HandlerResponse;
    if (!hosts.allows(request.get_header_value("Host"))) {
      refuse(response, 403, "this server answers only to the address it printed, " + origin);
      return Status::Handled;
    }
    if (request.target.find("..") != std::string::npos || request.path.find("..") != std::string::npos) {
      refuse(response, 400, "a path with '..' is never served");
      return Status::Handled;
    }
    if (request.method != "GET" && request.method != "HEAD") {
      refuse(response, 405, "only GET is served");
      return Status::Handled;
    }
    bool by_address = request.has_param("token") && same_secret(request.get_param_value("token"), token);
    if (!by_address && !same_secret(cookie_value(request, cookie), token)) {
      refuse(response, 403, "this page needs the token of the address that zal view printed");
      return Status::Handled;
    }
    if (by_address) {
      // The token moves into a cookie that no script reads and no other site
      // sends, and out of the address bar.
      response.set_header("Set-Cookie", cookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      if (request.path == "/") {
        response.set_redirect("/", 303);
        return Status::Handled;
      }
    }
    return Status::Unhandled;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) {
      response.set_content(response.status == 404 ? "zal view: no such page\n"
                                                  : "zal view: error " + std::to_string(response.status) + "\n",
                           "text/plain; charset=utf-8");
    }
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr thrown) {
    std::string why = "failed";
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
      why = error.what();
    } catch (...) {
    }
    refuse(response, 500, why);
  });

  for (std::size_t i = 0; i < kViewAssetCount; ++i) {
    const ViewAsset& asset = kViewAssets[i];
    server.Get(asset.path, [&asset](const httplib::Request&, httplib::Response& response) {
      response.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.content_type);
    });
  }
  server.Get("/api/meta", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(meta, "application/json");
  });
  server.Get(R"(/api/column/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
    int axis = -1;
    const std::string& text = request.matches[1].str();
    std::from_chars(text.data(), text.data() + text.size(), axis);
    if (axis < 0 || axis >= viewed.set.dimensions()) {
      refuse(response, 404, "no axis " + text);
      return;
    }
    const char* data = viewed.columns.empty()
                           ? reinterpret_cast<const char*>(viewed.set.raw().axis[axis].coordinate)
                           : reinterpret_cast<const char*>(viewed.columns[static_cast<std::size_t>(axis)].data());
    std::size_t size = static_cast<std::size_t>(viewed.shown) * sizeof(Coordinate);
    // Served without a copy; httplib sends no reply for a provider of 0 bytes.
    if (size == 0) return response.set_content("", "application/octet-stream");
    response.set_content_provider(size, "application/octet-stream",
                                  [data, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    sink.write(data + offset, std::min(length, size - offset));
                                    return true;
                                  });
  });
  // The count of a brush among all the points, for a page that shows a sample.
  server.Get("/api/count", [&](const httplib::Request& request, httplib::Response& response) {
    std::string why;
    std::optional<Brush> brush = brush_of(request, viewed.set, why);
    if (!brush) return refuse(response, 400, why);
    Json count = {{"selected", selected_points(viewed.set, *brush).size()}, {"points", viewed.set.points()}};
    response.set_content(count.dump(), "application/json");
  });
  server.Get("/selection.zal", [&](const httplib::Request& request, httplib::Response& response) {
    std::string why;
    std::optional<Brush> brush = brush_of(request, viewed.set, why);
    if (!brush) return refuse(response, 400, why);
    try {
      std::string stem = viewed.files.front() == "-" ? "stdin" : viewed.files.front();
      stem = stem.substr(stem.find_last_of('/') + 1);
      for (const char* suffix : {".gz", ".zal"}) {
        std::size_t length = std::strlen(suffix);
        if (stem.size() > length && stem.compare(stem.size() - length, length, suffix) == 0) {
          stem.erase(stem.size() - length);
        }
      }
      std::string name;
      for (char c : stem)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
      response.set_header("Content-Disposition", "attachment; filename=\"" + name + "-selection.zal\"");
      response.set_content(selection_file(viewed, *brush), "application/octet-stream");
    } catch (const zal::Error& error) {
      refuse(response, 500, error.what());
    }
  });

  // SIGINT and SIGTERM are taken by this thread alone: they end the server.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::printf("%s/?token=%s\n", origin.c_str(), token.c_str());
  if (std::fflush(stdout) != 0) return kRefused;
  if (options.open) open_browser(origin + "/?token=" + token);

  std::atomic<bool> stopping{false}, failed{false};
  std::thread listener([&] {
    if (!server.listen_after_bind() && !stopping) {
      failed = true;
      ::kill(::getpid(), SIGTERM);
    }
  });
  int signal_number = 0;
  while (::sigwait(&stops, &signal_number) != 0) {
  }
  stopping = true;
  server.stop();
  listener.join();
  if (failed) {
    report("zal view: the server stopped: " + zal::detail::error_text(errno != 0 ? errno : EIO));
    return kRefused;
  }
  return kOk;
}

Run declare_view(CLI::App& command) {
  struct Options {
    ViewOptions viewing;
    bool no_open = false;
  };
  auto o = std::make_shared<Options>();
  ViewOptions& viewing = o->viewing;
  command.add_option("FILE", viewing.files, "ZAL files")->required();
  command.add_option("--port", viewing.port, "N: the port to listen on (default 0: a free one)")
      ->check(CLI::Range(0, 65535));
  command.add_flag("--no-open", o->no_open,
                   "Do not open the default browser (by default xdg-open is run where there is a display)");
  command.add_option("--address", viewing.address,
                     "ADDRESS: the numeric address to listen on instead of 127.0.0.1 (with a warning: whoever reaches "
                     "it and has the token sees the data)");
  command
      .add_option(
          "--max-points", viewing.max_points,
          "N: show a uniform sample of N points of a larger set (default " + std::to_string(kViewMaxPoints) + ")")
      ->check(CLI::Range(1LL, 2147483647LL));
  return {[o]() -> int {
            if (!standard_input_once(o->viewing.files)) return kUsage;
            o->viewing.open = !o->no_open;
            return view(o->viewing);
          },
          [] { return std::string("zal view"); }};
}

}  // namespace zal_tool
