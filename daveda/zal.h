/*
 * daveda: a set of points in a typed multi-dimensional space, and the ZAL
 * plain-text file format that carries it.
 *
 * This header is valid C99 and C++; the library is for POSIX systems.
 *
 * Ownership: the caller owns each ZAT record itself and every stream. A
 * record owns its axis array, each axis's coordinate array and every context
 * node; all come from the malloc family (a large column from posix_memalign,
 * so that it starts on a huge page), so that free and realloc take them, and
 * are released by ZALFree (or the three ZALFree... calls it makes). Arrays that ZALGetPoint and ZALFlattenPoint
 * allocate belong to the caller, who releases them with free.
 *
 * Results: 1 for success and 0 for failure, unless a call says otherwise.
 * A null pointer where a record, a stream, a string or an output belongs is
 * refused with the call's failure result (0, -1 or null; nothing happens in
 * the calls without a result); ZALRead and ZALWrite also give a message.
 *
 * Messages: a failure is reported by one "ZAL error: ..." line, written to
 * the standard error stream unless the calling thread has a message handler
 * (ZALSetMessageHandler), and kept as the thread's last error
 * (ZALLastError). A message always takes one line: control characters in a
 * quoted label or token are written as \n, \t, \r or \xNN.
 *
 * Threads: the tokenizer's state, the message handler and the last error are
 * kept per thread, so threads may read and write different records and
 * streams at once. One record or stream must not be used by two threads at
 * the same time. A thread's tokenizer state (some 5 KiB) and the buffer of
 * its last error (4 KiB) come from the heap on the thread's first read and
 * first failure, and are released when it ends: the library keeps less than
 * 200 bytes in thread-local storage, which the C library takes out of every
 * thread's stack, so that every call runs on a thread of a 16 KiB stack.
 *
 * Numbers are read and written as in the POSIX locale, whatever locale the
 * application has set.
 */
#ifndef DAVEDA_ZAL_H
#define DAVEDA_ZAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* The version, here alone: the build, the tool and the Python package take it from these lines. */
#define DAVEDA_VERSION_MAJOR 1
#define DAVEDA_VERSION_MINOR 0
#define DAVEDA_VERSION_PATCH 0
#define DAVEDA_TEXT_OF_(x) #x
#define DAVEDA_TEXT_OF(x) DAVEDA_TEXT_OF_(x)
#define DAVEDA_VERSION_STRING \
  DAVEDA_TEXT_OF(DAVEDA_VERSION_MAJOR) "." DAVEDA_TEXT_OF(DAVEDA_VERSION_MINOR) "." DAVEDA_TEXT_OF(DAVEDA_VERSION_PATCH)

/* A shared build exports only the calls declared here. */
#if defined(DAVEDA_SHARED)
#define DAVEDA_API __attribute__((visibility("default")))
#else
#define DAVEDA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Lengths of the fixed text fields, and of one token. */
#define ZAL_LABEL_SIZE 64           /* labels, class labels, context names and values: 63 characters */
#define ZAL_TOKEN_SIZE 256          /* buffer for one token: 255 characters and the NUL */
#define ZAL_MODIFIER_LABEL_SIZE 256 /* buffer for ZALAxisTypeModifierLabel (19 bytes are used at most) */

/* Value types (axis_type). */
enum ZALAxisTypeId {
  ZAL_INTEGER = 1,
  ZAL_REAL = 2,
  ZAL_ENUMERATED = 3, /* refused by the reader, written with a placeholder */
  ZAL_QUANTIZED = 4,  /* bin ids; needs ZAL_UNIFORM */
  ZAL_SAMPLED = 5     /* bin ids; needs ZAL_UNIFORM */
};

/* Type modifier bits (axis_type_modifiers). */
enum ZALAxisTypeModifierBit { ZAL_PERIODIC = 1, ZAL_UNIFORM = 2 };

/* Ranges and bounding boxes: [min max] is the declared range, [BBmin BBmax]
 * the box within which the values lie. The member in use is chosen by the
 * axis type: _ints for Integer, _reals for Real, _bins for Quantized and
 * Sampled (bin ids, bin b centred at zero_val + b * step_size). */
typedef struct {
  int32_t min, max, BBmin, BBmax;
} MinMaxInt;
typedef struct {
  float min, max, BBmin, BBmax;
} MinMaxReal;
typedef struct {
  int32_t min, max;
  float zero_val, step_size;
  int32_t BBmin, BBmax;
} UniformBins;
typedef union {
  MinMaxInt _ints;
  MinMaxReal _reals;
  UniformBins _bins;
} AxisRange;
typedef union {
  float real;
  int32_t integer;
} Coordinate;

