// Message output: every "ZAL error: ..." line goes through here.
#pragma once

namespace daveda {

// Formats a message (numbers as in the POSIX locale) and hands it to the
// thread's handler, or writes it to the standard error stream.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace daveda
