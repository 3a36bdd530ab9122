// Message output: every "ZAL error: ..." line goes through here, and is kept
// as the calling thread's last error.
#pragma once

#include <cstddef>

#include "zal.h"

// Every message the library gives, with its kind: the kind first, then the
// text. A text is used through its name, so that the compiler checks each
// call's arguments against it.
//
// Some texts keep the wording of the format's history for compatibility with
// programs that match on them: "must greater than zero", "failed to allocated
// memory", the two spaces before "not supported", the space before the
// newline after "in line %d", and the number 64 where the limit is 63.

// Tokenizer
#define DAVEDA_MSG_END_OF_FILE ZAL_ERROR_SYNTAX, "ZAL error: unexpected end of file in line %d\n"
#define DAVEDA_MSG_READ_ERROR ZAL_ERROR_STREAM, "ZAL error: read error on the input stream in line %d: %s\n"
#define DAVEDA_MSG_UNEXPECTED_TOKEN ZAL_ERROR_SYNTAX, "ZAL error: found '%.*s' instead of '%s' in line %d \n"
// A NUL byte would cut its line short in readers that take lines as C
// strings: the line piece that holds one is refused whole.
#define DAVEDA_MSG_NUL_BYTE ZAL_ERROR_SYNTAX, "ZAL error: NUL byte in line %d\n"
#define DAVEDA_MSG_TOKENIZER_ALLOCATION ZAL_ERROR_MEMORY, "ZAL error: failed to allocate memory for the tokenizer\n"
#define DAVEDA_MSG_TOKEN_TOO_LONG \
  ZAL_ERROR_LIMIT, "ZAL error: token '%.32s...' in line %d is longer than %zu characters\n"

// Reader
#define DAVEDA_MSG_NO_INPUT_STREAM ZAL_ERROR_STREAM, "ZAL error: no input stream to read from\n"
#define DAVEDA_MSG_NO_RECORD_TO_READ ZAL_ERROR_RECORD, "ZAL error: no record to read into\n"
#define DAVEDA_MSG_GZIP_INPUT \
  ZAL_ERROR_SYNTAX, "ZAL error: the input is gzip-compressed; read it through ZALOpenInput\n"
#define DAVEDA_MSG_DIMENSIONS_NOT_POSITIVE \
  ZAL_ERROR_VALUE, "ZAL error: number in 'Dimensions=%d' in line %d must greater than zero\n"
#define DAVEDA_MSG_AXES_ALLOCATION ZAL_ERROR_MEMORY, "ZAL error: failed to allocate memory for %d axes\n"
#define DAVEDA_MSG_NAME_TOO_LONG ZAL_ERROR_LIMIT, "ZAL error: %s '%.*s' in line %d is longer than %zu characters.\n"
#define DAVEDA_MSG_UNKNOWN_TYPE ZAL_ERROR_SYNTAX, "ZAL error: Unknown data type '%s' in line %d.\n"
#define DAVEDA_MSG_UNKNOWN_MODIFIER ZAL_ERROR_SYNTAX, "ZAL error: Unknown type modifier '%s' in line %d.\n"
#define DAVEDA_MSG_MODIFIERS_INCOMPLETE \
  ZAL_ERROR_SYNTAX, "ZAL error: list of axis type modifiers in line %d is incomplete\n"
#define DAVEDA_MSG_ENUMERATED ZAL_ERROR_SYNTAX, "ZAL error: Enumerated data type is currently unsupported.\n"
#define DAVEDA_MSG_NONUNIFORM_READ \
  ZAL_ERROR_SYNTAX, "ZAL error: nonuniform quantized/sampled data type in line %d  not supported yet.\n"
#define DAVEDA_MSG_INVALID_RANGE ZAL_ERROR_GEOMETRY, "ZAL error: invalid range data in line %d.\n"
#define DAVEDA_MSG_INVALID_STEP ZAL_ERROR_GEOMETRY, "ZAL error: invalid step size in line %d.\n"
#define DAVEDA_MSG_INVALID_BOX ZAL_ERROR_GEOMETRY, "ZAL error: invalid bounding box data in line %d.\n"
#define DAVEDA_MSG_END_OR_CONTEXT \
  ZAL_ERROR_SYNTAX, "ZAL error: either 'End' or 'Context' expected in line %d instead of '%.*s'.\n"
