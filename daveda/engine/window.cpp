#include "engine/window.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace daveda {

ReadAhead read_ahead_of(std::FILE* fp, bool final, off_t& start, long long& left) {
  start = 0;
  left = -1;
  // The end of the input is met already (the data section lies in the last
  // piece read): there is nothing to read ahead, and a seek would clear the
  // end-of-file that reading piece by piece leaves set.
  if (feof_unlocked(fp) != 0) return ReadAhead::None;
  int saved = errno;
  off_t position = ftello(fp);
  int fd = fileno(fp);
  ReadAhead mode = final ? ReadAhead::Final : ReadAhead::None;
  if (position >= 0) {
    struct stat st;
    if (fd < 0) {
      // A stream in memory or of the program's own making may tell where it
      // stands and yet not seek: only a seek there shows it can be put back.
      if (fseeko(fp, position, SEEK_SET) == 0) mode = ReadAhead::Seekable;
    } else if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
      mode = ReadAhead::Seekable;
      if (S_ISREG(st.st_mode)) left = st.st_size > position ? static_cast<long long>(st.st_size - position) : 0;
    }
    if (mode == ReadAhead::Seekable) start = position;
  }
  errno = saved;
  return mode;
}

std::size_t read_stream(std::FILE* fp, char* into, std::size_t size, bool& ended, int& error) {
  bool stale_error = ferror_unlocked(fp) != 0;
  errno = 0;
  std::size_t n = fread_unlocked(into, 1, size, fp);
  if (n < size) {
    ended = true;
    if (ferror_unlocked(fp) != 0 && (!stale_error || errno != 0)) error = errno != 0 ? errno : EIO;
  }
  return n;
}

StreamWindow::StreamWindow(TokenizerState& ts, std::FILE* fp, ReadAhead mode, off_t start, std::size_t capacity)
    : ts_(ts), fp_(fp), mode_(mode), offset_(start) {
  window_.data = map_bytes(capacity);
  if (window_.data == nullptr) return;
  window_.capacity = capacity;
  window_.refill = &StreamWindow::refill;
  window_.context = this;
  stale_error_ = ferror_unlocked(fp) != 0;
  attach_window(ts_, window_);
}

StreamWindow::~StreamWindow() {
  finish();
  unmap_bytes(window_.data, window_.capacity);
}

void StreamWindow::take_pending_first(std::unique_ptr<PendingBytes> pending, off_t offset_of_first, bool ended,
                                      int error) {
  pending_ended_ = ended;
  pending_error_ = error;
  pending_ = std::move(pending);
  offset_ = offset_of_first;
  window_.begin = window_.end = 0;
}

void StreamWindow::refill(PieceWindow& w, void* self) {
  auto* me = static_cast<StreamWindow*>(self);
  std::size_t held = w.end - w.begin;
  std::memmove(w.data, w.data + w.begin, held);
  me->offset_ += static_cast<off_t>(w.begin);
  w.begin = 0;
  w.end = held;
  while (me->pending_ != nullptr && w.end < w.capacity) {
    if (me->pending_size_ == 0 && !me->pending_->next(me->pending_bytes_, me->pending_size_)) {
      me->pending_.reset();
      if (me->pending_ended_) {
        w.ended = true;
        w.error = me->pending_error_;
      }
      break;
    }
    std::size_t take = me->pending_size_ < w.capacity - w.end ? me->pending_size_ : w.capacity - w.end;
    std::memcpy(w.data + w.end, me->pending_bytes_, take);
    w.end += take;
    me->pending_bytes_ += take;
    me->pending_size_ -= take;
  }
  if (me->pending_ == nullptr && w.end < w.capacity && !w.ended) {
    w.end += read_stream(me->fp_, w.data + w.end, w.capacity - w.end, w.ended, w.error);
  }
  // Behind the bytes held, a terminator for the scans (the slack past the
  // capacity is there for it).
  w.data[w.end] = '\0';
}

void StreamWindow::finish() {
  if (finished_ || window_.data == nullptr) return;
  finished_ = true;
  std::size_t taken = detach_window(ts_);
  pending_.reset();  // nothing more is taken
  if (mode_ != ReadAhead::Seekable) return;
  // The stream's flags as reading those pieces from it would have left them:
  // a failure met only by reading ahead is no failure of the read.
  if (window_.ended && window_.error != 0 && !window_.met_end && !stale_error_) clearerr_unlocked(fp_);
  if (fseeko(fp_, offset_ + static_cast<off_t>(taken), SEEK_SET) != 0) return;
  if (window_.met_end && window_.error == 0) {
    int c = getc_unlocked(fp_);  // the end of the input, met again
    if (c != EOF) ungetc(c, fp_);
  }
}

}  // namespace daveda
