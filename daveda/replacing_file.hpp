// Writing a file without ever losing what stood at its path: ReplacingFile,
// and the errors it throws for a path (PathError). The C++ layer writes
// every file through it (zal.hpp includes this header), and so do the zal
// tool and the Python package. Header-only, for POSIX systems.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.hpp"

namespace zal::detail {

// errno's text (strerror_r comes in two flavours; both are taken).
inline const char* error_text_of(int result, const char* buffer) { return result == 0 ? buffer : "unknown error"; }
inline const char* error_text_of(const char* result, const char*) { return result; }
inline std::string error_text(int error) {
  char buffer[256] = "";
  return error_text_of(strerror_r(error, buffer, sizeof buffer), buffer);
}

// A path that could not be opened, written or replaced: an Error of kind
// ZAL_ERROR_STREAM, with the errno that says why (0 when unknown).
class PathError : public Error {
 public:
  PathError(const std::string& what, int number) : Error(what, ZAL_ERROR_STREAM), number_(number) {}
  int number() const noexcept { return number_; }

 private:
  int number_;
};

// "PATH: WHAT: REASON", or "PATH: WHAT" when the reason is unknown.
inline PathError path_error(const std::string& path, const char* what, int error) {
  std::string text = path + ": " + what;
  if (error != 0) text += ": " + error_text(error);
  return PathError(text, error);
}

inline std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The name that path finally leads to: each symbolic link is followed, a
// relative one from the directory that holds it, up to the first name that is
// no link or does not exist (the end of a dangling link, which writing creates).
inline std::string final_target(const std::string& path) {
  constexpr int kMaxLinks = 40;
  std::string name = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    if (links == kMaxLinks) throw path_error(path, "cannot follow its links", ELOOP);
    std::string text(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
    for (;;) {
      ssize_t n = ::readlink(name.c_str(), text.data(), text.size());
      if (n < 0) throw path_error(path, "cannot follow its links", errno);
      if (static_cast<std::size_t>(n) < text.size()) {
        text.resize(static_cast<std::size_t>(n));
        break;
      }
      text.resize(text.size() * 2);  // the link grew since lstat
    }
    name = !text.empty() && text[0] == '/' ? text : directory_of(name) + "/" + text;
  }
}

// Opens a new file .zal-XXXXXX in directory, created with mode less the umask;
// its name goes to name. -1 with errno on failure.
inline int create_beside(const std::string& directory, mode_t mode, std::string& name) {
  static std::atomic<std::uint64_t> counter{0};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(::getpid()) << 42) ^
                      (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15u);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    name = directory + "/.zal-";
    for (int i = 0; i < 6; ++i, x /= 62) name += kLetters[x % 62];
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes a file so that what stood at its path is never lost to a failure:
// - an existing file that is not a regular one (a device, a FIFO) is opened
//   and written in place;
// - otherwise a new file is written beside the file that the path finally
//   names (its symbolic links followed, so they stay links) and renamed over
//   it by commit(), once everything was written. An existing file's
//   permission bits carry over, and its owner and group as far as the process
//   may set them. Hard links to the old file keep the old content.
// What is not committed is removed. Failures throw an Error whose text begins
// with the path.
class ReplacingFile {
 public:
  // Told the new file's path once it exists (while every signal is blocked on
  // the calling thread) and null once it is gone, renamed or removed: enough
  // for a signal handler to remove it.
  using Watcher = void (*)(const char* temporary, void* user);

  explicit ReplacingFile(std::string path, Watcher watcher = nullptr, void* user = nullptr)
      : path_(std::move(path)), watcher_(watcher), user_(user) {
    // Opening first tells, on the open file itself, what stands there.
    int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      if (::fstat(fd, &existing_) != 0) {
        int error = errno;
        ::close(fd);
        throw path_error(path_, "cannot open", error);
      }
      if (!S_ISREG(existing_.st_mode)) {
        fp_ = ::fdopen(fd, "w");
        if (fp_ == nullptr) {
          int error = errno;
          ::close(fd);
          throw path_error(path_, "cannot open", error);
        }
        return;
      }
      ::close(fd);
      exists_ = true;
    } else if (errno != ENOENT) {
      // A regular file this process may not write can still be replaced when
      // its directory allows.
      int error = errno;
      if (::stat(path_.c_str(), &existing_) != 0 || !S_ISREG(existing_.st_mode)) {
        throw path_error(path_, "cannot open", error);
      }
      exists_ = true;
    }
    target_ = final_target(path_);
    // A new file is made as any other would be (0666 less the umask); one
    // that replaces a file stays private until commit() gives it the old mode.
    mode_t mode = exists_ ? 0600 : 0666;
    fd = create_unnamed(directory_of(target_), mode);
    int error = errno;
    if (fd < 0) {
      SignalsBlocked blocked(watcher_ != nullptr);
      fd = create_beside(directory_of(target_), mode, temporary_);
      error = errno;
      if (fd >= 0 && watcher_ != nullptr) watcher_(temporary_.c_str(), user_);
    }
    if (fd < 0) {
      temporary_.clear();
      throw path_error(path_, "cannot create a file beside it", error);
    }
    fp_ = ::fdopen(fd, "w");
    if (fp_ == nullptr) {
      error = errno;
      ::close(fd);
      remove_temporary();
      throw path_error(path_, "cannot open", error);
    }
  }
  ~ReplacingFile() { discard(); }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  std::FILE* stream() const noexcept { return fp_; }

