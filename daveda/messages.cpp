#include "messages.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "per_thread.hpp"
#include "posix_locale.hpp"
#include "zal.h"

namespace daveda {
namespace {

struct HandlerSlot {
  ZALMessageHandler handler = nullptr;
  void* user = nullptr;
};

thread_local HandlerSlot message_handler;

// Large enough for the longest message (two tokens of 255 characters and
// text), and small enough to keep every call's stack use modest.
constexpr std::size_t kMessageBufferSize = 1024;
// Each byte of a message becomes at most four when escaped.
constexpr std::size_t kEscapedBufferSize = 4 * kMessageBufferSize;
// Room for the last error's text when the thread's buffer for it cannot be
// had: a longer message is cut there, its newline kept.
constexpr std::size_t kShortTextSize = 128;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The message into out (size bytes) with every control character but its
// final newline written as an escape, so that it always takes one line; cut
// where out is too small, the final newline kept.
void keep_text(const char* text, char* out, std::size_t size) {
  std::size_t length = std::strlen(text);
  std::size_t body = length > 0 && text[length - 1] == '\n' ? length - 1 : length;
  std::size_t room = size - (length - body);  // for the body and the terminator
  std::size_t n = escape_control_characters(text, body, out, room);
  if (n > room - 1) n = room - 1;
  std::memcpy(out + n, text + body, length - body + 1);
}

// The calling thread's last error, and the text it points to: in a buffer
// of the thread's, taken from the heap on its first failure (four kilobytes
// in thread-local storage would come out of every thread's stack), or, when
// that cannot be had, in the short room.
thread_local ZALError last_error{ZAL_ERROR_NONE, kNoLine, ""};
thread_local char short_text[kShortTextSize];

struct ErrorText {
  char text[kEscapedBufferSize];
};

// The reason a stream of the library's making last failed on this thread,
// while it has not been reported or cleared.
struct StreamFailure {
  bool noted = false;
  char reason[256] = {};
};

thread_local StreamFailure stream_failure_slot;

// Keeps text as the last error, escaped as the handler would receive it;
// returns the kept text.
const char* keep(int kind, int line, const char* text) {
  ErrorText* kept = PerThread<ErrorText>::get();
  char* out = kept != nullptr ? kept->text : short_text;
  keep_text(text, out, kept != nullptr ? sizeof kept->text : sizeof short_text);
  last_error = ZALError{kind, line, out};
  return out;
}

void deliver(const char* text) {
  if (message_handler.handler != nullptr) {
    message_handler.handler(text, message_handler.user);
  } else {
    std::fputs(text, stderr);
  }
}

}  // namespace

std::size_t escape_control_characters(const char* text, std::size_t length, char* out, std::size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < size) out[n] = c;
    ++n;
  };
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!is_control(c)) {
      put(static_cast<char>(c));
      continue;
    }
    put('\\');
    switch (c) {
      case '\n': put('n'); break;
      case '\t': put('t'); break;
      case '\r': put('r'); break;
      default:
        put('x');
        put(kHex[c >> 4]);
        put(kHex[c & 0xF]);
    }
  }
  if (size > 0) out[n < size ? n : size - 1] = '\0';
  return n;
}

void clear_last_error() {
  last_error = ZALError{ZAL_ERROR_NONE, kNoLine, ""};
  stream_failure_slot.noted = false;
}

void note_stream_failure(int kind, const char* reason, const char* detail) {
  StreamFailure& failure = stream_failure_slot;
  if (detail != nullptr && *detail != '\0') {
    std::snprintf(failure.reason, sizeof failure.reason, "%s: %s", reason, detail);
  } else {
    std::snprintf(failure.reason, sizeof failure.reason, "%s", reason);
  }
  failure.noted = true;
  char text[kMessageBufferSize];
  std::snprintf(text, sizeof text, "ZAL error: %s\n", failure.reason);
  keep(kind, kNoLine, text);
}

const char* stream_failure() { return stream_failure_slot.noted ? stream_failure_slot.reason : nullptr; }

void report(int kind, const char* format, int line, ...) {
  char text[kMessageBufferSize];
  {
    PosixNumbers posix;
    va_list args;
    va_start(args, line);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  // The last error keeps the text as the handler receives it.
  deliver(keep(kind, line, text));
}

}  // namespace daveda

extern "C" ZALMessageHandler ZALSetMessageHandler(ZALMessageHandler handler, void* user) {
  ZALMessageHandler previous = daveda::message_handler.handler;
  daveda::message_handler.handler = handler;
  daveda::message_handler.user = handler != nullptr ? user : nullptr;
  return previous;
}

extern "C" size_t ZALEscapeControls(const char* text, size_t length, char* out, size_t size) {
  if (text == nullptr) length = 0;
  if (out == nullptr) size = 0;
  return daveda::escape_control_characters(text, length, out, size);
}

extern "C" const ZALError* ZALLastError(void) { return &daveda::last_error; }

extern "C" ZALMessageHandler ZALGetMessageHandler(void** user) {
  if (user != nullptr) *user = daveda::message_handler.user;
  return daveda::message_handler.handler;
}