/* One axis: its names, type, range and box, and its values (coordinate[p]
 * is point p: .real on a Real axis, .integer otherwise). range_min,
 * range_max and voronoi_r are derived by the reader: the axis's continuous
 * extent and half the distance between neighbouring values. */
typedef struct AxisSpec {
  char axis_label[ZAL_LABEL_SIZE];
  char axis_class_label[ZAL_LABEL_SIZE];
  int32_t axis_type;
  int32_t axis_type_modifiers;
  AxisRange range;
  float range_min, range_max, voronoi_r;
  Coordinate *coordinate;
} AxisSpec;

/* One context variable, a node of a singly linked list in file order. */
typedef struct ContextVariable {
  char var[ZAL_LABEL_SIZE];
  char val[ZAL_LABEL_SIZE];
  struct ContextVariable *next;
} ContextVariable;

/* One data set. axis holds num_of_dimensions axes, each with a column of
 * num_of_points values; certified is 1 once the set is complete and may be
 * written (the reader sets it; a program that builds a set sets it itself). */
typedef struct {
  int16_t certified;
  float format_version;
  int32_t num_of_dimensions;
  int32_t num_of_points;
  AxisSpec *axis;
  ContextVariable *context_list;
} ZAT;

/* ---- Records */

/* Resets a record to hold nothing: counts 0, no arrays, not certified
 * (format_version is left as it was). Releases nothing: call ZALFree first on
 * a record that holds blocks. The result carries no information (0 only for a
 * null record). */
DAVEDA_API int ZALInit(ZAT *zat);
/* Gives the record dims axis records, zeroed (empty labels, no type), each
 * with a column of points values, not initialised; not certified, version
 * 1.0. The record must be empty. On failure everything is released, the
 * counts stay as requested, and the result is 0 without a message. */
DAVEDA_API int ZALAlloc(int dims, int points, ZAT *zat);
/* Releases everything the record owns (context, columns, axes); the counts,
 * version and certified are left as they were. Safe to repeat. */
DAVEDA_API void ZALFree(ZAT *zat);
/* Release the context list, the columns (walking num_of_dimensions axes) or
 * the axis array alone, setting the pointers to null. */
DAVEDA_API void ZALFreeContext(ZAT *zat);
DAVEDA_API void ZALFreeCoordinates(ZAT *zat);
DAVEDA_API void ZALFreeAxes(ZAT *zat);

/* ---- Tokenizer
 * These work on the calling thread's tokenizer state: a line piece of at most
 * 255 bytes, a line counter, the comment character and the single tokens.
 * Each ZALRead resets the counter and the piece and sets the comment
 * character '#' and the single tokens "[],=():" on that thread. */

/* Sets the comment character (0 for none). A piece is filtered as it is
 * read, so a change applies from the next piece on. Needs no memory. */
DAVEDA_API void SetCommentChar(int c);
/* Sets the characters that are tokens by themselves: 1, or 0 when the string
 * is longer than 255 characters or holds whitespace, or when the thread's
 * tokenizer state cannot be allocated (nothing changes then). */
DAVEDA_API int SetSingleTokens(const char *tokens);
/* Cuts *line at the comment character (after leading whitespace); the
 * position is not moved. */
DAVEDA_API void FilterLine(char **line);
/* The next token of the current piece into token (ZAL_TOKEN_SIZE bytes):
 * 1, or 0 when the piece holds no more (token is then left unchanged). */
DAVEDA_API int ExtractNextToken(char *token);
/* The next token from the stream into token (ZAL_TOKEN_SIZE bytes), reading
 * new pieces as needed: 1, or 0 with a message at the end of the input, on a
 * read error, for a word over 255 characters, or for a piece that holds a NUL
 * byte (refused whole, before any of its tokens; the next call goes on after
 * it), or when the thread's tokenizer state cannot be allocated. */
DAVEDA_API int NextToken(FILE *fp, char *token);
/* Takes the next token: 1 when it equals expected_token in any letter case,
 * else 0 with a message. */
DAVEDA_API int NextTokenIs(FILE *fp, const char *expected_token);

/* ---- Vocabulary (read-only tables; names match in any letter case) */

/* The type id of a type name (ZAL_INTEGER ...), or 0 when there is none. */
DAVEDA_API int ZALAxisType(const char *name);
/* The name of a type id, inside the table (not to be freed), or null. */
DAVEDA_API const char *ZALAxisTypeLabel(int id);
/* The modifier bit of a modifier name, or 0 when there is none. */
DAVEDA_API int ZALAxisTypeModifier(const char *name);
/* Renders a modifier bit set as "(Periodic,Uniform)", "(Uniform)", ... into
 * buffer (ZAL_MODIFIER_LABEL_SIZE bytes); "" for a set without known bits. */
DAVEDA_API void ZALAxisTypeModifierLabel(int bits, char *buffer);