  // Flushes and closes the stream; a new file then takes the old one's mode
  // and owner and is renamed into place. A failed write (on the stream's
  // error flag, or errno's reason for it when it is still known) throws and
  // leaves the old file as it was.
  void commit() {
    if (fp_ == nullptr) throw Error(path_ + ": already closed");
    std::FILE* fp = std::exchange(fp_, nullptr);
    bool failed = std::ferror(fp) != 0;
    int error = failed ? errno : 0;
    if (std::fflush(fp) != 0) {
      if (error == 0) error = errno;
      failed = true;
    }
    const char* what = "write failed";
    if (!failed && (unnamed_ || !temporary_.empty())) {
      int fd = ::fileno(fp);
      if (exists_) error = keep_attributes(fd, what);
      if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL) error = errno;  // EINVAL: cannot be synced
      if (error == 0 && unnamed_) error = name_unnamed(fd, what);
      failed = error != 0;
    }
    if (std::fclose(fp) != 0 && !failed) {
      error = errno;
      failed = true;
    }
    if (!failed && !temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
      error = errno;
      what = "cannot replace";
      failed = true;
    }
    if (failed) {
      remove_temporary();
      throw path_error(path_, what, error);
    }
    if (!temporary_.empty()) {
      temporary_.clear();
      if (watcher_ != nullptr) watcher_(nullptr, user_);
    }
  }

  // Closes the stream and removes the new file; what stood there stays.
  void discard() noexcept {
    if (fp_ != nullptr) std::fclose(std::exchange(fp_, nullptr));
    remove_temporary();
  }

 private:
  void remove_temporary() noexcept {
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    if (watcher_ != nullptr) watcher_(nullptr, user_);
  }

  // Blocks every signal on the calling thread while alive, when asked to:
  // a watcher then learns of a name before a handler could need it.
  struct SignalsBlocked {
    explicit SignalsBlocked(bool block) : active(block) {
      if (!active) return;
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, &previous);
    }
    ~SignalsBlocked() {
      if (active) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
    bool active;
    sigset_t previous{};
  };

  // A new file in directory that has no name until commit() gives it one,
  // so that a write killed on the way leaves nothing behind; -1 where the
  // system cannot make one (the caller then names the file at once).
  int create_unnamed(const std::string& directory, mode_t mode) {
#ifdef O_TMPFILE
    // Naming it later goes through /proc/self/fd.
    if (::access("/proc/self/fd", X_OK) != 0) return -1;
    int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) unnamed_ = true;
    return fd;
#else
    (void)directory;
    (void)mode;
    return -1;
#endif
  }

  // Gives the unnamed file a name beside its target, for the rename that
  // follows. 0, or errno with what naming the step that failed.
  int name_unnamed(int fd, const char*& what) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
      // A free name first (an empty file made and removed at once), then the
      // link, which fails only if another process took the name meanwhile.
      std::string name;
      int probe = create_beside(directory_of(target_), 0600, name);
      if (probe < 0) {
        what = "cannot create a file beside it";
        return errno;
      }
      ::close(probe);
      SignalsBlocked blocked(watcher_ != nullptr);
      ::unlink(name.c_str());
      if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = name;
        if (watcher_ != nullptr) watcher_(temporary_.c_str(), user_);
        return 0;
      }
      if (errno != EEXIST) {
        what = "cannot replace";
        return errno;
      }
    }
    what = "cannot replace";
    return EEXIST;
  }

  // The old file's owner and group where the process may set them (the group
  // alone when the owner cannot be), then its permission bits; set-user-ID
  // and set-group-ID only where the owner or group carried over.
  // 0, or errno with what naming the step that failed.
  int keep_attributes(int fd, const char*& what) const noexcept {
    // Not permitted (EPERM), or an id this user namespace cannot hold (EINVAL).
    auto not_permitted = [](int error) { return error == EPERM || error == EINVAL; };
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (st.st_uid != existing_.st_uid || st.st_gid != existing_.st_gid) {
      bool set = ::fchown(fd, existing_.st_uid, existing_.st_gid) == 0;
      if (!set && not_permitted(errno)) set = ::fchown(fd, static_cast<uid_t>(-1), existing_.st_gid) == 0;
      if (!set && !not_permitted(errno)) {
        what = "cannot keep its owner";
        return errno;
      }
      if (::fstat(fd, &st) != 0) return errno;
    }
    mode_t mode = existing_.st_mode & 07777;
    if (st.st_uid != existing_.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (st.st_gid != existing_.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    if (::fchmod(fd, mode) != 0) {
      what = "cannot keep its permissions";
      return errno;
    }
    return 0;
  }

  std::string path_;       // as given, for messages
  std::string target_;     // the file that is replaced, after the links
  std::string temporary_;  // the new file's name beside the target; empty when it has none
  std::FILE* fp_ = nullptr;
  struct stat existing_ {};
  bool exists_ = false;
  bool unnamed_ = false;  // the new file has no name until commit()
  Watcher watcher_;
  void* user_;
};

}  // namespace zal::detail
