// The memory types of the typed public calls: one table, from which the
// typed attribute and data families are generated (and, by
// tools/gen_decls.py, their declarations in include/telvar.h).
//
// Columns: name suffix, pointer type of a put's values, pointer type of a
// get's values, type code, long flag, and whether a typed attribute write
// refuses TL_NOTYPE as its file type.  uchar and ubyte pass the same codes.
// TL_MEMORY_TYPES lists them in the order of the public header.
#pragma once

#include "telvar.h"

// Characters and strings: their attribute writes take no file type.
#define TL_TEXT_MEMORY_TYPE(X) X(text, const char *, char *, TL_CHAR, 0, 0)
#define TL_STRING_MEMORY_TYPE(X) X(string, const char **, char **, TL_STRING, 0, 0)
#define TL_TEXT_MEMORY_TYPES(X) TL_TEXT_MEMORY_TYPE(X) TL_STRING_MEMORY_TYPE(X)

#define TL_NUMERIC_MEMORY_TYPES(X)                                     \
  X(schar, const signed char *, signed char *, TL_BYTE, 0, 1)          \
  X(uchar, const unsigned char *, unsigned char *, TL_UBYTE, 0, 1)     \
  X(short, const short *, short *, TL_SHORT, 0, 1)                     \
  X(int, const int *, int *, TL_INT, 0, 1)                             \
  X(long, const long *, long *, TL_INT, 1, 1)                          \
  X(float, const float *, float *, TL_FLOAT, 0, 1)                     \
  X(double, const double *, double *, TL_DOUBLE, 0, 1)                 \
  X(ubyte, const unsigned char *, unsigned char *, TL_UBYTE, 0, 0)     \
  X(ushort, const unsigned short *, unsigned short *, TL_USHORT, 0, 0) \
  X(uint, const unsigned int *, unsigned int *, TL_UINT, 0, 0)         \
  X(longlong, const long long *, long long *, TL_INT64, 0, 0)          \
  X(ulonglong, const unsigned long long *, unsigned long long *, TL_UINT64, 0, 0)

#define TL_MEMORY_TYPES(X) \
  TL_TEXT_MEMORY_TYPE(X) TL_NUMERIC_MEMORY_TYPES(X) TL_STRING_MEMORY_TYPE(X)