/* ---- File */

/* Reads one data set from fp into zat and certifies it: 1, or 0 with one
 * message naming the line (pieces of 255 bytes count as lines).
 * - The record must be empty (fresh from ZALInit or emptied by ZALFree):
 *   what it holds is not released, and a record never reset holds garbage
 *   that cannot be told from blocks.
 * - The stream is neither opened, rewound nor closed; the read stops after
 *   the line piece that holds the closing "End Data".
 * - After a failure the record holds no blocks and is not certified; the
 *   counts read so far stay. A stream that fails is a read error, never the
 *   end of the input. A NUL byte in a line piece read refuses the file.
 * - Memory follows the input: the axis array and the columns grow as their
 *   contents arrive, so a declared count takes no memory the data do not
 *   fill.
 * - Resets the calling thread's tokenizer and clears its last error. On the
 *   thread's first read, a failure to allocate its tokenizer state is a
 *   memory error, with nothing read.
 * - gzip-compressed input is refused with a message saying so: read it
 *   through ZALOpenInput. */
DAVEDA_API int ZALRead(FILE *fp, ZAT *zat);
/* As ZALRead, for a stream the caller reads nothing more from (the zal tool's
 * standard input, say): the read may take input past the line that holds
 * "End Data" where the stream cannot be put back (a pipe, a terminal), so
 * that such a stream too is tokenized in place and parsed with the threads
 * ZALSetThreads allows. Where the stream then stands is unspecified, and the
 * read may wait for input past the data set. On a stream that can seek, it is
 * ZALRead. */
DAVEDA_API int ZALReadLast(FILE *fp, ZAT *zat);
/* How many threads a ZALRead, ZALReadLast or ZALWrite started from the calling
 * thread may use, that thread included: 1 for none beside it, 0 (the
 * default) for automatic: a thread for every MiB of the data section, up to
 * the machine's cores, and only for a data section large enough to pay (a
 * few MiB). An n above ZAL_MAX_THREADS
 * sets ZAL_MAX_THREADS, as does a larger DAVEDA_THREADS: the environment
 * variable, read once, gives every thread's starting setting in place of 0.
 * Returns the previous setting; a negative n changes nothing, so that
 * ZALSetThreads(-1) tells the setting. At most n threads work at once (a
 * threaded read of a regular file starts up to n and the calling thread waits
 * for them), and never more than there are blocks to share out: of a quarter
 * of a MiB of input for a read, of points for a write. The results, messages, line
 * numbers, records, last errors, written bytes and stream positions are the
 * same whatever the setting. A read uses threads only where it may read
 * ahead: on a stream that can seek back (a file), or with ZALReadLast. */
#define ZAL_MAX_THREADS 1024
DAVEDA_API int ZALSetThreads(int n);
/* Writes a certified record to fp in the canonical layout, msg in its header
 * comment (null for none; a long or multi-line msg becomes several comment
 * lines), then flushes fp (which stays open): 1, or 0 with a message.
 * The whole record is checked before a byte is written, and one that would
 * not read back as itself is refused (see docs/format.md). A failure of the
 * stream during this call is reported; an error flag it carried in is not.
 * Changes nothing in the record. Clears the calling thread's last error. */
DAVEDA_API int ZALWrite(FILE *fp, const ZAT *zat, const char *msg);
/* ZALWrite's checks without the writing: 1 when the record would be written,
 * else 0 with the message ZALWrite would give. Clears the last error first. */
DAVEDA_API int ZALCheck(const ZAT *zat);
/* Why a label, class label, context name or value would not read back as
 * itself (empty, over 63 characters, whitespace, '#', or a single-token
 * character beside others), as a short text; null when it would. */
DAVEDA_API const char *ZALCheckName(const char *name);
/* A Real value as the writer writes it, printf's "%6.4f" in the POSIX locale
 * whatever the locale (so "   nan" and "   inf" are padded to six
 * characters), into buffer (at least ZAL_NUMBER_SIZE bytes, NUL-terminated);
 * returns its length. */
#define ZAL_NUMBER_SIZE 64
DAVEDA_API int ZALFormatReal(float value, char *buffer);

