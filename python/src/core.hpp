// What the files of daveda._zal share: the Core record, the failures carried
// out of sections that run without the GIL, text between the library and
// Python, and the calls each file defines for the module (module.cpp).
//
// Rules kept throughout:
// - no C++ exception reaches the library's frames: the only callbacks the
//   library makes (messages, the stream written to a Python file object)
//   catch everything;
// - the GIL is released while a file is read or written, and while a column
//   is converted; the record is then shared by readers only (a lock keeps
//   edits of the context out while a write runs);
// - every failure comes back as a Python exception: daveda.ZALError for what
//   the library refuses, OSError for paths that cannot be opened or replaced.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <daveda/zal.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace py = pybind11;

namespace zal_python {

// ---- Failures carried out of sections that run without the GIL (errors.cpp)

// A refusal by the library, raised as daveda.ZALError.
struct LibraryFailure {
  std::string message;  // without its newline
  int kind = ZAL_ERROR_RECORD;
  int line = -1;
};

// A path that could not be opened, created or replaced, raised as OSError.
struct PathFailure {
  int error = 0;  // errno, 0 when unknown
  std::string text;
  std::optional<std::string> filename;  // for the "No such file" form
};

inline LibraryFailure failure_of(const zal::Error& error) { return {error.what(), error.kind(), error.line()}; }

// Raises daveda.ZALError; path (may be None) goes in front of str(error).
[[noreturn]] void raise_library(const LibraryFailure& failure, const py::object& path);
[[noreturn]] void raise_path(const PathFailure& failure);

// ---- Text (errors.cpp)

// Text from the library as a str: names keep every byte (surrogateescape, so
// that they encode back as they were), messages show odd bytes as escapes.
py::str name_text(std::string_view text);
py::str message_text(std::string_view text);

// A str as the bytes the library keeps (UTF-8, surrogates as their bytes).
std::string bytes_of(const py::handle& value, const char* what);

// ---- Small helpers

inline std::size_t count(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

inline bool binned(int type) { return type == ZAL_QUANTIZED || type == ZAL_SAMPLED; }

// ---- The record

// A record's context variables by name, so that looking a variable up or
// setting one does not walk the list: the first node of each name, and the
// last node. Names are the same exactly when ZALSameName says so; the hash
// leaves out the bit (0x20) in which the two cases of an ASCII letter differ,
// so that such names share a bucket. Built at the first use; the record's
// list is changed only through it (put, append) or forget() is called.
// (context.cpp)
class ContextIndex {
 public:
  // The first variable of this name, or null.
  ContextVariable* find(const ZAT& zat, const char* name);

  // Links node, alone on no list, at the end of zat's list; the list then
  // owns it. A failure (no memory) leaves it unlinked.
  void append(ZAT& zat, ContextVariable* node);

  // As zal::DataSet::set_context: node's value replaces that of the first
  // variable of its name, or node is appended (it then belongs to the list).
  // True when node was appended.
  bool put(ZAT& zat, ContextVariable* node);

  // After any other change of the list.
  void forget() noexcept;

 private:
  struct Hash {
    std::size_t operator()(const char* name) const noexcept;
  };
  struct Same {
    bool operator()(const char* a, const char* b) const noexcept;
  };

  void build(const ZAT& zat);

  std::unordered_map<const char*, ContextVariable*, Hash, Same> first_;  // keys are the nodes' names
  ContextVariable* last_ = nullptr;
  bool built_ = false;
};

// A context variable made as zal::DataSet::set_context makes one (name and
// value checked), or as add_context does when checked is false (lengths
// alone), on a list of its own; release() once another list took it.
class MadeVariable {
 public:
  MadeVariable(const std::string& name, const std::string& value, bool checked) {
    if (checked) {
      made_.set_context(name, value);
    } else {
      made_.add_context(name.c_str(), value.c_str());
    }
  }
  ContextVariable* get() const noexcept { return made_.raw().context_list; }
  ContextVariable* release() noexcept { return std::exchange(made_.raw().context_list, nullptr); }

 private:
  zal::DataSet made_;
};

// One data set, owned. Python objects hold it as daveda._zal.Core; numpy
// columns keep it alive through their base.
class Core {
 public:
  zal::DataSet set;
  // Lookups and settings of context variables, under the GIL (or before the
  // Core is shared); a lookup may build it, so a const Core's too.
  mutable ContextIndex context;
  // Shared while a thread reads the record without the GIL (writing,
  // converting); edits of the context need it alone.
  mutable std::shared_mutex busy;

  const ZAT& zat() const { return set.raw(); }

  const AxisSpec& axis(int index) const {
    if (index < 0 || index >= set.dimensions() || set.raw().axis == nullptr)
      throw py::index_error("no axis " + std::to_string(index));
    return set.raw().axis[index];
  }

  std::unique_lock<std::shared_mutex> edit_lock() const {
    std::unique_lock<std::shared_mutex> lock(busy, std::try_to_lock);
    if (!lock.owns_lock()) throw std::runtime_error("the data set is being written or converted by another thread");
    return lock;
  }
};

// The calling thread's thread setting for the library's reads and writes
// (ZALSetThreads) while alive; -1 leaves it as it is.
class ThreadSetting {
 public:
  explicit ThreadSetting(int threads) : active_(threads >= 0) {
    if (active_) previous_ = ZALSetThreads(threads);
  }
  ~ThreadSetting() {
    if (active_) ZALSetThreads(previous_);
  }
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;

 private:
  bool active_;
  int previous_ = 0;
};

// ---- Chunks (chunks.cpp)

// A data set read in chunks from a path (ZALReadHeader, ZALReadChunk), gzip
// or not as a whole read finds it; each chunk read without the GIL. Faults
// are those of read_path: the same OSError, the same ZALError.
class ChunkSource {
 public:
  // From the start of the data, or from start (a daveda._records.ChunkStart
  // that starts() gave, read by field name), at most limit points (-1: to
  // the end of the data).
  ChunkSource(const std::string& path, int max_points, int threads, const py::object& start = py::none(),
              std::int64_t limit = -1);
  ~ChunkSource();
  ChunkSource(const ChunkSource&) = delete;
  ChunkSource& operator=(const ChunkSource&) = delete;

  // The axes and context as a data set of no points; the declared count.
  const Core& header() const noexcept { return *header_; }
  std::int32_t declared() const noexcept { return declared_; }
  // The next chunk as a Core, or None after the last; a fault is raised
  // again by every later call.
  py::object next();
  // The lines where points start (ZALIndexChunks), as daveda._records.ChunkStart
  // records; raised as a read's fault when the file cannot be indexed.
  py::list starts(std::int32_t points_apart, std::int64_t bytes_apart);
  // Whether bytes after compressed data were ignored (known after the last).
  bool trailing() const noexcept { return trailing_; }

 private:
  void release() noexcept;
  LibraryFailure finished(const zal::Error& refused);
  static py::object shown_of(const std::string& path);

  std::unique_ptr<Core> header_;
  std::string path_;
  std::FILE* file_ = nullptr;
  std::FILE* input_ = nullptr;  // the inflated stream over file_, or file_
  ZALChunkReader* reader_ = nullptr;
  int max_points_;
  int threads_;
  std::int32_t declared_ = 0;
  std::int64_t left_ = -1;  // the points still to give when limited, else -1
  bool trailing_ = false;
  std::optional<LibraryFailure> failed_;
};

// A data set written in chunks to a path (zal::ChunkWriter): the file is
// replaced only by a clean close(); a failure or abandon() leaves what stood
// there, and the writer then takes nothing more. With a first point (0 or
// more), a part of one: its data lines alone (zal::ChunkWriter::part), which
// join() of the whole's writer copies in.
class ChunkSink {
 public:
  ChunkSink(const std::string& path, const Core& header, std::int32_t points, const std::string& message, int threads,
            std::int32_t first = -1);
  void write(const Core& chunk);
  void join(const std::string& part, std::int32_t points);
  void close();
  void abandon();
  bool open() const noexcept { return writer_ != nullptr; }

 private:
  template <typename Step>
  void run(Step step);

  std::string path_;
  int threads_;
  std::unique_ptr<zal::ChunkWriter> writer_;
};

// ---- The calls of the module, by the file that defines them

// errors.cpp: names and text as the library judges them.
py::object check_name(const py::handle& name);
bool same_name(const py::handle& a, const py::handle& b);
py::str escape_controls(const py::handle& text);

// io.cpp: reading and writing.
py::tuple read_path(const py::bytes& path_bytes, const py::object& shown, int threads);
py::tuple read_buffer(const py::object& data, const py::object& shown, int threads);
void write_path(const Core& core, const py::bytes& path_bytes, const py::object& shown, const std::string& message,
                int threads);
void write_file(const Core& core, const py::object& file, const std::string& message, int threads);
int thread_setting();

// columns.cpp: axes and columns.
py::object axis_info(const Core& core, int index);
int axis_index(const Core& core, const py::handle& label);
py::object compare_axes(const Core& core, const Core& other);
py::array column(const py::object& self, int index);
py::array_t<float> centres(const Core& core, int index);
py::array_t<float> flatten(const Core& core);
int type_id(const py::handle& name);
py::object type_label(int id);
std::string modifier_label(bool periodic, bool uniform);

// building.cpp: data sets from columns.
py::tuple build(const py::list& columns, const py::list& context, bool round, const std::string& accept_hint,
                const std::string& scale_hint);
py::array_t<float> bin_centres(const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& ids,
                               float zero, float step);
std::string written_text(float value);
std::string exact_text(float value);
void set_column(Core& core, int index, const py::array& values, const std::string& accept_hint,
                const std::string& scale_hint);

// context.cpp: the context variables.
py::object context_value(const Core& core, const py::handle& name);
py::list context_items(const Core& core);
void set_context(Core& core, const py::handle& name, const py::handle& value);
bool delete_context(Core& core, const py::handle& name);

// pickling.cpp: copies and pickles.
std::unique_ptr<Core> layout(const Core& core);
std::unique_ptr<Core> copy_of(const Core& core);
py::object get_state(const py::object& self);
std::unique_ptr<Core> from_state(const py::handle& state);

}  // namespace zal_python
