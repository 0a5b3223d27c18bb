/*
 * telvar.h - the public interface of the Telvar library.
 *
 * Telvar stores named multidimensional arrays in self-describing files.
 * A dataset holds dimensions, typed variables and attributes; it lives in a
 * classic big-endian file (format versions 1 and 2) or in an enhanced,
 * HDF5-based file.
 *
 * Every call of the current interface returns an int status: TL_OK (0), a
 * negative library code below, or a positive operating-system error number
 * passed through from the file layer.  tl_strerror() gives the message of
 * any status.  Callers must serialise all calls; the library keeps
 * process-wide state without locks.
 *
 * This header is plain C (C99) and may be included from C++.
 */
#ifndef TELVAR_H
#define TELVAR_H

#include <stddef.h>

#if defined(_WIN32)
#define TL_EXPORT
#elif defined(__GNUC__) || defined(__clang__)
#define TL_EXPORT __attribute__((visibility("default")))
#else
#define TL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Type codes                                                                */
/* ------------------------------------------------------------------------ */

#define TL_NOTYPE 0   /* no type */
#define TL_BYTE 1     /* signed 1-byte integer */
#define TL_CHAR 2     /* 8-bit character */
#define TL_SHORT 3    /* signed 2-byte integer */
#define TL_INT 4      /* signed 4-byte integer */
#define TL_FLOAT 5    /* IEEE single precision */
#define TL_DOUBLE 6   /* IEEE double precision */
#define TL_UBYTE 7    /* unsigned 1-byte integer (enhanced format only) */
#define TL_USHORT 8   /* unsigned 2-byte integer (enhanced format only) */
#define TL_UINT 9     /* unsigned 4-byte integer (enhanced format only) */
#define TL_INT64 10   /* signed 8-byte integer (enhanced format only) */
#define TL_UINT64 11  /* unsigned 8-byte integer (enhanced format only) */
#define TL_STRING 12  /* variable-length string (enhanced format only) */
#define TL_VLEN 13    /* class of variable-length sequence types */
#define TL_OPAQUE 14  /* class of opaque types */
#define TL_ENUM 15    /* class of enumeration types */
#define TL_COMPOUND 16 /* class of compound types */

/* ------------------------------------------------------------------------ */
/* Special identifiers, lengths and limits                                   */
/* ------------------------------------------------------------------------ */

#define TL_GLOBAL (-1)        /* varid naming the dataset itself (global attributes) */
#define TL_UNLIMITED 0L       /* length of the record (unlimited) dimension */
#define TL_DEFAULT_SIZEHINT 0 /* chunk-size hint: let the file layer choose */
#define TL_ALIGN_TO_CHUNK ((size_t)-1) /* tl__enddef alignment: the I/O chunk size */

#define TL_MAX_NAME 256      /* bytes in a name, without the terminating zero */
#define TL_MAX_DIMS 1024     /* dimensions of a classic dataset */
#define TL_MAX_ATTRS 8192    /* attributes of one list */
#define TL_MAX_VARS 8192     /* variables of a classic dataset */
#define TL_MAX_VAR_DIMS 1024 /* dimensions of one variable */

/* ------------------------------------------------------------------------ */
/* Mode flags of create and open (combined with bitwise or)                 */
/* ------------------------------------------------------------------------ */

#define TL_READONLY 0x0000      /* open: read only */
#define TL_CLOBBER 0x0000       /* create: replace an existing file */
#define TL_WRITE 0x0001         /* open: read and write */
#define TL_NOCLOBBER 0x0004     /* create: fail with TL_ERR_EXISTS if the file exists */
#define TL_CLASSIC_MODEL 0x0100 /* create, with TL_ENHANCED: restrict to the classic model */
#define TL_OFFSET64 0x0200      /* create: classic format version 2 (64-bit offsets) */
#define TL_SHARE 0x0800         /* classic: no buffering across calls, record count kept on disk */
#define TL_ENHANCED 0x1000      /* create: enhanced (HDF5-based) file */
#define TL_PAR_IO1 0x2000       /* parallel access method (behaves as serial) */
#define TL_PAR_IO2 0x4000       /* parallel access method (behaves as serial) */
#define TL_PAR_IO3 0x8000       /* parallel access flag (behaves as serial) */

/* ------------------------------------------------------------------------ */
/* Format numbers                                                            */
/* ------------------------------------------------------------------------ */

#define TL_FORMAT_CLASSIC 1          /* classic format, version 1 */
#define TL_FORMAT_OFFSET64 2         /* classic format, version 2 */
#define TL_FORMAT_ENHANCED 3         /* enhanced format */
#define TL_FORMAT_ENHANCED_CLASSIC 4 /* enhanced format, classic data model */

/* ------------------------------------------------------------------------ */
/* Fill modes and default fill values                                        */
/* ------------------------------------------------------------------------ */

#define TL_FILL 0       /* prefill new data with fill values */
#define TL_NOFILL 0x100 /* do not prefill */