/* ---- Data sets in chunks, for files larger than memory
 *
 * Reading: ZALReadHeader takes the layout, then each ZALReadChunk the next
 * points, at most max_points of them, into a record of their own, until the
 * declared count is reached:
 *
 *   ZAT header, chunk;
 *   ZALInit(&header);
 *   ZALInit(&chunk);
 *   ZALChunkReader *reader = ZALReadHeader(fp, &header);
 *   int n;
 *   while (reader && (n = ZALReadChunk(reader, 100000, &chunk)) > 0) {
 *     ... chunk.num_of_points points, chunk.axis[a].coordinate[p] ...
 *     ZALFree(&chunk);
 *   }
 *   ZALCloseChunks(reader);   (n is -1 after a fault, with its message)
 *   ZALFree(&header);
 *
 * A data set read in chunks is read as ZALRead reads it: the same checks,
 * the same values, and for a faulty input the same message, line number and
 * last error (a fault in a later chunk is found when that chunk is read, and
 * the earlier chunks were given by then). Between the calls the stream
 * stands after the last line piece taken, where ZALRead would have left it
 * had the data set ended there, and after the last chunk where ZALRead leaves
 * it; the caller must not read, move or close it before ZALCloseChunks.
 *
 * Each reader has a tokenizer of its own, which goes on from call to call:
 * the calling thread's tokenizer is neither used nor changed, so anything
 * may be read or written on that thread between two chunks, several readers
 * may take turns, and a reader may move from thread to thread between calls
 * (one thread at a time). Messages and the last error are those of the
 * thread making the call. A chunk is parsed with the threads that
 * ZALSetThreads allows the calling thread, where its share of the file is
 * large enough to pay, with the same results whatever the setting. A stream
 * that cannot seek back (a pipe) is read piece by piece, as ZALRead reads
 * it. */
typedef struct ZALChunkReader ZALChunkReader;
/* Reads the layout of a data set from fp into header, from "ZAL" through
 * "Data (N Records)": the version, the axes without columns, the context,
 * num_of_dimensions and the declared count N in num_of_points; header is not
 * certified. The header record must be empty, as for ZALRead, and is the
 * caller's: the reader keeps its own copy of the axes. Returns a reader to
 * release with ZALCloseChunks, or null with ZALRead's message for the fault
 * (the header record then holds no blocks; the counts read so far stay).
 * Clears the calling thread's last error. */
DAVEDA_API ZALChunkReader *ZALReadHeader(FILE *fp, ZAT *header);
/* Reads the next points, at most max_points (1 or more), into chunk, which
 * must be empty: it gets a copy of the header's axes (boxes, types and
 * labels as read; no context) with columns of the points read,
 * num_of_points their number, and is certified, so that it may be written,
 * queried and released like any record. The chunk that reaches the declared
 * count is given only once "End Data" after it is checked. Returns the
 * points read; 0 once every declared point was read and "End Data" checked
 * (the chunk then holds nothing; every later call gives 0 again); -1 on a
 * fault, with its message (the chunk then holds no blocks and is not
 * certified; every later call gives -1 again, with a message that says so).
 * A null argument or a max_points below 1 is refused with -1 and a message,
 * the reader unchanged. Clears the calling thread's last error. */
DAVEDA_API int ZALReadChunk(ZALChunkReader *reader, int max_points, ZAT *chunk);
/* Releases the reader (null is ignored), at any point of the data set. The
 * stream stays open where the last call left it. */
DAVEDA_API void ZALCloseChunks(ZALChunkReader *reader);

/* Reading a part of a data set, for one share of a large file among many
 * workers: a first pass finds where points start, and each worker opens its
 * own reader, moves it to the start of its share and reads the points of its
 * share from there, none before them.
 *
 *   ZALChunkStart *starts = NULL;
 *   int32_t count = 0;
 *   ZALChunkReader *reader = ZALReadHeader(fp, &header);
 *   if (reader && ZALIndexChunks(reader, 1, 256 << 20, &starts, &count)) {
 *     ... share s: points starts[s].point to starts[s + 1].point (the
 *     declared count for the last), in any process that opens the file:
 *     ZALSeekChunks(reader, &starts[s]), then ZALReadChunk as above for
 *     that many points ...
 *   }
 *   free(starts);
 *
 * Values are whitespace-separated words, a fixed count per point, and may be
 * spread over lines in any way, so a byte offset alone does not tell which
 * value a token is: a start is a line the index saw begin at a point's first
 * value, with the point's index and the line number a whole read counts
 * there, so that a read from it makes every check of ZALRead on the points
 * it reads and, for a fault among them, gives ZALRead's message, line number
 * and last error; the chunk that reaches the declared count checks "End
 * Data", and a declared count the data do not reach is told as ZALRead
 * tells it. A read from a start sees nothing before it: a fault there is
 * found by the read of the share it lies in. */
