// Sizes fixed by the file format and the public records.
#pragma once

#include <cstddef>

#include "zal.h"

namespace daveda {

// A line is read in pieces of at most this many bytes.
inline constexpr std::size_t kLinePieceLength = 255;
// A token holds at most this many characters (a caller's buffer holds one more).
inline constexpr std::size_t kMaxTokenLength = 255;
// Labels, class labels, context names and values live in 64-byte fields.
inline constexpr std::size_t kMaxLabelLength = 63;
// Every line the writer produces is at most this long, newline included.
inline constexpr std::size_t kMaxWrittenLine = 255;
// The longest modifier list, "(Periodic,Uniform)".
inline constexpr std::size_t kMaxModifierLabelLength = 18;

// The sizes the public header gives callers hold what the library puts in them.
static_assert(ZAL_LABEL_SIZE == kMaxLabelLength + 1);
static_assert(ZAL_TOKEN_SIZE == kMaxTokenLength + 1);
static_assert(ZAL_TOKEN_SIZE > kLinePieceLength);
static_assert(ZAL_MODIFIER_LABEL_SIZE > kMaxModifierLabelLength);

}  // namespace daveda
