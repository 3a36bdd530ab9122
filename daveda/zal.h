/*
 * daveda: a set of points in a typed multi-dimensional space, and the ZAL
 * plain-text file format that carries it.
 *
 * This header is valid C99 and C++. Every block that a record owns, and every
 * array that ZALGetPoint or ZALFlattenPoint hands to the caller, comes from
 * malloc and is released with free.
 *
 * A null pointer where a record, a stream, a string or an output belongs is
 * refused with the call's failure result (0, -1 or null; nothing for the
 * calls without a result); ZALRead and ZALWrite also give a message.
 */
#ifndef DAVEDA_ZAL_H
#define DAVEDA_ZAL_H

#include <stdint.h>
#include <stdio.h>

#define DAVEDA_VERSION_MAJOR 1
#define DAVEDA_VERSION_MINOR 0
#define DAVEDA_VERSION_PATCH 0
#define DAVEDA_VERSION_STRING "1.0.0"

/* The library is for POSIX systems. A shared build exports only the calls
 * declared here. */
#if defined(DAVEDA_SHARED)
#  define DAVEDA_API __attribute__((visibility("default")))
#else
#  define DAVEDA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Lengths of the fixed text fields, and of one token. */
#define ZAL_LABEL_SIZE 64     /* labels, class labels, context names and values */
#define ZAL_TOKEN_SIZE 256    /* buffer for one token: 255 characters and the NUL */

/* Value types (axis_type). */
enum ZALAxisTypeId {
  ZAL_INTEGER = 1,
  ZAL_REAL = 2,
  ZAL_ENUMERATED = 3,
  ZAL_QUANTIZED = 4,
  ZAL_SAMPLED = 5
};

/* Type modifier bits (axis_type_modifiers). */
enum ZALAxisTypeModifierBit {
  ZAL_PERIODIC = 1,
  ZAL_UNIFORM = 2
};

typedef struct { int32_t min, max, BBmin, BBmax; } MinMaxInt;
typedef struct { float min, max, BBmin, BBmax; } MinMaxReal;
typedef struct { int32_t min, max; float zero_val, step_size; int32_t BBmin, BBmax; } UniformBins;
typedef union { MinMaxInt _ints; MinMaxReal _reals; UniformBins _bins; } AxisRange;
typedef union { float real; int32_t integer; } Coordinate;

typedef struct AxisSpec {
  char axis_label[ZAL_LABEL_SIZE];
  char axis_class_label[ZAL_LABEL_SIZE];
  int32_t axis_type;
  int32_t axis_type_modifiers;
  AxisRange range;
  float range_min, range_max, voronoi_r;
  Coordinate *coordinate;
} AxisSpec;

typedef struct ContextVariable {
  char var[ZAL_LABEL_SIZE];
  char val[ZAL_LABEL_SIZE];
  struct ContextVariable *next;
} ContextVariable;

typedef struct {
  int16_t certified;
  float format_version;
  int32_t num_of_dimensions;
  int32_t num_of_points;
  AxisSpec *axis;
  ContextVariable *context_list;
} ZAT;

/* Records */
DAVEDA_API int ZALInit(ZAT *zat);
DAVEDA_API int ZALAlloc(int dims, int points, ZAT *zat);
DAVEDA_API void ZALFree(ZAT *zat);
DAVEDA_API void ZALFreeContext(ZAT *zat);
DAVEDA_API void ZALFreeCoordinates(ZAT *zat);
DAVEDA_API void ZALFreeAxes(ZAT *zat);

/* Tokenizer (its state is kept per thread) */
DAVEDA_API void SetCommentChar(int c);
DAVEDA_API int SetSingleTokens(const char *tokens);
DAVEDA_API void FilterLine(char **line);
DAVEDA_API int ExtractNextToken(char *token);
DAVEDA_API int NextToken(FILE *fp, char *token);
DAVEDA_API int NextTokenIs(FILE *fp, const char *expected_token);

/* Vocabulary */
DAVEDA_API int ZALAxisType(const char *name);
DAVEDA_API const char *ZALAxisTypeLabel(int id);
DAVEDA_API int ZALAxisTypeModifier(const char *name);
DAVEDA_API void ZALAxisTypeModifierLabel(int bits, char *buffer);

/* File */
/* ZALRead's record must be empty: fresh from ZALInit or emptied by ZALFree.
 * What a record already holds is not released (a record never reset holds
 * garbage that cannot be told from blocks). Memory follows the input: the
 * axis array and the columns grow as their contents arrive. A stream that
 * fails is reported as a read error, never as the end of the input. */
DAVEDA_API int ZALRead(FILE *fp, ZAT *zat);
DAVEDA_API int ZALWrite(FILE *fp, const ZAT *zat, const char *msg);
/* ZALWrite's checks without the writing: 1 when the record would be written,
 * else 0 with the message ZALWrite would give. Clears the last error first. */
DAVEDA_API int ZALCheck(const ZAT *zat);
/* Why a label, class label, context name or value would not read back as
 * itself (empty, over 63 characters, whitespace, '#', or a single-token
 * character beside others), as a short text; null when it would. */
DAVEDA_API const char *ZALCheckName(const char *name);
/* A Real value as the writer writes it, "%.4f" in the POSIX locale whatever
 * the locale, into buffer (at least ZAL_NUMBER_SIZE bytes, NUL-terminated);
 * returns its length. */
#define ZAL_NUMBER_SIZE 64
DAVEDA_API int ZALFormatReal(float value, char *buffer);

/* Context variables */
/* Appends at the end of the list, which the caller may edit, so each call
 * walks the whole list: its cost is the length of the list. */
DAVEDA_API int ZALAddContext(const char *var, const char *val, ZAT *zat);
DAVEDA_API char *ZALGetContext(const char *varname, const ZAT *zat);
DAVEDA_API ContextVariable *ReverseContextList(ContextVariable *cv);

/* Axis and point access */
DAVEDA_API int ZALGetAxis(const char *id, const char *class_label, const ZAT *zat);
DAVEDA_API int ZALGetPoint(int index, const ZAT *zat, Coordinate **P);
DAVEDA_API int ZALFlattenPoint(int index, const ZAT *zat, float **P);
DAVEDA_API int ZALPrintPoint(int index, const ZAT *zat);

/* Messages. Every "ZAL error: ..." message goes to the standard error stream
 * unless the calling thread has installed a handler, which then receives the
 * whole message text (newline included). A null handler restores the standard
 * error stream. Returns the previous handler. */
typedef void (*ZALMessageHandler)(const char *message, void *user);
DAVEDA_API ZALMessageHandler ZALSetMessageHandler(ZALMessageHandler handler, void *user);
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
  ZAL_ERROR_SYNTAX,   /* unexpected token or end of input, unknown or unsupported type or modifier */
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
 * next ZALRead or ZALWrite on that thread. */
DAVEDA_API const ZALError *ZALLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* DAVEDA_ZAL_H */