typedef struct {
  int64_t offset; /* the stream position where the line starts */
  int32_t line;   /* the lines before it, as messages count them (255-byte pieces) */
  int32_t point;  /* the first value read from there on is point's first */
} ZALChunkStart;
/* Scans the data section once, from where the header ended to the end of
 * its values, and lists the lines where points start: the first a point 0
 * that starts a line of its own (as in every file ZALWrite writes; a reader
 * fresh from ZALReadHeader stands at point 0 in any case), then each next
 * one at least points_apart points (1 or more) and bytes_apart bytes (0 or
 * more) after the one before, at the first line that starts a point from
 * there. A line that begins inside a point is never listed, so the starts
 * of a file whose points do not begin lines lie further apart. The scan
 * counts tokens with the tokenizer's rules (comments, the single tokens,
 * lines longer than 255 bytes) and the vector scans, at the speed of memory
 * for lines of plain values; it stops at the declared count, at "End", and
 * at a NUL byte (where a read fails). On success *starts is a block from
 * malloc of *count starts in file order (for the caller to free; null when
 * there are none) and 1 is returned; else 0 with a message: a stream that
 * cannot seek (a pipe, a compressed stream), a read error, no memory, an
 * argument out of range. The reader may have read chunks already: the
 * stream is put back where the reader left it. Clears the calling thread's
 * last error. */
DAVEDA_API int ZALIndexChunks(ZALChunkReader *reader, int32_t points_apart, int64_t bytes_apart, ZALChunkStart **starts,
                              int32_t *count);
/* Moves the reader to a start that ZALIndexChunks gave for the same bytes
 * (by any reader of them: a start may be sent to another process), so that
 * the next ZALReadChunk reads from start->point on; a reader that failed or
 * ended reads again from there. 1, or 0 with a message and the reader
 * unchanged for a start whose point is not below the declared count or whose
 * offset is not the start of a line of the data section, or a stream that
 * cannot seek. Clears the calling thread's last error. */
DAVEDA_API int ZALSeekChunks(ZALChunkReader *reader, const ZALChunkStart *start);

/* Writing: a header with the declared count, the points in chunks, then the
 * end. A data set written so is, byte for byte, the file ZALWrite writes for
 * a record of all its points, for every size of chunks; each call uses the
 * threads ZALSetThreads allows, as ZALWrite does. After any failure the
 * writer takes no more chunks, and ZALWriteEnd fails and leaves out "End
 * Data" and the trailer, so that what was written never reads as a valid
 * data set. The stream is the caller's, open, and not to be written to by
 * anything else until ZALWriteEnd; a failure of the stream is reported by the
 * call during which it shows, at the latest by ZALWriteEnd, which flushes. */
typedef struct ZALChunkWriter ZALChunkWriter;
/* Checks the header's axes and context as ZALWrite checks a record's (the
 * header need not be certified, and its axes need no columns; its
 * num_of_points is not looked at), then writes everything up to and
 * including "Data (points Records)". Returns a writer, which keeps its own
 * copy of the axes, or null with a message (nothing written when the
 * header is refused). Clears the calling thread's last error. */
DAVEDA_API ZALChunkWriter *ZALWriteHeader(FILE *fp, const ZAT *header, const char *msg, int32_t points);
/* Writes chunk's points: 1, or 0 with a message and nothing of the chunk
 * written. The chunk must be certified, have the header's axes in order
 * (label, class label, type, modifiers, and on binned axes bin origin and
 * step size; ranges and boxes may differ), values inside the header's boxes
 * as ZALWrite judges them (messages name a point by its index in the whole
 * data set), and no more points than the header declared are left. Changes
 * nothing in the record. Clears the calling thread's last error. */
DAVEDA_API int ZALWriteChunk(ZALChunkWriter *writer, const ZAT *chunk);
/* Writes "End Data" and the trailer and flushes the stream: 1, or 0 with a
 * message when fewer points than declared were written or a call before
 * failed (the end then left out) or the stream failed. Releases the writer
 * in every case; the stream stays open. Clears the calling thread's last
 * error. */
DAVEDA_API int ZALWriteEnd(ZALChunkWriter *writer);
/* Releases the writer without writing the end (null is ignored), for a data
 * set given up on: what was written stays in the stream, cut short. */
DAVEDA_API void ZALAbandonChunks(ZALChunkWriter *writer);

/* Writing one data set from many workers: each writes the points of its
 * share to a part of its own (a stream of its own: a file, a process), and
 * one writer joins the parts, in order, after the header:
 *
 *   ZALChunkWriter *part = ZALWritePart(part_fp, &header, first, points);
 *   ... ZALWriteChunk(part, &chunk) for the share's points ...
 *   ZALWriteEnd(part);                     (flushes; no end is written)
 *
 *   ZALChunkWriter *whole = ZALWriteHeader(fp, &header, msg, total);
 *   ... ZALJoinPart(whole, part_fp, points) for each part, in order ...
 *   ZALWriteEnd(whole);
 *
 * The header is the whole data set's (its boxes hold every part's values)
 * and the same for every part; the bytes are then those ZALWriteChunk writes
 * for the same points, and the whole is the file ZALWrite writes for a record
 * of all of them. */