#define TL_FILL_BYTE ((signed char)-127)
#define TL_FILL_CHAR ((char)0)
#define TL_FILL_SHORT ((short)-32767)
#define TL_FILL_INT (-2147483647)
#define TL_FILL_FLOAT (9.9692099683868690e+36f)  /* bit pattern 0x7CF00000 */
#define TL_FILL_DOUBLE (9.9692099683868690e+36)  /* bit pattern 0x479E000000000000 */
#define TL_FILL_UBYTE (255)
#define TL_FILL_USHORT (65535)
#define TL_FILL_UINT (4294967295U)
#define TL_FILL_INT64 ((long long)-9223372036854775806LL)
#define TL_FILL_UINT64 ((unsigned long long)18446744073709551614ULL)
#define TL_FILL_STRING ""

/* ------------------------------------------------------------------------ */
/* Status codes                                                              */
/* ------------------------------------------------------------------------ */

#define TL_OK 0

/* Classic codes, -33 to -75. */
#define TL_ERR_BAD_ID (-33)
#define TL_ERR_TOO_MANY_OPEN (-34)
#define TL_ERR_EXISTS (-35)
#define TL_ERR_INVALID_ARG (-36)
#define TL_ERR_READ_ONLY (-37)
#define TL_ERR_NOT_IN_DEFINE (-38)
#define TL_ERR_IN_DEFINE (-39)
#define TL_ERR_INDEX_BOUND (-40)
#define TL_ERR_MAX_DIMS (-41)
#define TL_ERR_NAME_IN_USE (-42)
#define TL_ERR_NO_ATT (-43)
#define TL_ERR_MAX_ATTS (-44)
#define TL_ERR_BAD_TYPE (-45)
#define TL_ERR_BAD_DIM (-46)
#define TL_ERR_UNLIM_POS (-47)
#define TL_ERR_MAX_VARS (-48)
#define TL_ERR_NO_VAR (-49)
#define TL_ERR_GLOBAL (-50)
#define TL_ERR_NOT_TELVAR (-51)
#define TL_ERR_STRING_SHORT (-52)
#define TL_ERR_MAX_NAME (-53)
#define TL_ERR_UNLIMIT (-54)
#define TL_ERR_NO_REC_VARS (-55)
#define TL_ERR_CHAR (-56)
#define TL_ERR_EDGE (-57)
#define TL_ERR_STRIDE (-58)
#define TL_ERR_BAD_NAME (-59)
#define TL_ERR_RANGE (-60)
#define TL_ERR_NO_MEM (-61)
#define TL_ERR_VAR_SIZE (-62)
#define TL_ERR_DIM_SIZE (-63)
#define TL_ERR_TRUNC (-64)
#define TL_ERR_AXIS_TYPE (-65)
#define TL_ERR_DAP (-66)
#define TL_ERR_CURL (-67)
#define TL_ERR_IO (-68)
#define TL_ERR_NO_DATA (-69)
#define TL_ERR_DAP_SERVER (-70)
#define TL_ERR_DAS (-71)
#define TL_ERR_DDS (-72)
#define TL_ERR_DATADDS (-73)
#define TL_ERR_DAP_URL (-74)
#define TL_ERR_DAP_CONSTRAINT (-75)

/* Enhanced-format codes, -100 to -128. */
#define TL_ERR_UNKNOWN (-100)
#define TL_ERR_HDF (-101)
#define TL_ERR_FILE_READ (-102)
#define TL_ERR_FILE_WRITE (-103)
#define TL_ERR_FILE_CREATE (-104)
#define TL_ERR_FILE_META (-105)
#define TL_ERR_DIM_META (-106)
#define TL_ERR_ATT_META (-107)
#define TL_ERR_VAR_META (-108)
#define TL_ERR_COMPOUND_TYPE (-109)
#define TL_ERR_ATT_EXISTS (-110)
#define TL_ERR_NOT_TL4 (-111)
#define TL_ERR_STRICT_TL3 (-112)
#define TL_ERR_NOT_TL3 (-113)
#define TL_ERR_NO_PAR (-114)
#define TL_ERR_PAR_INIT (-115)
#define TL_ERR_BAD_GROUP_ID (-116)
#define TL_ERR_BAD_TYPE_ID (-117)
#define TL_ERR_TYPE_DEFINED (-118)
#define TL_ERR_BAD_FIELD (-119)
#define TL_ERR_BAD_CLASS (-120)
#define TL_ERR_MAP_TYPE (-121)
#define TL_ERR_LATE_FILL (-122)
#define TL_ERR_LATE_DEF (-123)
#define TL_ERR_DIM_SCALE (-124)
#define TL_ERR_NO_GROUP (-125)
#define TL_ERR_STORAGE (-126)
#define TL_ERR_BAD_CHUNK (-127)
#define TL_ERR_NOT_BUILT (-128)

/* ------------------------------------------------------------------------ */
/* Messages and version                                                      */
/* ------------------------------------------------------------------------ */

/* Message text of any status: library codes, 0, and operating-system error
 * numbers (the system's own text).  Unknown codes give "Unknown Error".
 * The text is static and must not be freed. */
TL_EXPORT const char *tl_strerror(int status);

/* Message text of a classic code, 0 or an operating-system error number;
 * every other value gives "Unknown Error". */
TL_EXPORT const char *tl3_strerror(int status);

/* The library version text.  Static; must not be freed. */
TL_EXPORT const char *tl_inq_libvers(void);

/* External size in bytes of a classic type code (TL_BYTE .. TL_DOUBLE);
 * -1 for every other code. */
TL_EXPORT int tltypelen(int xtype);

#ifdef __cplusplus
}
#endif

#endif /* TELVAR_H */
