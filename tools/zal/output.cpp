#include "output.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace zal_tool {

NamedMessages::NamedMessages(std::string name) : name_(std::move(name)) {
  previous_ = ZALGetMessageHandler(&previous_user_);
  ZALSetMessageHandler(&NamedMessages::print, this);
}

NamedMessages::~NamedMessages() { ZALSetMessageHandler(previous_, previous_user_); }

void NamedMessages::print(const char* message, void* user) {
  std::fprintf(stderr, "%s: %s", static_cast<NamedMessages*>(user)->name_.c_str(), message);
}

bool read_data_set(const std::string& path, zal::DataSet& set) {
  std::FILE* fp = path == "-" ? stdin : std::fopen(path.c_str(), "r");
  if (fp == nullptr) {
    std::fprintf(stderr, "%s: cannot open: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  NamedMessages named(path);
  bool ok = ZALRead(fp, &set.raw()) == 1;
  if (fp != stdin) std::fclose(fp);
  return ok;
}

namespace {

std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t default_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

bool write_output(const std::string& path, const std::function<bool(std::FILE*)>& fill) {
  if (path.empty() || path == "-") {
    bool ok = fill(stdout);
    if (std::fflush(stdout) != 0 || !ok) return false;
    return true;
  }
  std::string temporary = directory_of(path) + "/.zal-XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot create a file beside it: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  fchmod(fd, default_file_mode());
  std::FILE* fp = fdopen(fd, "w");
  if (fp == nullptr) {
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  bool ok = fill(fp);
  bool written = !std::ferror(fp);
  bool closed = std::fclose(fp) == 0;
  if (ok && (!written || !closed)) std::fprintf(stderr, "%s: write failed: %s\n", path.c_str(), std::strerror(errno));
  if (!ok || !written || !closed) {
    unlink(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot replace: %s\n", path.c_str(), std::strerror(errno));
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab and newlines are not allowed in XML.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += '?';
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string fixed4(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  return buffer;
}

}  // namespace zal_tool