/* A chunk writer of the data lines alone of points first to first + points
 * - 1 of a data set with this header: its header is checked as by
 * ZALWriteHeader and nothing of it is written, chunks are taken as by
 * ZALWriteChunk (messages name a point by its index in the whole data set),
 * and ZALWriteEnd flushes the stream and checks that all the points came,
 * writing no end. Null with a message (a first point below 0, or a part that
 * would end past the largest count). Clears the calling thread's last
 * error. */
DAVEDA_API ZALChunkWriter *ZALWritePart(FILE *fp, const ZAT *header, int32_t first, int32_t points);
/* Copies what is left of part (from where it stands to its end) after the
 * points written so far, counted as the next points of the data set: a part
 * that ZALWritePart wrote with the same header, read back from its start.
 * The bytes are copied as they are, not read as values. 1, or 0 with a
 * message (a writer that is itself a part, more points than are left of the
 * declared count, a read error on the part, a failed write), after which the
 * writer takes no more, as after a refused chunk. Clears the calling
 * thread's last error. */
DAVEDA_API int ZALJoinPart(ZALChunkWriter *writer, FILE *part, int32_t points);

/* ---- The format's rules, for programs that build, show or join data sets
 * The reader and the writer follow these same definitions, and so do the C++
 * layer, the zal tool and the Python package. */

/* Sets range_min, range_max and voronoi_r from the axis's type and range, as
 * the reader derives them: on Integer axes min, max and 0.5; on Real axes
 * min, max and 0; on Quantized and Sampled axes the outer edges of bins min
 * and max, zero_val + (min - 0.5) * step_size and zero_val + (max + 0.5) *
 * step_size, and step_size / 2 (each formed in double, rounded once to
 * float). 1, or 0 with nothing changed for a type without a range. */
DAVEDA_API int ZALSetExtent(AxisSpec *axis);
/* The centre of bin bin of a Quantized or Sampled axis, as ZALFlattenPoint
 * gives it: zero_val + bin * step_size, formed in double, rounded once to
 * float. */
DAVEDA_API float ZALBinCentre(const AxisSpec *axis, int32_t bin);
/* Sets the axis's bounding box to the least and the greatest of its first
 * points values (not-a-number left out; bin ids on binned axes): 1, or 0
 * when the column holds no number, the box then left as it was. */
DAVEDA_API int ZALFitBox(AxisSpec *axis, int32_t points);

/* Why the values of two axes cannot be joined as those of one axis: the
 * first of label, class label, type, modifiers, and on binned axes bin
 * origin and step size, in which they differ (names compared exactly), or
 * ZAL_AXES_AGREE. Ranges and boxes may differ. */
enum ZALAxesDifference {
  ZAL_AXES_AGREE = 0,
  ZAL_AXES_LABEL,
  ZAL_AXES_CLASS,
  ZAL_AXES_TYPE,
  ZAL_AXES_MODIFIERS,
  ZAL_AXES_ORIGIN,
  ZAL_AXES_STEP
};
DAVEDA_API int ZALCompareAxes(const AxisSpec *a, const AxisSpec *b);

/* What holding a value on a Real axis (a float) and writing it (four
 * decimals) does to it. */
enum ZALRealFate {
  ZAL_REAL_KEPT = 0, /* it reads back as given to four decimals and to four significant digits */
  ZAL_REAL_ROUNDED,  /* it would move by more: by over half a unit in its fourth decimal or its
                        fourth significant digit (3.2e-6 becomes 0.0000, 0.000149 becomes 0.0001) */
  ZAL_REAL_ZEROED,   /* a value that is not zero would be written as zero */
  ZAL_REAL_INFINITE, /* an infinity */
  ZAL_REAL_TOO_LARGE /* finite, but beyond the largest float (about 3.4e38) */
};
/* The fate of value (a not-a-number is kept); the float it is held as goes
 * to *held and how far its written form lies from value to *change, where
 * they are not null. Programs that import or build data sets refuse what is
 * not kept, or accept ZAL_REAL_ROUNDED when asked to round. */
DAVEDA_API int ZALRealFate(double value, float *held, double *change);
/* A float as the shortest text that reads back as it: the writer's four
 * decimals without padding where those read back as the same float
 * ("0.5000"), else the shortest decimal that does ("1.2e-05"); "nan", "inf"
 * or "-inf". Into buffer (ZAL_NUMBER_SIZE bytes); returns its length. */
DAVEDA_API int ZALFormatExact(float value, char *buffer);

/* 1 when the two names are equal but for the case of ASCII letters, the way
 * keywords, labels and context names are compared; else 0. */
DAVEDA_API int ZALSameName(const char *a, const char *b);

