#include "messages.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "numbers.hpp"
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

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The message with every control character but its final newline written as
// an escape, so that it always takes one line.
void escape_controls(const char* text, char* out) {
  std::size_t length = std::strlen(text);
  std::size_t body = length > 0 && text[length - 1] == '\n' ? length - 1 : length;
  std::size_t n = escape_control_characters(text, body, out, kEscapedBufferSize);
  std::memcpy(out + n, text + body, length - body + 1);
}

bool has_inner_control(const char* text) {
  for (; *text != '\0'; ++text) {
    if (is_control(static_cast<unsigned char>(*text)) && !(text[0] == '\n' && text[1] == '\0')) return true;
  }
  return false;
}

// The calling thread's last error and the text it points to.
struct LastError {
  ZALError error{ZAL_ERROR_NONE, kNoLine, ""};
  char text[kEscapedBufferSize] = {};
};

LastError& last_error() {
  thread_local LastError last;
  return last;
}

// The reason a stream of the library's making last failed on this thread,
// while it has not been reported or cleared.
struct StreamFailure {
  bool noted = false;
  char reason[256] = {};
};

StreamFailure& stream_failure_slot() {
  thread_local StreamFailure failure;
  return failure;
}

// Keeps text as the last error, escaped as the handler would receive it.
void keep(int kind, int line, const char* text) {
  LastError& last = last_error();
  if (has_inner_control(text)) {
    escape_controls(text, last.text);
  } else {
    std::memcpy(last.text, text, std::strlen(text) + 1);
  }
  last.error = ZALError{kind, line, last.text};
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
  last_error().error = ZALError{ZAL_ERROR_NONE, kNoLine, ""};
  stream_failure_slot().noted = false;
}

void note_stream_failure(int kind, const char* reason, const char* detail) {
  StreamFailure& failure = stream_failure_slot();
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

const char* stream_failure() {
  const StreamFailure& failure = stream_failure_slot();
  return failure.noted ? failure.reason : nullptr;
}

void report(int kind, const char* format, int line, ...) {
  char text[kMessageBufferSize];
  {
    PosixNumbers posix;
    va_list args;
    va_start(args, line);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  // A stream's failure is told once, by the message that names it.
  stream_failure_slot().noted = false;
  // The last error keeps the text as the handler receives it.
  keep(kind, line, text);
  deliver(last_error().text);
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

extern "C" const ZALError* ZALLastError(void) { return &daveda::last_error().error; }

extern "C" ZALMessageHandler ZALGetMessageHandler(void** user) {
  if (user != nullptr) *user = daveda::message_handler.user;
  return daveda::message_handler.handler;
}