#define DAVEDA_MSG_CONTEXT_ALLOCATION \
  ZAL_ERROR_MEMORY, "ZAL error: failed to allocated memory for context var '%.*s' in line %d.\n"
#define DAVEDA_MSG_RECORDS_NEGATIVE \
  ZAL_ERROR_VALUE, "ZAL error: number of data records in line %d cannot be less than 0.\n"
#define DAVEDA_MSG_COLUMN_ALLOCATION \
  ZAL_ERROR_MEMORY, "ZAL error: failed to allocate memory for coordinate %d of data records.\n"
#define DAVEDA_MSG_REAL_OUTSIDE_BOX \
  ZAL_ERROR_VALUE, "ZAL error: real data point %4.2f is outside bounding box in line %d.\n"
#define DAVEDA_MSG_INTEGER_OUTSIDE_BOX \
  ZAL_ERROR_VALUE, "ZAL error: integer data point %d is outside bounding box in line %d.\n"
#define DAVEDA_MSG_BIN_OUTSIDE_BOX ZAL_ERROR_VALUE, "ZAL error: bin id %d is outside bounding box in line %d.\n"

// Writer, and the record checks it shares
#define DAVEDA_MSG_NO_OUTPUT_STREAM ZAL_ERROR_STREAM, "ZAL error: no output stream to write to\n"
#define DAVEDA_MSG_NO_RECORD_TO_WRITE ZAL_ERROR_RECORD, "ZAL error: no record to write\n"
#define DAVEDA_MSG_WRITE_FAILED ZAL_ERROR_STREAM, "ZAL error: failed to write the data set to the output stream\n"
#define DAVEDA_MSG_NOT_CERTIFIED ZAL_ERROR_RECORD, "ZAL error: ZAT is not certified\n"
#define DAVEDA_MSG_NO_DIMENSIONS ZAL_ERROR_RECORD, "ZAL error: number of dimensions %d must be greater than zero\n"
#define DAVEDA_MSG_NEGATIVE_POINTS ZAL_ERROR_RECORD, "ZAL error: number of data records %d cannot be less than 0\n"
#define DAVEDA_MSG_NO_COLUMN ZAL_ERROR_RECORD, "ZAL error: ZAT doesn't have a coordinate array for axis %d\n"
#define DAVEDA_MSG_UNKNOWN_TYPE_ID ZAL_ERROR_RECORD, "ZAL error: axis %d has unknown data type %d\n"
#define DAVEDA_MSG_UNKNOWN_MODIFIER_BITS ZAL_ERROR_RECORD, "ZAL error: axis %d has unknown type modifier bits in %d\n"
#define DAVEDA_MSG_UNREADABLE_NAME ZAL_ERROR_RECORD, "ZAL error: %s of %s %d '%.*s' cannot be read back: %s\n"
#define DAVEDA_MSG_CONTEXT_NAME_END \
  ZAL_ERROR_RECORD, "ZAL error: name of context variable %d 'End' would close the context section\n"
#define DAVEDA_MSG_RECORD_RANGE_REAL ZAL_ERROR_RECORD, "ZAL error: axis %d has an invalid range [%s %s]\n"
#define DAVEDA_MSG_RECORD_RANGE_INT ZAL_ERROR_RECORD, "ZAL error: axis %d has an invalid range [%d %d]\n"
#define DAVEDA_MSG_RECORD_BOX_REAL \
  ZAL_ERROR_RECORD, "ZAL error: axis %d has a bounding box [%s %s] outside its range [%s %s]\n"
#define DAVEDA_MSG_RECORD_BOX_INT \
  ZAL_ERROR_RECORD, "ZAL error: axis %d has a bounding box [%d %d] outside its range [%d %d]\n"