/* ---- Compressed streams (gzip)
 * Streams of the library's making over a caller's stream (fopencookie), for
 * ZALRead, ZALWrite or any other stdio use: one inflates what fp holds, the
 * other deflates what is written to it. Each is closed with fclose before fp,
 * which that leaves open. Like fp, such a stream is used by one thread at a
 * time. Every call here clears the calling thread's last error.
 *
 *   FILE *in = ZALOpenInput(fp, NULL);
 *   int ok = 0, trailing = 0;
 *   if (in != NULL) {
 *     ok = ZALReadLast(in, &zat);
 *     if (ok && !ZALFinishInput(in, &trailing)) {
 *       ZALFree(&zat);  (damaged: what was read is not the data)
 *       ok = 0;
 *     }
 *     if (in != fp) fclose(in);
 *   } */

/* A stream that reads what fp holds from where it stands: inflated when it
 * begins with gzip's magic bytes (1f 8b; members one after another read as
 * one, and bytes after them that begin no member dropped: ZALFinishInput),
 * as it is otherwise. *compressed (when not null) is set to 1 or 0.
 * - Where fp is not compressed and can be put back where it started (a
 *   regular file, a stream in memory), fp itself is returned, standing where
 *   it stood, so that plain files keep every fast path of ZALRead. Otherwise
 *   the result is a new stream over fp, to be read instead of fp and closed
 *   with fclose before it (fp stays open); bytes it took from fp beyond
 *   those read from it are lost with it.
 * - Looking at the first bytes of a pipe or terminal waits for them.
 * - Null with a message when fp is null (kind ZAL_ERROR_STREAM), cannot be
 *   read (ZAL_ERROR_STREAM; errno then tells why) or memory runs out
 *   (ZAL_ERROR_MEMORY).
 * - A read of the new stream fails when the compressed data are corrupt or
 *   end early, or memory to inflate them runs out: errno is then EIO and the
 *   calling thread's last error says why ("ZAL error: compressed data ends
 *   early"; kind ZAL_ERROR_STREAM, or ZAL_ERROR_MEMORY; line -1), without a
 *   message; and ZALRead names that reason in its read error: "ZAL error:
 *   read error on the input stream in line 12: compressed data ends early".
 *   A failure of fp itself comes with fp's errno. After a failure, every
 *   later read fails again the same way. */
DAVEDA_API FILE *ZALOpenInput(FILE *fp, int *compressed);
/* Reads a stream from ZALOpenInput on to the end of its compressed data,
 * every member, and drops what they inflate to: 1 when they are whole (each
 * member's CRC-32 and length match what it inflated to), else 0 with a
 * message of the read's reason and line -1, errno EIO: "ZAL error:
 * compressed data is corrupt: incorrect data check", "... ends early" (kind
 * ZAL_ERROR_STREAM), "... cannot be read: out of memory" (ZAL_ERROR_MEMORY);
 * or, for a failure of fp itself, "ZAL error: read error on the input
 * stream: REASON" with fp's errno. A read that failed before gives the same.
 * - ZALRead and ZALReadLast stop at "End Data", and a member's checks come
 *   at its end, so until this call a damaged member may have read as other
 *   values: call it after the read and before using what was read.
 * - Bytes after a complete member that begin no other (zero padding, or
 *   anything not starting with 1f 8b) are ignored, as common decompressors
 *   ignore them, and read to the end of fp: *trailing (when not null) is
 *   set to 1 when there were any, else 0. Telling the user is the caller's.
 *   Bytes that do begin with 1f 8b are a member, checked as the others.
 * - On any other stream (fp itself as ZALOpenInput handed it back, or plain
 *   input it read through a stream of its own) it reads nothing and returns
 *   1, *trailing 0: it may be called on whatever ZALOpenInput returned.
 * - Null: 0 with a message (ZAL_ERROR_STREAM).
 * The stream is left at its end, still to be closed with fclose. Clears the
 * calling thread's last error. */
DAVEDA_API int ZALFinishInput(FILE *stream, int *trailing);
/* A stream that gzip-compresses what is written to it into fp, at zlib's
 * fastest level. fclose on it ends the compressed data and flushes fp, which
 * stays open; it returns non-zero when a write to fp failed (errno then tells
 * why), and every write after such a failure fails too. Null with a message
 * when fp is null (kind ZAL_ERROR_STREAM) or memory runs out
 * (ZAL_ERROR_MEMORY). */
DAVEDA_API FILE *ZALOpenCompressing(FILE *fp);

/* ---- Context variables */

/* Appends var = val at the end of the list: 1, or 0 (with a message when a
 * string is over 63 characters; without one when memory runs out, the list
 * unchanged). Names already present are not replaced, and the characters are
 * not checked (ZALWrite refuses what would not read back). Each call walks
 * the list, which the caller may edit: its cost is the length of the list. */
