// The one table of atomic types.  Everything written once per atomic type
// is made from it: the library's type traits and visitors
// (libsrc/common/atomic_types.h), the HDF5 types of the enhanced engine,
// the copies between datasets, the Fortran generators' families (which read
// this file through tools/type_table.py), the command's value forms and the
// tests' type lists.  Adding an atomic type is one row here (and its
// code and typed calls in telvar.h).
//
// Columns, in order:
//   code     the type code of telvar.h
//   name     its name, as tl_inq_type reports it
//   CType    the C type of one value in memory (TL_STRING: a pointer to a
//            zero-terminated string)
//   classic  1 when the classic format has the type
//   fill     its default fill value
//   suffix   the suffix of its typed calls (tl_put_vara_<suffix> ...)
//   fortran  its word in the Fortran calls (TF_PUT_VARA_<word> ...), NONE
//            where the Fortran interface has none
//   native   its HDF5 memory type without the H5T_ prefix (characters and
//            strings: the string type the engine derives its own from)
//   little   its HDF5 little-endian file type without the H5T_ prefix
//   big      its HDF5 big-endian file type, likewise
//
// Only the enhanced engine's door to HDF5 pastes H5T_ before the last three
// columns; nothing else names HDF5.
#pragma once

#include "telvar.h"

// ROW(args..., columns...) for every row, so that a use may pass arguments
// of its own through to every row and take the columns it needs.
// clang-format off
#define TL_ATOMIC_TYPE_ROWS(ROW, ...)                                                                                                    \
  ROW(__VA_ARGS__, TL_BYTE,   "byte",   signed char,        1, TL_FILL_BYTE,   schar,     INT1,   NATIVE_SCHAR,  STD_I8LE,   STD_I8BE)   \
  ROW(__VA_ARGS__, TL_CHAR,   "char",   char,               1, TL_FILL_CHAR,   text,      TEXT,   C_S1,          C_S1,       C_S1)       \
  ROW(__VA_ARGS__, TL_SHORT,  "short",  short,              1, TL_FILL_SHORT,  short,     INT2,   NATIVE_SHORT,  STD_I16LE,  STD_I16BE)  \
  ROW(__VA_ARGS__, TL_INT,    "int",    int,                1, TL_FILL_INT,    int,       INT,    NATIVE_INT,    STD_I32LE,  STD_I32BE)  \
  ROW(__VA_ARGS__, TL_FLOAT,  "float",  float,              1, TL_FILL_FLOAT,  float,     REAL,   NATIVE_FLOAT,  IEEE_F32LE, IEEE_F32BE) \
  ROW(__VA_ARGS__, TL_DOUBLE, "double", double,             1, TL_FILL_DOUBLE, double,    DOUBLE, NATIVE_DOUBLE, IEEE_F64LE, IEEE_F64BE) \
  ROW(__VA_ARGS__, TL_UBYTE,  "ubyte",  unsigned char,      0, TL_FILL_UBYTE,  ubyte,     NONE,   NATIVE_UCHAR,  STD_U8LE,   STD_U8BE)   \
  ROW(__VA_ARGS__, TL_USHORT, "ushort", unsigned short,     0, TL_FILL_USHORT, ushort,    NONE,   NATIVE_USHORT, STD_U16LE,  STD_U16BE)  \
  ROW(__VA_ARGS__, TL_UINT,   "uint",   unsigned int,       0, TL_FILL_UINT,   uint,      NONE,   NATIVE_UINT,   STD_U32LE,  STD_U32BE)  \
  ROW(__VA_ARGS__, TL_INT64,  "int64",  long long,          0, TL_FILL_INT64,  longlong,  INT64,  NATIVE_LLONG,  STD_I64LE,  STD_I64BE)  \
  ROW(__VA_ARGS__, TL_UINT64, "uint64", unsigned long long, 0, TL_FILL_UINT64, ulonglong, NONE,   NATIVE_ULLONG, STD_U64LE,  STD_U64BE)  \
  ROW(__VA_ARGS__, TL_STRING, "string", char *,             0, TL_FILL_STRING, string,    NONE,   C_S1,          C_S1,       C_S1)
// clang-format on

// X(columns...) for every row, all columns.
#define TL_TABLE_ROW(X, ...) X(__VA_ARGS__)
#define TL_ATOMIC_TYPES_ALL(X) TL_ATOMIC_TYPE_ROWS(TL_TABLE_ROW, X)