#define DAVEDA_MSG_RECORD_VALUE_REAL \
  ZAL_ERROR_RECORD, "ZAL error: value %s of point %d on axis %d is outside its bounding box [%s %s]\n"
#define DAVEDA_MSG_RECORD_VALUE_INT \
  ZAL_ERROR_RECORD, "ZAL error: value %d of point %d on axis %d is outside its bounding box [%d %d]\n"
#define DAVEDA_MSG_RECORD_BIN_ORIGIN ZAL_ERROR_RECORD, "ZAL error: axis %d has an invalid bin origin %s\n"
#define DAVEDA_MSG_RECORD_STEP ZAL_ERROR_RECORD, "ZAL error: axis %d has an invalid step size %s\n"
// Also given by ZALFlattenPoint, which cannot convert such an axis.
// A record is not input, so this names the axis where the reader's names the line.
#define DAVEDA_MSG_NONUNIFORM_RECORD \
  ZAL_ERROR_RECORD, "ZAL error: nonuniform quantized/sampled data type on axis %d  not supported yet.\n"

// Compressed streams
#define DAVEDA_MSG_INPUT_UNREADABLE ZAL_ERROR_STREAM, "ZAL error: read error on the input stream: %s\n"
#define DAVEDA_MSG_STREAM_ALLOCATION ZAL_ERROR_MEMORY, "ZAL error: failed to allocate memory for a compressed stream\n"
// Why an inflating stream failed: kept as the last error without a message,
// and named by the read error that the reader then gives.
#define DAVEDA_REASON_COMPRESSED_EARLY_END ZAL_ERROR_STREAM, "compressed data ends early"
#define DAVEDA_REASON_COMPRESSED_CORRUPT ZAL_ERROR_STREAM, "compressed data is corrupt"
#define DAVEDA_REASON_COMPRESSED_MEMORY ZAL_ERROR_MEMORY, "compressed data cannot be read: out of memory"
// ZALFinishInput's message for such a failure: the reason, then ": " and
// zlib's detail when there is one. Its kind is the reason's.
#define DAVEDA_MSG_COMPRESSED_FAILURE "ZAL error: %s%s%s\n"

// Context variables
#define DAVEDA_MSG_CONTEXT_TOO_LONG ZAL_ERROR_LIMIT, "ZAL error: variable name or its value exceeds %d chars\n"

// Data sets read and written in chunks
#define DAVEDA_MSG_NO_CHUNK_READER ZAL_ERROR_RECORD, "ZAL error: no chunk reader to read from\n"
#define DAVEDA_MSG_CHUNK_READER_ALLOCATION ZAL_ERROR_MEMORY, "ZAL error: failed to allocate memory for a chunk reader\n"
#define DAVEDA_MSG_CHUNK_SIZE ZAL_ERROR_RECORD, "ZAL error: a chunk of %d points cannot be read: it takes 1 or more\n"
#define DAVEDA_MSG_CHUNK_AFTER_FAILURE \
  ZAL_ERROR_RECORD, "ZAL error: the data set cannot be read on: an earlier chunk failed\n"
#define DAVEDA_MSG_CHUNKS_CANNOT_SEEK \
  ZAL_ERROR_STREAM, "ZAL error: the input cannot seek: a data set is indexed or read from a start only in a file\n"
#define DAVEDA_MSG_CHUNK_INDEX_READ_ERROR \
  ZAL_ERROR_STREAM, "ZAL error: read error on the input stream while indexing it: %s\n"
#define DAVEDA_MSG_CHUNK_INDEX_ALLOCATION \
  ZAL_ERROR_MEMORY, "ZAL error: failed to allocate memory for an index of %d chunk starts\n"
#define DAVEDA_MSG_NO_CHUNK_INDEX ZAL_ERROR_RECORD, "ZAL error: no place for the chunk starts\n"
#define DAVEDA_MSG_CHUNK_INDEX_APART \
  ZAL_ERROR_RECORD,                  \
      "ZAL error: chunk starts %d points and %lld bytes apart cannot be listed: 1 point and 0 bytes or more\n"