DAVEDA_API int ZALAddContext(const char *var, const char *val, ZAT *zat);
/* The value of the first variable named varname in any letter case: a
 * pointer into the record's node (valid until the list is released; writing
 * through it changes the value), or null. */
DAVEDA_API char *ZALGetContext(const char *varname, const ZAT *zat);
/* Appends a copy of every variable of from's list, in order, at the end of
 * to's list, walking each list once (a copy of n variables costs n, where n
 * calls of ZALAddContext cost n * n): 1, or 0 when memory runs out, to's list
 * then as it was. from and to must be different records. */
DAVEDA_API int ZALCopyContext(const ZAT *from, ZAT *to);
/* Removes every variable named var in any letter case from the list and
 * releases its node: the number removed (0 when there is none, or for a
 * null argument). */
DAVEDA_API int ZALRemoveContext(const char *var, ZAT *zat);
/* Reverses a list in place and returns its new head. */
DAVEDA_API ContextVariable *ReverseContextList(ContextVariable *cv);

/* ---- Axis and point access (certified is not looked at) */

/* The index of the first axis whose label and class label equal id and
 * class_label in any letter case (a null one matches any; both null match
 * nothing), or -1. */
DAVEDA_API int ZALGetAxis(const char *id, const char *class_label, const ZAT *zat);
/* Copies point index across all axes into *P, raw (bin ids as ids): 1, or 0
 * for an index out of range, a record without its axis array or a column
 * (as a failed read leaves it), or no memory. When *P is null an array of
 * num_of_dimensions elements is allocated and stored there for the caller to
 * free; otherwise *P is reused and must hold that many. */
DAVEDA_API int ZALGetPoint(int index, const ZAT *zat, Coordinate **P);
/* As ZALGetPoint, as floats: Integer values converted, bin ids turned into
 * bin centres. 0 also for an axis it cannot convert (a binned axis without
 * ZAL_UNIFORM, with a message; Enumerated or unknown, without). */
DAVEDA_API int ZALFlattenPoint(int index, const ZAT *zat, float **P);
/* Prints point index on the standard output as "[ v v ... ]" (reals with
 * "%8.5f", the rest with "%d"): 1, or 0 as ZALGetPoint. Not flushed. */
DAVEDA_API int ZALPrintPoint(int index, const ZAT *zat);

/* ---- Messages */

/* Sends the calling thread's messages to handler, which receives the whole
 * text (newline included) and user; a null handler restores the standard
 * error stream. Returns the previous handler. */
typedef void (*ZALMessageHandler)(const char *message, void *user);
DAVEDA_API ZALMessageHandler ZALSetMessageHandler(ZALMessageHandler handler, void *user);
/* text[0, length) with every control character (below 0x20, and 0x7F) written
 * as \n, \t, \r or \xNN, as messages show them, into out: at most size - 1
 * characters and a NUL (when size is not 0). Returns the length of the whole
 * escaped text, so that a result of size or more says out was too small.
 * Other bytes are copied unchanged. */
DAVEDA_API size_t ZALEscapeControls(const char *text, size_t length, char *out, size_t size);
/* The calling thread's handler (null for the standard error stream); its user
 * pointer goes to *user when user is not null. */
DAVEDA_API ZALMessageHandler ZALGetMessageHandler(void **user);

/* Errors as data. After every failure that gives a message, the calling
 * thread's last error holds its kind, the input line the message names (-1
 * when it names none) and the text exactly as the handler received it. */
typedef struct {
  int kind;            /* ZAL_ERROR_... below */
  int line;            /* the input line the message names, or -1 */
  const char *message; /* the message text, newline included; "" when none */
} ZALError;

enum ZALErrorKind {
  ZAL_ERROR_NONE = 0,
  ZAL_ERROR_SYNTAX,   /* unexpected token or end of input, a NUL byte, unknown or unsupported type or modifier */
  ZAL_ERROR_LIMIT,    /* a name or token that is too long */
  ZAL_ERROR_GEOMETRY, /* an invalid range, bounding box, step size or bin origin */
  ZAL_ERROR_VALUE,    /* a data value outside its box, a count out of bounds */
  ZAL_ERROR_MEMORY,   /* a failed allocation */
  ZAL_ERROR_STREAM,   /* a failed read or write of the stream, or no stream */
  ZAL_ERROR_RECORD    /* a record that the writer or the access calls refuse */
};

/* The calling thread's last error; never null. ZALRead and ZALWrite clear it
 * when they start, so after a successful one its kind is ZAL_ERROR_NONE. The
 * storage is per thread, and its contents stay until the next failure or the
 * next ZALRead or ZALWrite on that thread. Should the buffer for the text not
 * be had on the thread's first failure, the text (the handler's too) is cut
 * to its first 127 bytes, newline included. */
DAVEDA_API const ZALError *ZALLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* DAVEDA_ZAL_H */
