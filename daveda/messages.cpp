#include "messages.hpp"

#include <cstdarg>
#include <cstdio>

#include "numbers.hpp"
#include "zal.h"

namespace daveda {
namespace {

struct HandlerSlot {
  ZALMessageHandler handler = nullptr;
  void* user = nullptr;
};

thread_local HandlerSlot message_handler;

// Large enough for the longest message: two tokens of 255 characters and text.
constexpr std::size_t kMessageBufferSize = 2048;

}  // namespace

void report(const char* format, ...) {
  char text[kMessageBufferSize];
  {
    PosixNumbers posix;
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  if (message_handler.handler != nullptr) {
    message_handler.handler(text, message_handler.user);
  } else {
    std::fputs(text, stderr);
  }
}

}  // namespace daveda

extern "C" ZALMessageHandler ZALSetMessageHandler(ZALMessageHandler handler, void* user) {
  ZALMessageHandler previous = daveda::message_handler.handler;
  daveda::message_handler.handler = handler;
  daveda::message_handler.user = handler != nullptr ? user : nullptr;
  return previous;
}

extern "C" ZALMessageHandler ZALGetMessageHandler(void** user) {
  if (user != nullptr) *user = daveda::message_handler.user;
  return daveda::message_handler.handler;
}