#define DAVEDA_MSG_NO_CHUNK_START ZAL_ERROR_RECORD, "ZAL error: no chunk start to read from\n"
#define DAVEDA_MSG_CHUNK_START_POINT \
  ZAL_ERROR_RECORD, "ZAL error: a chunk cannot start at point %d: the header declared %d\n"
#define DAVEDA_MSG_CHUNK_START_OFFSET \
  ZAL_ERROR_RECORD, "ZAL error: no line of the data section starts at byte %lld of the input\n"
#define DAVEDA_MSG_NO_CHUNK_WRITER ZAL_ERROR_RECORD, "ZAL error: no chunk writer to write to\n"
#define DAVEDA_MSG_CHUNK_WRITER_ALLOCATION ZAL_ERROR_MEMORY, "ZAL error: failed to allocate memory for a chunk writer\n"
#define DAVEDA_MSG_NO_AXES ZAL_ERROR_RECORD, "ZAL error: ZAT has no axis array\n"
#define DAVEDA_MSG_CHUNK_DIMENSIONS ZAL_ERROR_RECORD, "ZAL error: the chunk has %d axes where the header has %d\n"
#define DAVEDA_MSG_CHUNK_AXIS_DIFFERS \
  ZAL_ERROR_RECORD, "ZAL error: axis %d of the chunk differs from the header's in its %s\n"
#define DAVEDA_MSG_CHUNK_TOO_MANY \
  ZAL_ERROR_RECORD, "ZAL error: a chunk of %d points after %d would pass the %d points the header declared\n"
#define DAVEDA_MSG_CHUNKS_SHORT \
  ZAL_ERROR_RECORD, "ZAL error: %d of the %d points the header declared were written: End Data is left out\n"
#define DAVEDA_MSG_CHUNK_WRITER_FAILED \
  ZAL_ERROR_RECORD, "ZAL error: the data set cannot be written on: an earlier chunk failed\n"
#define DAVEDA_MSG_CHUNKS_FAILED ZAL_ERROR_RECORD, "ZAL error: an earlier chunk failed: End Data is left out\n"
#define DAVEDA_MSG_PART_FIRST \
  ZAL_ERROR_RECORD, "ZAL error: a part of %d points from point %d does not fit a data set of 2147483647 points\n"
#define DAVEDA_MSG_NO_PART ZAL_ERROR_RECORD, "ZAL error: no part to join\n"
#define DAVEDA_MSG_PART_OF_PART ZAL_ERROR_RECORD, "ZAL error: parts are joined into a whole data set, not a part\n"
#define DAVEDA_MSG_PART_READ_ERROR ZAL_ERROR_STREAM, "ZAL error: read error on a part being joined: %s\n"

namespace daveda {

// Line for a message that names no input line.
inline constexpr int kNoLine = -1;

// Formats a message (numbers as in the POSIX locale), keeps it as the calling
// thread's last error of the given kind naming the given line, and hands it
// to the thread's handler, or writes it to the standard error stream.
void report(int kind, const char* format, int line, ...) __attribute__((format(printf, 2, 4)));

// No last error on the calling thread (and no stream failure, below).
void clear_last_error();

// text[0, length) with every control character written as \n, \t, \r or
// \xNN, into out (size bytes, NUL-terminated, cut where it is too small);
// returns the length of the whole escaped text.
std::size_t escape_control_characters(const char* text, std::size_t length, char* out, std::size_t size);

// A stream of the library's making failed for a reason errno cannot tell
// (its compressed data are corrupt, say): the reason ("compressed data ends
// early", or with detail appended after ": ") becomes the calling thread's last error, of
// the given kind and naming no line, without a message, so that a caller
// reading the stream itself learns why; and the next read error the
// tokenizer reports on this thread names it in place of errno's text.
void note_stream_failure(int kind, const char* reason, const char* detail = nullptr);

// The reason noted since the last error was last cleared or reported, or null.
const char* stream_failure();

}  // namespace daveda
