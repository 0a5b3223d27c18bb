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
 * any status.
 *
 * Pointers: an output of an inquiry may be null, and is then skipped; every
 * other pointer must be given, a null one being TL_ERR_INVALID_ARG (a null
 * name TL_ERR_BAD_NAME where the call checks names), unless the call's
 * comment allows it (the data calls below: values where none move, start
 * and count of a variable without dimensions).
 *
 * Threads: every exported call of every interface (tl_, tl3_, the
 * version-2 C calls, the Fortran entries) holds one process-wide lock from
 * entry to return, so threads may call at once, on different datasets or
 * on the same one; the calls run one after another.  (Calls that touch no
 * state of the library need none: the texts of statuses and the version,
 * the tl_free_ calls, tltypelen.)  A program's own sequence of calls
 * (define, then write) is its own to order.  tlerr and tlopts are plain
 * variables: read and set them where no other thread calls the version-2
 * interfaces.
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

#define TL_NOTYPE 0    /* no type */
#define TL_BYTE 1      /* signed 1-byte integer */
#define TL_CHAR 2      /* 8-bit character */
#define TL_SHORT 3     /* signed 2-byte integer */
#define TL_INT 4       /* signed 4-byte integer */
#define TL_FLOAT 5     /* IEEE single precision */
#define TL_DOUBLE 6    /* IEEE double precision */
#define TL_UBYTE 7     /* unsigned 1-byte integer (enhanced format only) */
#define TL_USHORT 8    /* unsigned 2-byte integer (enhanced format only) */
#define TL_UINT 9      /* unsigned 4-byte integer (enhanced format only) */
#define TL_INT64 10    /* signed 8-byte integer (enhanced format only) */
#define TL_UINT64 11   /* unsigned 8-byte integer (enhanced format only) */
#define TL_STRING 12   /* variable-length string (enhanced format only) */
#define TL_VLEN 13     /* class of variable-length sequence types */
#define TL_OPAQUE 14   /* class of opaque types */
#define TL_ENUM 15     /* class of enumeration types */
#define TL_COMPOUND 16 /* class of compound types */

/* ------------------------------------------------------------------------ */
/* Special identifiers, lengths and limits                                   */
/* ------------------------------------------------------------------------ */

#define TL_GLOBAL (-1)                 /* varid naming the dataset itself (global attributes) */
#define TL_UNLIMITED 0L                /* length of the record (unlimited) dimension */
#define TL_DEFAULT_SIZEHINT 0          /* chunk-size hint: let the file layer choose */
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
/* Storage, byte order and parallel access of enhanced variables            */
/* ------------------------------------------------------------------------ */

#define TL_CHUNKED 0    /* tl_def_var_chunking storage: chunked */
#define TL_CONTIGUOUS 1 /* tl_def_var_chunking storage: contiguous (any nonzero value) */

#define TL_ENDIAN_NATIVE 0 /* tl_def_var_endian: the host's byte order */
#define TL_ENDIAN_LITTLE 1 /* tl_def_var_endian: little-endian */
#define TL_ENDIAN_BIG 2    /* tl_def_var_endian: big-endian */

#define TL_INDEPENDENT 0 /* tl_var_par_access: independent access */
#define TL_COLLECTIVE 1  /* tl_var_par_access: collective access */

#define TL_MAX_FILTERS 32   /* filters of one variable's pipeline */
#define TL_FILTER_DEFLATE 1 /* HDF5 filter ids (registered with The HDF Group) */
#define TL_FILTER_SHUFFLE 2
#define TL_FILTER_FLETCHER32 3
#define TL_FILTER_SZIP 4
#define TL_FILTER_NBIT 5
#define TL_FILTER_SCALEOFFSET 6
#define TL_FILTER_BZIP2 307
#define TL_FILTER_LZF 32000
#define TL_FILTER_BLOSC 32001
#define TL_FILTER_LZ4 32004
#define TL_FILTER_ZFP 32013
#define TL_FILTER_ZSTD 32015 /* built into the library */

#define TL_NOQUANTIZE 0          /* tl_def_var_quantize: values stored as given */
#define TL_QUANTIZE_BITGROOM 1   /* significant decimal digits, bits shaved and set in turn */
#define TL_QUANTIZE_GRANULARBR 2 /* significant decimal digits, rounded per value */
#define TL_QUANTIZE_BITROUND 3   /* significant bits of the mantissa, rounded */

/* ------------------------------------------------------------------------ */
/* Fill modes and default fill values                                        */
/* ------------------------------------------------------------------------ */

#define TL_FILL 0       /* prefill new data with fill values */
#define TL_NOFILL 0x100 /* do not prefill */

#define TL_FILL_BYTE ((signed char)-127)
#define TL_FILL_CHAR ((char)0)
#define TL_FILL_SHORT ((short)-32767)
#define TL_FILL_INT (-2147483647)
#define TL_FILL_FLOAT (9.9692099683868690e+36f) /* bit pattern 0x7CF00000 */
#define TL_FILL_DOUBLE (9.9692099683868690e+36) /* bit pattern 0x479E000000000000 */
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

/* Classic codes, -33 to -77. */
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
/* A change of definitions that moved data was interrupted (a crash during
 * tl_enddef): the file opens again once tl_recover (or telvar check
 * --repair) has finished the change from the journal beside it. */
#define TL_ERR_INTERRUPTED (-76)
/* tl_create with TL_CLOBBER of a file that a dataset of this process has
 * open, under this name or another: nothing is done, and the open dataset
 * and its file stay as they are. */
#define TL_ERR_IN_USE (-77)

/* Enhanced-format codes, -100 to -134 (-129 to -132 come only from the
 * parallel flavour, telvar_par.h). */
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
#define TL_ERR_PAR_CLASSIC (-129)     /* a classic dataset through a parallel call */
#define TL_ERR_PAR_MISMATCH (-130)    /* a collective call failed or differed elsewhere */
#define TL_ERR_PAR_INDEPENDENT (-131) /* a write that must be collective made independently */
#define TL_ERR_PAR_TYPE (-132)        /* values parallel HDF5 cannot write */
#define TL_ERR_FILTER (-133)          /* a filter this process cannot use (tl_errmsg names it) */
#define TL_ERR_MAX_GROUPS (-134)      /* more than 32767 groups below the root group */

/* ------------------------------------------------------------------------ */
/* Messages and version                                                      */
/* ------------------------------------------------------------------------ */

/* Message text of any status: library codes, 0, and operating-system error
 * numbers (the system's own text).  Unknown codes give "Unknown Error".
 * The text is static and must not be freed. */
TL_EXPORT const char *tl_strerror(int status);

/* The message of a status as the calling thread's latest failure with it
 * told it: for TL_ERR_FILTER the filter and why it cannot be used (for
 * example "variable t needs filter 32000 (lzf), which is not available:
 * ..."); for every other status, and before any such failure, the text of
 * tl_strerror.  Valid until the thread's next failure with TL_ERR_FILTER. */
TL_EXPORT const char *tl_errmsg(int status);

/* What lay below the calling thread's latest failure (its latest call that
 * returned a status other than TL_OK): the innermost message of the HDF5
 * call that failed under it ("" when none did, as for a classic dataset),
 * and, stored through errnop when it is not null, the system's error number
 * HDF5 reported with it (28 for a full disk, 24 for too many open files),
 * or the operating-system error a classic call returned; 0 when there was
 * none.  Calls that succeed leave it as it is.  Valid until the thread's
 * next failure. */
TL_EXPORT const char *tl_errcause(int *errnop);

/* Message text of a classic code, 0 or an operating-system error number;
 * every other value gives "Unknown Error". */
TL_EXPORT const char *tl3_strerror(int status);

/* The library version text.  Static; must not be freed. */
TL_EXPORT const char *tl_inq_libvers(void);

/* External size in bytes of a classic type code (TL_BYTE .. TL_DOUBLE);
 * -1 for every other code. */
TL_EXPORT int tltypelen(int xtype);

/* ------------------------------------------------------------------------ */
/* Datasets                                                                  */
/* ------------------------------------------------------------------------ */

/* Parallel datasets.  On the parallel flavour of the library (libtelvar_mpi,
 * telvar_par.h) tl_create_par and tl_open_par open an enhanced dataset for
 * every process of an MPI communicator; each process gets its own id.  The
 * calls marked [collective] below must then be made by every process of
 * the communicator, in the same order and with the same arguments:
 *   tl_create_par, tl_open_par (and tl_create_mpi, tl_open_mpi), tl_close,
 *   tl_abort, tl_redef, tl_enddef, tl__enddef, tl_sync, tl_var_par_access;
 *   every definition: tl_def_dim, tl_def_var, tl_def_var_deflate,
 *   tl_def_var_fletcher32, tl_def_var_chunking, tl_def_var_fill,
 *   tl_def_var_endian, tl_def_var_filter, tl_def_var_quantize, tl_def_grp,
 *   the type definitions (tl_def_compound,
 *   tl_insert_compound, tl_insert_array_compound, tl_def_vlen,
 *   tl_def_opaque, tl_def_enum, tl_insert_enum), tl_copy_var into the
 *   dataset, and the renames (tl_rename_dim, tl_rename_var);
 *   every attribute change: tl_put_att and its typed forms, tl_copy_att
 *   into the dataset, tl_rename_att, tl_del_att;
 *   the data calls (tl_put_var*, tl_get_var*) of a variable with
 *   collective access, each process with its own box (a count of 0 takes
 *   part with nothing).
 * Definitions and attribute values are kept by each process until the next
 * tl_enddef, tl_sync or tl_close, which compare them: when they differ
 * between processes (or a definition failed on some of them), that call
 * returns TL_ERR_PAR_MISMATCH on every process and writes none of them; a
 * tl_close still closes the dataset.  Any other collective call that fails
 * on one process (bad arguments) returns its status there and
 * TL_ERR_PAR_MISMATCH on the others, and does nothing; one that a process
 * makes alone is answered with TL_ERR_PAR_MISMATCH when the others make
 * their next collective call.  Data calls do not end define mode on a
 * parallel dataset (TL_ERR_IN_DEFINE): call tl_enddef.  A variable's
 * transfers are independent, or collective along an unlimited dimension,
 * until tl_var_par_access changes them.  Independent writes may not grow
 * an unlimited dimension nor write a filtered (compressed or checksummed)
 * variable (TL_ERR_PAR_INDEPENDENT); no write stores variable-length
 * values, and a filtered variable is not written from values HDF5 would
 * have to convert (a user-defined type, a byte order other than the
 * machine's) (TL_ERR_PAR_TYPE).  Inquiries and independent data calls are
 * each process's own.  Writes of processes to disjoint boxes give the file
 * one process writing everything would; after tl_sync every process reads
 * what all wrote.  On the serial library the parallel calls act as the
 * serial ones, and every other call is its own.
 */

/* Creates a dataset at path and stores its id through tlidp; the dataset
 * starts in define mode.  mode combines TL_CLOBBER/TL_NOCLOBBER,
 * TL_OFFSET64, TL_SHARE, TL_ENHANCED, TL_CLASSIC_MODEL and the parallel
 * flags; the default format (tl_set_default_format) is added to it.
 * Statuses: TL_ERR_INVALID_ARG (bad mode bits or combinations),
 * TL_ERR_EXISTS (TL_NOCLOBBER and the file exists), TL_ERR_IN_USE
 * (TL_CLOBBER of a file a dataset of this process has open), TL_ERR_TOO_MANY_OPEN,
 * TL_ERR_FILE_META (an enhanced file HDF5 could not create),
 * operating-system errors. */
TL_EXPORT int tl_create(const char *path, int mode, int *tlidp);
/* As tl_create, with an initial file size and an I/O block-size hint
 * (in: the wish, 0 for the default; out: the size chosen). */
TL_EXPORT int tl__create(const char *path, int mode, size_t initialsz, size_t *chunksizehintp,
                         int *tlidp);
/* As tl__create; basepe must be 0 (TL_ERR_INVALID_ARG otherwise, for every
 * format). */
TL_EXPORT int tl__create_mp(const char *path, int mode, size_t initialsz, int basepe,
                            size_t *chunksizehintp, int *tlidp);
/* [collective] Parallel forms, the communicator and the info object given
 * as Fortran handles (MPI_Comm_c2f, MPI_Info_c2f; telvar_par.h has the
 * forms with MPI's C handles).  The parallel flavour creates an enhanced
 * dataset for parallel access (above): TL_ERR_PAR_INIT (MPI not running,
 * no communicator), TL_ERR_PAR_CLASSIC (a classic format),
 * TL_ERR_PAR_MISMATCH (the processes name different files or modes, or
 * the create failed on another).  The serial library acts as tl_create
 * with the same mode.  The Fortran form passes its handles on (0 on the
 * serial library). */
TL_EXPORT int tl_create_par(const char *path, int mode, int comm, int info, int *tlidp);
/* As tl_create_par, for the Fortran binding (comm and info are Fortran
 * handles). */
TL_EXPORT int tl_create_par_for_fortran(const char *path, int mode, int comm, int info, int *tlidp);

/* Opens an existing dataset (mode TL_READONLY or TL_WRITE, optionally
 * TL_SHARE) in data mode.  Without TL_SHARE a classic dataset keeps bytes
 * of the file it has read: after another dataset of this process wrote to
 * the file and synced, it reads the new bytes except within the (at most
 * two) I/O blocks it used last; changes made by other processes show after
 * a tl_sync of a read-only dataset.  Only with TL_SHARE is every read made
 * from the file.  A classic file shorter than its layout (cut by another
 * program, or a header claiming more than the file holds) opens; a dataset
 * opened without TL_WRITE and without TL_SHARE then refuses every read that
 * needs bytes past the end of the file with TL_ERR_TRUNC (every byte before
 * it reads), while writable and share-mode datasets read zeros there, their
 * writers perhaps still at work; a writable dataset pads such a file at
 * close only as far as it wrote, unless it changed the definitions or
 * added records.  Statuses: TL_ERR_INVALID_ARG (bad mode bits),
 * TL_ERR_NOT_TELVAR (not a dataset file, or a damaged header),
 * TL_ERR_INTERRUPTED (a change of definitions was interrupted: see
 * tl_recover), TL_ERR_NOT_BUILT (an HDF4 file), TL_ERR_HDF (an HDF5 file
 * HDF5 could not open), operating-system errors (2 for a missing file).
 * HDF5 files of other writers open as enhanced datasets.  An axis without
 * a dimension scale, or whose extent differs from the fixed length of the
 * scale attached to it, takes a dimension "phony_dim_N" of its own extent
 * (shared with the other such axes of that length and kind in its group),
 * so that every value of the dataset is read.  Datasets of fixed-length
 * strings of several bytes hold TL_STRING values (a string longer than
 * they hold is stored cut, with TL_ERR_RANGE).  An integer type is told by
 * the bytes it is stored in (a 12-bit integer in 4 bytes is TL_INT); a
 * value written beyond its bits is stored clamped to them, with
 * TL_ERR_RANGE.  A type stored without a name (h5py's bool and complex
 * types) is named after the first variable, attribute or field found
 * holding its values, with "_t" (and a number when that is taken in its
 * group).  What the data model
 * has no form for is left out (tl_inq_num_omitted).  A file whose groups
 * keep no creation order (HDF5's default, and h5py's) lists their objects
 * in name order, and may be written: what is added to such a group is
 * numbered last while the dataset is open and takes its place in name
 * order when the file is opened again.  A dataset with a null dataspace
 * (h5py's Empty) holds no value, and is left out. */
TL_EXPORT int tl_open(const char *path, int mode, int *tlidp);
/* As tl_open, with an I/O block-size hint (in: the wish, 0 for the default;
 * out: the size chosen). */
TL_EXPORT int tl__open(const char *path, int mode, size_t *chunksizehintp, int *tlidp);
/* As tl__open; basepe must be 0 (TL_ERR_INVALID_ARG otherwise, for every
 * format). */
TL_EXPORT int tl__open_mp(const char *path, int mode, int basepe, size_t *chunksizehintp,
                          int *tlidp);
/* [collective] As tl_create_par, for an existing dataset (tl_open). */
TL_EXPORT int tl_open_par(const char *path, int mode, int comm, int info, int *tlidp);
/* As tl_open_par, for the Fortran binding (comm and info are Fortran
 * handles). */
TL_EXPORT int tl_open_par_for_fortran(const char *path, int mode, int comm, int info, int *tlidp);

/* [collective] Leaves define mode if needed, writes what is pending, closes
 * the file and releases the id.  A dataset created and never taken out of
 * define mode whose definitions fail the format's size checks is deleted. */
TL_EXPORT int tl_close(int tlid);
/* [collective] Closes without keeping definitions made since the last
 * tl_redef; a dataset still in its first define mode is deleted. */
TL_EXPORT int tl_abort(int tlid);
/* [collective] Enters define mode (TL_ERR_IN_DEFINE if already there,
 * TL_ERR_READ_ONLY). */
TL_EXPORT int tl_redef(int tlid);
/* [collective] Leaves define mode: lays the data out, moving existing data
 * when the header grew, and prefills new variables (TL_ERR_NOT_IN_DEFINE,
 * TL_ERR_VAR_SIZE). */
TL_EXPORT int tl_enddef(int tlid);
/* [collective] As tl_enddef with free space after the header (h_minfree)
 * and after the fixed-size data (v_minfree), and alignments of the
 * fixed-size data (v_align) and the records (r_align); TL_ALIGN_TO_CHUNK
 * stands for the I/O block size.  An alignment of 0 is accepted only where the existing
 * offsets already satisfy the request (TL_ERR_INVALID_ARG otherwise); data
 * never moves towards the start of the file. */
TL_EXPORT int tl__enddef(int tlid, size_t h_minfree, size_t v_align, size_t v_minfree,
                         size_t r_align);
/* [collective] Writes pending changes to the file; on a read-only dataset
 * reads the definitions again.  In define mode a classic dataset, and an
 * enhanced one of the classic model, refuse with TL_ERR_IN_DEFINE; an
 * enhanced dataset of the full model (whose definitions enter define mode
 * by themselves) leaves define mode first, as tl_enddef does. */
TL_EXPORT int tl_sync(int tlid);
/* Sets TL_FILL or TL_NOFILL and stores the previous mode through
 * old_modep when it is not null (TL_ERR_INVALID_ARG, TL_ERR_READ_ONLY). */
TL_EXPORT int tl_set_fill(int tlid, int fillmode, int *old_modep);
/* Numbers of dimensions, variables and global attributes, and the id of
 * the record dimension (-1 when there is none); null pointers are skipped. */
TL_EXPORT int tl_inq(int tlid, int *ndimsp, int *nvarsp, int *nattsp, int *unlimdimidp);
/* As tl_inq, the number of dimensions alone. */
TL_EXPORT int tl_inq_ndims(int tlid, int *ndimsp);
/* As tl_inq, the number of variables alone. */
TL_EXPORT int tl_inq_nvars(int tlid, int *nvarsp);
/* As tl_inq, the number of global attributes alone. */
TL_EXPORT int tl_inq_natts(int tlid, int *nattsp);
/* One of the TL_FORMAT_ numbers; TL_OK at once for a null pointer. */
TL_EXPORT int tl_inq_format(int tlid, int *formatp);
/* Objects of an enhanced file that the data model has no form for are left
 * out of the dataset: datasets and attributes of references, of numbers of
 * sizes no type code has (long double), of time, bitfield or array types,
 * or of compound, enumeration and variable-length types holding one;
 * datasets with a null dataspace (no values at all); attributes of two or
 * more dimensions; named types other than compound, enumeration, opaque,
 * variable-length and string ones; soft, external and user-defined links,
 * which are not followed; objects whose names are longer than TL_MAX_NAME.
 * The file keeps each as it is, also when the dataset is written: their
 * names stay taken (a definition, rename or attribute of such a name gives
 * TL_ERR_NAME_IN_USE).  tl_inq_num_omitted counts them (0 for a classic
 * dataset; any id of the dataset).  tl_inq_omitted gives one, numbered from
 * 0 in the order the file was read: its path in the file ("/g/x"; an
 * attribute as its object's path, '@' and its name: "/g/x@units",
 * "/@title") and why it was left out, each with its length; a null pointer
 * is skipped, a buffer needs the length plus one.  TL_ERR_INVALID_ARG for
 * an index outside 0 .. count - 1. */
TL_EXPORT int tl_inq_num_omitted(int tlid, int *countp);
TL_EXPORT int tl_inq_omitted(int tlid, int index, size_t *path_lenp, char *path,
                             size_t *reason_lenp, char *reason);
/* Kept for old callers: the base PE is always 0. */
TL_EXPORT int tl_set_base_pe(int tlid, int pe);
/* Stores 0 through pep (when not null); TL_ERR_NOT_TL3 on an enhanced
 * dataset, as tl_set_base_pe. */
TL_EXPORT int tl_inq_base_pe(int tlid, int *pep);
/* Deletes a classic dataset file after checking its header
 * (TL_ERR_NOT_TELVAR for any other file, which is left in place). */
TL_EXPORT int tl_delete(const char *path);
/* As tl_delete; basepe must be 0 (TL_ERR_INVALID_ARG otherwise). */
TL_EXPORT int tl_delete_mp(const char *path, int basepe);
/* Finishes a change of definitions of a classic file that a crash
 * interrupted while tl_enddef moved its data (an open then gives
 * TL_ERR_INTERRUPTED), from the journal beside the file (its name with
 * ".journal" appended): every value is kept and the file gets the new
 * definitions, new variables prefilled.  A change that had not yet begun
 * leaves the file as it was; either way the journal is removed.  TL_OK
 * when there is no journal; TL_ERR_NOT_TELVAR for a journal that does not
 * fit the file; operating-system errors (the journal stays, for another
 * try). */
TL_EXPORT int tl_recover(const char *path);
/* Sets the format of new datasets (TL_FORMAT_CLASSIC ..
 * TL_FORMAT_ENHANCED_CLASSIC); the current one is stored through
 * old_formatp first, even when the new value is refused. */
TL_EXPORT int tl_set_default_format(int format, int *old_formatp);

/* ------------------------------------------------------------------------ */
/* Dimensions                                                                */
/* ------------------------------------------------------------------------ */

/* [collective] Defines a dimension; len TL_UNLIMITED makes it the record
 * dimension.  Statuses: TL_ERR_NOT_IN_DEFINE, TL_ERR_BAD_NAME, TL_ERR_MAX_NAME,
 * TL_ERR_DIM_SIZE, TL_ERR_UNLIMIT (a second record dimension),
 * TL_ERR_MAX_DIMS, TL_ERR_NAME_IN_USE. */
TL_EXPORT int tl_def_dim(int tlid, const char *name, size_t len, int *dimidp);
/* Id of the dimension called name (TL_ERR_BAD_DIM). */
TL_EXPORT int tl_inq_dimid(int tlid, const char *name, int *dimidp);
/* Name (buffer of TL_MAX_NAME + 1 bytes) and length of a dimension; the
 * record dimension's length is the current number of records. */
TL_EXPORT int tl_inq_dim(int tlid, int dimid, char *name, size_t *lenp);
/* As tl_inq_dim, the name alone. */
TL_EXPORT int tl_inq_dimname(int tlid, int dimid, char *name);
/* As tl_inq_dim, the length alone. */
TL_EXPORT int tl_inq_dimlen(int tlid, int dimid, size_t *lenp);
/* [collective] Renames a dimension; in data mode the new name may not be
 * longer than the stored one (TL_ERR_NOT_IN_DEFINE). */
TL_EXPORT int tl_rename_dim(int tlid, int dimid, const char *name);
/* Id of the record dimension, or -1. */
TL_EXPORT int tl_inq_unlimdim(int tlid, int *dimidp);
/* Number and ids of the unlimited dimensions. */
TL_EXPORT int tl_inq_unlimdims(int tlid, int *countp, int *dimidsp);

/* ------------------------------------------------------------------------ */
/* Variables                                                                 */
/* ------------------------------------------------------------------------ */

/* [collective] Defines a variable of type xtype over ndims dimensions
 * (slowest varying first; the record dimension only first).  Statuses:
 * TL_ERR_NOT_IN_DEFINE, TL_ERR_BAD_NAME, TL_ERR_BAD_TYPE,
 * TL_ERR_INVALID_ARG, TL_ERR_MAX_DIMS (more than TL_MAX_VAR_DIMS
 * dimensions), TL_ERR_MAX_VARS, TL_ERR_NAME_IN_USE, TL_ERR_BAD_DIM,
 * TL_ERR_UNLIM_POS, TL_ERR_VAR_SIZE (a classic variable, or one record of
 * it, larger than the largest 64-bit file offset). */
TL_EXPORT int tl_def_var(int tlid, const char *name, int xtype, int ndims, const int *dimidsp,
                         int *varidp);
/* [collective] Storage properties of enhanced variables (TL_ERR_NOT_TL4 on
 * a classic dataset). */
TL_EXPORT int tl_def_var_deflate(int tlid, int varid, int shuffle, int deflate, int deflate_level);
/* [collective] Turns the Fletcher-32 checksum on (nonzero) or off; a variable without
 * dimensions, or of strings or variable-length values, cannot have it
 * (TL_ERR_INVALID_ARG).  Like every storage property, only before the
 * variable is in the file (TL_ERR_LATE_DEF) and not on a classic dataset
 * (TL_ERR_NOT_TL4). */
TL_EXPORT int tl_def_var_fletcher32(int tlid, int varid, int fletcher32);
/* [collective] Chunked storage (storage TL_CHUNKED) with the chunk lengths at
 * chunksizesp (null: the lengths set before, else the default ones: about
 * 4 MiB a chunk shared by the fixed dimensions, and along unlimited ones 1,
 * or as many steps as make 64 KiB when a step is under 4 KiB and no filter
 * changes the size of chunks; with deflate, szip or a filter by id the
 * default stays one step, so that records synced once are never rewritten
 * into a compressed chunk with later ones), or contiguous storage (any
 * other storage), which neither a filter nor an unlimited dimension allows
 * (TL_ERR_INVALID_ARG).  A chunk length of 0, or chunks of 4 GiB or
 * more, are TL_ERR_BAD_CHUNK. */
TL_EXPORT int tl_def_var_chunking(int tlid, int varid, int storage, const size_t *chunksizesp);
/* [collective] Turns fill values off (no_fill nonzero) or on, and with fill_value (one
 * value of the variable's type, copied) sets the variable's fill value and
 * its "_FillValue" attribute (TL_ERR_BAD_TYPE for a variable whose type the
 * file does not know). */
TL_EXPORT int tl_def_var_fill(int tlid, int varid, int no_fill, const void *fill_value);
/* [collective] Byte order of the variable's values in the file: TL_ENDIAN_NATIVE,
 * TL_ENDIAN_LITTLE or TL_ENDIAN_BIG (TL_ERR_INVALID_ARG otherwise). */
TL_EXPORT int tl_def_var_endian(int tlid, int varid, int endianness);
/* [collective] The transfers of a variable of a parallel dataset become
 * TL_COLLECTIVE or TL_INDEPENDENT.  TL_ERR_INVALID_ARG (another access),
 * TL_ERR_NOT_TL4 (classic), TL_ERR_NO_PAR (a dataset not opened for
 * parallel access, as every dataset of the serial library),
 * TL_ERR_NO_VAR. */
TL_EXPORT int tl_var_par_access(int tlid, int varid, int access);
/* The chunk cache of one variable: bytes, slots and preemption (0 to 1;
 * TL_ERR_INVALID_ARG otherwise; TL_ERR_NO_VAR, TL_ERR_NOT_TL4).  An open
 * dataset of the variable closes, writing its chunks out (a failure then:
 * TL_ERR_HDF, also reported by later syncs and closes), and reopens with
 * the new cache on its next use. */
TL_EXPORT int tl_set_var_chunk_cache(int tlid, int varid, size_t size, size_t nelems,
                                     float preemption);
/* The chunk cache of one variable: bytes, slots and preemption; null
 * pointers are skipped (TL_ERR_NO_VAR, TL_ERR_NOT_TL4). */
TL_EXPORT int tl_get_var_chunk_cache(int tlid, int varid, size_t *sizep, size_t *nelemsp,
                                     float *preemptionp);
/* Process-wide chunk-cache defaults for enhanced files. */
TL_EXPORT int tl_set_chunk_cache(size_t size, size_t nelems, float preemption);
/* The process-wide chunk-cache defaults; null pointers are skipped. */
TL_EXPORT int tl_get_chunk_cache(size_t *sizep, size_t *nelemsp, float *preemptionp);
/* Name, type, number of dimensions, dimension ids (room for
 * TL_MAX_VAR_DIMS) and number of attributes; null pointers are skipped
 * (TL_ERR_NO_VAR). */
TL_EXPORT int tl_inq_var(int tlid, int varid, char *name, int *xtypep, int *ndimsp, int *dimidsp,
                         int *nattsp);
/* As tl_inq_var, the name alone. */
TL_EXPORT int tl_inq_varname(int tlid, int varid, char *name);
/* As tl_inq_var, the type alone. */
TL_EXPORT int tl_inq_vartype(int tlid, int varid, int *xtypep);
/* As tl_inq_var, the number of dimensions alone. */
TL_EXPORT int tl_inq_varndims(int tlid, int varid, int *ndimsp);
/* As tl_inq_var, the dimension ids alone. */
TL_EXPORT int tl_inq_vardimid(int tlid, int varid, int *dimidsp);
/* With TL_GLOBAL: the number of global attributes. */
TL_EXPORT int tl_inq_varnatts(int tlid, int varid, int *nattsp);
/* Storage inquiries: a classic variable is contiguous and unfiltered. */
TL_EXPORT int tl_inq_var_deflate(int tlid, int varid, int *shufflep, int *deflatep,
                                 int *deflate_levelp);
/* The szip options mask and pixels per block of a variable read from a file
 * (this library writes no szip filter: 0 and 0 otherwise). */
TL_EXPORT int tl_inq_var_szip(int tlid, int varid, int *options_maskp, int *pixels_per_blockp);
/* Whether the variable has the Fletcher-32 checksum (1) or not (0). */
TL_EXPORT int tl_inq_var_fletcher32(int tlid, int varid, int *fletcher32p);
/* The storage (TL_CHUNKED or TL_CONTIGUOUS) and the chunk lengths (room
 * for the variable's number of dimensions; zeros for a classic variable). */
TL_EXPORT int tl_inq_var_chunking(int tlid, int varid, int *storagep, size_t *chunksizesp);
/* Whether fill values are off (1) or on (0), and when on, the fill value
 * (its own, or the type's default) stored at fill_valuep; strings and
 * variable-length values are copies that belong to the caller.  With fill
 * values off nothing is stored at fill_valuep; an enhanced variable then
 * reads zeros (empty strings) where nothing was written, also past its own
 * data along an unlimited dimension, as HDF5 reads it.  A dataset of
 * another writer without a fill value of its own has fill values off. */
TL_EXPORT int tl_inq_var_fill(int tlid, int varid, int *no_fillp, void *fill_valuep);
/* The byte order of the variable in the file (TL_ENDIAN_NATIVE,
 * TL_ENDIAN_LITTLE or TL_ENDIAN_BIG; 0 for a classic one). */
TL_EXPORT int tl_inq_var_endian(int tlid, int varid, int *endiannessp);
/* Where a variable's values are in the file, for either format.
 * *stored_bytesp: the bytes they take now.  Enhanced: what HDF5 has
 * allocated for the data (chunks as stored, after their filters; 0 before
 * any value was written).  Classic: the variable's bytes in the layout,
 * those of every record of a record variable, padding included.
 * *nfiltersp and filter_idsp (room for TL_MAX_FILTERS): the HDF5 filters
 * of an enhanced variable in pipeline order, by their registered ids
 * (TL_FILTER_DEFLATE, TL_FILTER_SHUFFLE, TL_FILTER_FLETCHER32,
 * TL_FILTER_SZIP, and those of filters this library does not apply, as
 * other HDF5 writers may); none for a classic variable.  Null pointers
 * are skipped.  TL_ERR_NO_VAR (also for TL_GLOBAL), TL_ERR_HDF. */
TL_EXPORT int tl_inq_var_storage(int tlid, int varid, unsigned long long *stored_bytesp,
                                 int *nfiltersp, unsigned int *filter_idsp);
/* Id of the variable called name (TL_ERR_NO_VAR; TL_ERR_INVALID_ARG for a
 * null name). */
TL_EXPORT int tl_inq_varid(int tlid, const char *name, int *varidp);

/* ------------------------------------------------------------------------ */
/* Filters and quantization                                                  */
/*                                                                           */
/* An enhanced variable's values pass through a pipeline of HDF5 filters    */
/* on their way to the file, chunk by chunk: shuffle first, then deflate,   */
/* then the filters given by id in the order they were defined, the         */
/* fletcher32 checksum last.  The library brings zstd (TL_FILTER_ZSTD, its  */
/* one parameter the level, -131072 to 22 as an int's bits, default 3);     */
/* the other codecs come from the HDF5 plugins that HDF5 finds in the       */
/* folders of HDF5_PLUGIN_PATH (or its default folder).  Filters given by   */
/* id are optional: a chunk a codec cannot shrink is stored as it is.       */
/* Quantization rounds float and double values before they are stored, so  */
/* every reader, with or without any plugin, reads the rounded values.      */
/* ------------------------------------------------------------------------ */

/* [collective] Adds filter filter_id with nparams parameters to a variable's pipeline
 * (TL_FILTER_SHUFFLE, TL_FILTER_DEFLATE with its level and
 * TL_FILTER_FLETCHER32 set what tl_def_var_deflate and
 * tl_def_var_fletcher32 set, in their places).  Defining a filter the
 * pipeline has already replaces its parameters.  A variable that was
 * contiguous becomes chunked (default chunk lengths).  The parameters of
 * the codecs the library knows are checked: zstd (level), bzip2 (block
 * size 1-9), lz4 (block bytes), blosc (up to 7: four the filter fills in,
 * then level 0-9, shuffle 0-2, compressor 0-5), lzf (none), zfp (mode
 * 1-5, then its values, as its plugin takes them).
 * Statuses: TL_ERR_NOT_TL4 (classic dataset), TL_ERR_NO_VAR,
 * TL_ERR_LATE_DEF (the variable's data exists), TL_ERR_FILTER (this
 * process cannot use the filter; szip is never written: tl_errmsg names
 * the filter and says why), TL_ERR_INVALID_ARG (parameters the filter does
 * not take, a null params with nparams > 0, more than TL_MAX_FILTERS
 * filters, a scalar variable). */
TL_EXPORT int tl_def_var_filter(int tlid, int varid, unsigned int filter_id, size_t nparams,
                                const unsigned int *params);
/* The number of filters of a variable's pipeline and their ids in pipeline
 * order (ids: room for TL_MAX_FILTERS; either pointer may be null), also of
 * files other writers made.  A classic variable has none.  TL_ERR_NO_VAR. */
TL_EXPORT int tl_inq_var_filter_ids(int tlid, int varid, size_t *nfiltersp, unsigned int *idsp);
/* The parameters of filter filter_id of a variable's pipeline: their number
 * and values (room for *nparamsp, as a first call with a null params
 * tells).  Once the variable's data exists they are those in the file,
 * which some filters complete (shuffle and blosc add the value size, zfp
 * its own header).  TL_ERR_FILTER when the pipeline has no such filter (a
 * classic variable has none), TL_ERR_NO_VAR. */
TL_EXPORT int tl_inq_var_filter_info(int tlid, int varid, unsigned int filter_id, size_t *nparamsp,
                                     unsigned int *paramsp);
/* TL_OK when this process can apply filter filter_id and undo it;
 * TL_ERR_FILTER otherwise, tl_errmsg saying why (no such filter built in
 * and no plugin found on HDF5's plugin path, a plugin that only decodes,
 * szip).  HDF5 loads the plugin it looks for.  TL_ERR_NOT_TL4 for a
 * classic dataset, which holds no filters. */
TL_EXPORT int tl_inq_filter_avail(int tlid, unsigned int filter_id);

/* [collective] Quantizes the values of a TL_FLOAT or TL_DOUBLE variable, of either
 * format, as they are written: mode TL_QUANTIZE_BITGROOM or
 * TL_QUANTIZE_GRANULARBR keep nsd significant decimal digits (1-7 for
 * float, 1-15 for double), TL_QUANTIZE_BITROUND keeps nsd significant bits
 * of the mantissa (1-23, 1-52), rounding to nearest; TL_NOQUANTIZE (nsd
 * ignored) stops.  Values equal to the variable's fill value, NaN and the
 * infinities are stored unchanged.  Recorded by the CF conventions: the
 * variable's attribute "quantization" names a scalar container variable
 * ("quantization_bitgroom", "quantization_granular_bitround" or
 * "quantization_bitround", defined when missing) whose "algorithm" and
 * "implementation" attributes tell the method, and "quantization_nsd" or
 * "quantization_nsb" holds nsd; a file with these attributes is quantized
 * so whoever wrote it.  Values written before stay as they are.
 * Statuses: TL_ERR_NO_VAR, TL_ERR_INVALID_ARG (another type, mode or nsd
 * out of range), TL_ERR_NOT_IN_DEFINE (classic, or an enhanced file of the
 * classic model, in data mode), TL_ERR_LATE_DEF (an enhanced variable
 * whose data exists), TL_ERR_NAME_IN_USE (a variable of the container's
 * name that is not its container). */
TL_EXPORT int tl_def_var_quantize(int tlid, int varid, int mode, int nsd);
/* The quantization of a variable as its attributes record it: mode and
 * nsd (TL_NOQUANTIZE and 0 for none); null pointers are skipped.
 * TL_ERR_NO_VAR. */
TL_EXPORT int tl_inq_var_quantize(int tlid, int varid, int *modep, int *nsdp);
/* [collective] Renames a variable; in data mode the new name may not be
 * longer than the stored one (TL_ERR_NOT_IN_DEFINE). */
TL_EXPORT int tl_rename_var(int tlid, int varid, const char *name);

/* ------------------------------------------------------------------------ */
/* Attributes                                                                */
/* ------------------------------------------------------------------------ */

/* [collective: the writes] Typed attribute writes store len values of the
 * caller's memory type as an attribute of file type xtype (text and string
 * have their own type), converting each value; values that do not fit are
 * stored converted and reported as TL_ERR_RANGE after the attribute is
 * written.  Typed reads
 * deliver every value converted to the memory type (TL_ERR_RANGE likewise).
 * Other statuses: TL_ERR_NO_VAR, TL_ERR_NO_ATT, TL_ERR_BAD_NAME,
 * TL_ERR_BAD_TYPE (a memory type the dataset's format lacks, or a typed
 * call with a user-defined file type), TL_ERR_CHAR (text mixed with
 * numbers), TL_ERR_NOT_IN_DEFINE (a new or larger attribute in data mode of
 * a classic or classic-model dataset; an enhanced dataset of the full model
 * enters define mode instead, and counts every string or user-defined
 * value as larger), TL_ERR_STRICT_TL3 (a type beyond TL_DOUBLE on a
 * classic-model dataset), TL_ERR_MAX_ATTS, TL_ERR_READ_ONLY.  "_FillValue"
 * on a variable of an enhanced dataset is its fill value: it takes the
 * variable's type (TL_ERR_INVALID_ARG otherwise, or for no values) and only
 * before the variable is in the file (TL_ERR_LATE_FILL).  The values may
 * be null only for a write of no values and a read of an attribute that
 * has none (TL_ERR_INVALID_ARG otherwise). */
/* BEGIN GENERATED: public attribute family */
/* clang-format off */
TL_EXPORT int tl_put_att_text(int tlid, int varid, const char *name, size_t len, const char *op);
TL_EXPORT int tl_get_att_text(int tlid, int varid, const char *name, char *ip);
TL_EXPORT int tl_put_att_schar(int tlid, int varid, const char *name, int xtype, size_t len, const signed char *op);
TL_EXPORT int tl_get_att_schar(int tlid, int varid, const char *name, signed char *ip);
TL_EXPORT int tl_put_att_uchar(int tlid, int varid, const char *name, int xtype, size_t len, const unsigned char *op);
TL_EXPORT int tl_get_att_uchar(int tlid, int varid, const char *name, unsigned char *ip);
TL_EXPORT int tl_put_att_short(int tlid, int varid, const char *name, int xtype, size_t len, const short *op);
TL_EXPORT int tl_get_att_short(int tlid, int varid, const char *name, short *ip);
TL_EXPORT int tl_put_att_int(int tlid, int varid, const char *name, int xtype, size_t len, const int *op);
TL_EXPORT int tl_get_att_int(int tlid, int varid, const char *name, int *ip);
TL_EXPORT int tl_put_att_long(int tlid, int varid, const char *name, int xtype, size_t len, const long *op);
TL_EXPORT int tl_get_att_long(int tlid, int varid, const char *name, long *ip);
TL_EXPORT int tl_put_att_float(int tlid, int varid, const char *name, int xtype, size_t len, const float *op);
TL_EXPORT int tl_get_att_float(int tlid, int varid, const char *name, float *ip);
TL_EXPORT int tl_put_att_double(int tlid, int varid, const char *name, int xtype, size_t len, const double *op);
TL_EXPORT int tl_get_att_double(int tlid, int varid, const char *name, double *ip);
TL_EXPORT int tl_put_att_ubyte(int tlid, int varid, const char *name, int xtype, size_t len, const unsigned char *op);
TL_EXPORT int tl_get_att_ubyte(int tlid, int varid, const char *name, unsigned char *ip);
TL_EXPORT int tl_put_att_ushort(int tlid, int varid, const char *name, int xtype, size_t len, const unsigned short *op);
TL_EXPORT int tl_get_att_ushort(int tlid, int varid, const char *name, unsigned short *ip);
TL_EXPORT int tl_put_att_uint(int tlid, int varid, const char *name, int xtype, size_t len, const unsigned int *op);
TL_EXPORT int tl_get_att_uint(int tlid, int varid, const char *name, unsigned int *ip);
TL_EXPORT int tl_put_att_longlong(int tlid, int varid, const char *name, int xtype, size_t len, const long long *op);
TL_EXPORT int tl_get_att_longlong(int tlid, int varid, const char *name, long long *ip);
TL_EXPORT int tl_put_att_ulonglong(int tlid, int varid, const char *name, int xtype, size_t len, const unsigned long long *op);
TL_EXPORT int tl_get_att_ulonglong(int tlid, int varid, const char *name, unsigned long long *ip);
TL_EXPORT int tl_put_att_string(int tlid, int varid, const char *name, size_t len, const char **op);
TL_EXPORT int tl_get_att_string(int tlid, int varid, const char *name, char **ip);
/* clang-format on */
/* END GENERATED: public attribute family */
/* [collective: the writes] The value in the attribute's own type (put:
 * memory type = xtype); for a user-defined type, values laid out as the
 * type defines.  Strings and variable-length values that reads hand out
 * belong to the caller (tl_free_string, tl_free_vlen). */
TL_EXPORT int tl_put_att(int tlid, int varid, const char *name, int xtype, size_t len,
                         const void *op);
/* Reads an attribute's values in its own file type (a user-defined type's
 * values in its memory layout; strings and variable-length values are
 * copies that belong to the caller).  Statuses as the typed reads. */
TL_EXPORT int tl_get_att(int tlid, int varid, const char *name, void *ip);
/* Type and number of values of an attribute; null pointers are skipped. */
TL_EXPORT int tl_inq_att(int tlid, int varid, const char *name, int *xtypep, size_t *lenp);
/* As tl_inq_att, the type alone. */
TL_EXPORT int tl_inq_atttype(int tlid, int varid, const char *name, int *xtypep);
/* As tl_inq_att, the number of values alone. */
TL_EXPORT int tl_inq_attlen(int tlid, int varid, const char *name, size_t *lenp);
/* Position of an attribute in its list. */
TL_EXPORT int tl_inq_attid(int tlid, int varid, const char *name, int *attnump);
/* Name of the attribute at a position (buffer of TL_MAX_NAME + 1 bytes). */
TL_EXPORT int tl_inq_attname(int tlid, int varid, int attnum, char *name);
/* [collective in the destination] Copies an attribute, possibly between
 * datasets of either kind.  A user-defined type needs a type of the same
 * name and layout in the destination group, below it or above it
 * (TL_ERR_BAD_TYPE when none is). */
TL_EXPORT int tl_copy_att(int tlid_in, int varid_in, const char *name, int tlid_out, int varid_out);
/* [collective] Renames an attribute; a stored one is renamed in the file at
 * once. */
TL_EXPORT int tl_rename_att(int tlid, int varid, const char *name, const char *newname);
/* [collective] Deletes an attribute (define mode only); later attributes
 * move down. */
TL_EXPORT int tl_del_att(int tlid, int varid, const char *name);

/* ------------------------------------------------------------------------ */
/* Variable data                                                             */
/*                                                                           */
/* tl_put_<shape>_<type> writes and tl_get_<shape>_<type> reads values of    */
/* the caller's memory type <type>; the calls without a type suffix use the  */
/* variable's own type.  Shapes: var1 (one element at indexp), vara (the box */
/* of countp elements from startp), vars (every stridep-th element), varm    */
/* (strided, laid out in memory by the index map imapp, in elements), var    */
/* (the whole variable, all current records).  Values that do not fit are   */
/* stored converted and TL_ERR_RANGE is returned after the whole transfer.   */
/* A write beyond the last record appends records (prefilled in fill mode).  */
/* Other statuses: TL_ERR_IN_DEFINE, TL_ERR_READ_ONLY, TL_ERR_NO_VAR,        */
/* TL_ERR_CHAR (text mixed with numbers), TL_ERR_INDEX_BOUND (a coordinate   */
/* outside the variable, or a record that does not exist on reading),       */
/* TL_ERR_EDGE (start + count beyond a dimension), TL_ERR_STRIDE,            */
/* TL_ERR_BAD_TYPE (a memory type the format lacks), TL_ERR_NOT_TL4 (untyped */
/* whole-variable read of a classic variable), operating-system errors.      */
/* Pointers: the values may be null only when the call moves none (a count  */
/* of 0, or a variable without values); indexp, startp and countp only for   */
/* a variable without dimensions; vars and varm take a null startp (zeros),  */
/* countp (to the end of each dimension), stridep (ones) and imapp (the      */
/* row-major layout of the count).  Otherwise a null one is                  */
/* TL_ERR_INVALID_ARG, before anything moves.                                */
/* ------------------------------------------------------------------------ */
/* BEGIN GENERATED: public data family */
/* clang-format off */
TL_EXPORT int tl_put_var1(int tlid, int varid, const size_t *indexp, const void *op);
TL_EXPORT int tl_put_var1_text(int tlid, int varid, const size_t *indexp, const char *op);
TL_EXPORT int tl_put_var1_schar(int tlid, int varid, const size_t *indexp, const signed char *op);
TL_EXPORT int tl_put_var1_uchar(int tlid, int varid, const size_t *indexp, const unsigned char *op);
TL_EXPORT int tl_put_var1_short(int tlid, int varid, const size_t *indexp, const short *op);
TL_EXPORT int tl_put_var1_int(int tlid, int varid, const size_t *indexp, const int *op);
TL_EXPORT int tl_put_var1_long(int tlid, int varid, const size_t *indexp, const long *op);
TL_EXPORT int tl_put_var1_float(int tlid, int varid, const size_t *indexp, const float *op);
TL_EXPORT int tl_put_var1_double(int tlid, int varid, const size_t *indexp, const double *op);
TL_EXPORT int tl_put_var1_ubyte(int tlid, int varid, const size_t *indexp, const unsigned char *op);
TL_EXPORT int tl_put_var1_ushort(int tlid, int varid, const size_t *indexp, const unsigned short *op);
TL_EXPORT int tl_put_var1_uint(int tlid, int varid, const size_t *indexp, const unsigned int *op);
TL_EXPORT int tl_put_var1_longlong(int tlid, int varid, const size_t *indexp, const long long *op);
TL_EXPORT int tl_put_var1_ulonglong(int tlid, int varid, const size_t *indexp, const unsigned long long *op);
TL_EXPORT int tl_put_var1_string(int tlid, int varid, const size_t *indexp, const char **op);
TL_EXPORT int tl_get_var1(int tlid, int varid, const size_t *indexp, void *ip);
TL_EXPORT int tl_get_var1_text(int tlid, int varid, const size_t *indexp, char *ip);
TL_EXPORT int tl_get_var1_schar(int tlid, int varid, const size_t *indexp, signed char *ip);
TL_EXPORT int tl_get_var1_uchar(int tlid, int varid, const size_t *indexp, unsigned char *ip);
TL_EXPORT int tl_get_var1_short(int tlid, int varid, const size_t *indexp, short *ip);
TL_EXPORT int tl_get_var1_int(int tlid, int varid, const size_t *indexp, int *ip);
TL_EXPORT int tl_get_var1_long(int tlid, int varid, const size_t *indexp, long *ip);
TL_EXPORT int tl_get_var1_float(int tlid, int varid, const size_t *indexp, float *ip);
TL_EXPORT int tl_get_var1_double(int tlid, int varid, const size_t *indexp, double *ip);
TL_EXPORT int tl_get_var1_ubyte(int tlid, int varid, const size_t *indexp, unsigned char *ip);
TL_EXPORT int tl_get_var1_ushort(int tlid, int varid, const size_t *indexp, unsigned short *ip);
TL_EXPORT int tl_get_var1_uint(int tlid, int varid, const size_t *indexp, unsigned int *ip);
TL_EXPORT int tl_get_var1_longlong(int tlid, int varid, const size_t *indexp, long long *ip);
TL_EXPORT int tl_get_var1_ulonglong(int tlid, int varid, const size_t *indexp, unsigned long long *ip);
TL_EXPORT int tl_get_var1_string(int tlid, int varid, const size_t *indexp, char **ip);
TL_EXPORT int tl_put_vara(int tlid, int varid, const size_t *startp, const size_t *countp, const void *op);
TL_EXPORT int tl_put_vara_text(int tlid, int varid, const size_t *startp, const size_t *countp, const char *op);
TL_EXPORT int tl_put_vara_schar(int tlid, int varid, const size_t *startp, const size_t *countp, const signed char *op);
TL_EXPORT int tl_put_vara_uchar(int tlid, int varid, const size_t *startp, const size_t *countp, const unsigned char *op);
TL_EXPORT int tl_put_vara_short(int tlid, int varid, const size_t *startp, const size_t *countp, const short *op);
TL_EXPORT int tl_put_vara_int(int tlid, int varid, const size_t *startp, const size_t *countp, const int *op);
TL_EXPORT int tl_put_vara_long(int tlid, int varid, const size_t *startp, const size_t *countp, const long *op);
TL_EXPORT int tl_put_vara_float(int tlid, int varid, const size_t *startp, const size_t *countp, const float *op);
TL_EXPORT int tl_put_vara_double(int tlid, int varid, const size_t *startp, const size_t *countp, const double *op);
TL_EXPORT int tl_put_vara_ubyte(int tlid, int varid, const size_t *startp, const size_t *countp, const unsigned char *op);
TL_EXPORT int tl_put_vara_ushort(int tlid, int varid, const size_t *startp, const size_t *countp, const unsigned short *op);
TL_EXPORT int tl_put_vara_uint(int tlid, int varid, const size_t *startp, const size_t *countp, const unsigned int *op);
TL_EXPORT int tl_put_vara_longlong(int tlid, int varid, const size_t *startp, const size_t *countp, const long long *op);
TL_EXPORT int tl_put_vara_ulonglong(int tlid, int varid, const size_t *startp, const size_t *countp, const unsigned long long *op);
TL_EXPORT int tl_put_vara_string(int tlid, int varid, const size_t *startp, const size_t *countp, const char **op);
TL_EXPORT int tl_get_vara(int tlid, int varid, const size_t *startp, const size_t *countp, void *ip);
TL_EXPORT int tl_get_vara_text(int tlid, int varid, const size_t *startp, const size_t *countp, char *ip);
TL_EXPORT int tl_get_vara_schar(int tlid, int varid, const size_t *startp, const size_t *countp, signed char *ip);
TL_EXPORT int tl_get_vara_uchar(int tlid, int varid, const size_t *startp, const size_t *countp, unsigned char *ip);
TL_EXPORT int tl_get_vara_short(int tlid, int varid, const size_t *startp, const size_t *countp, short *ip);
TL_EXPORT int tl_get_vara_int(int tlid, int varid, const size_t *startp, const size_t *countp, int *ip);
TL_EXPORT int tl_get_vara_long(int tlid, int varid, const size_t *startp, const size_t *countp, long *ip);
TL_EXPORT int tl_get_vara_float(int tlid, int varid, const size_t *startp, const size_t *countp, float *ip);
TL_EXPORT int tl_get_vara_double(int tlid, int varid, const size_t *startp, const size_t *countp, double *ip);
TL_EXPORT int tl_get_vara_ubyte(int tlid, int varid, const size_t *startp, const size_t *countp, unsigned char *ip);
TL_EXPORT int tl_get_vara_ushort(int tlid, int varid, const size_t *startp, const size_t *countp, unsigned short *ip);
TL_EXPORT int tl_get_vara_uint(int tlid, int varid, const size_t *startp, const size_t *countp, unsigned int *ip);
TL_EXPORT int tl_get_vara_longlong(int tlid, int varid, const size_t *startp, const size_t *countp, long long *ip);
TL_EXPORT int tl_get_vara_ulonglong(int tlid, int varid, const size_t *startp, const size_t *countp, unsigned long long *ip);
TL_EXPORT int tl_get_vara_string(int tlid, int varid, const size_t *startp, const size_t *countp, char **ip);
TL_EXPORT int tl_put_vars(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const void *op);
TL_EXPORT int tl_put_vars_text(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const char *op);
TL_EXPORT int tl_put_vars_schar(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const signed char *op);
TL_EXPORT int tl_put_vars_uchar(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const unsigned char *op);
TL_EXPORT int tl_put_vars_short(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const short *op);
TL_EXPORT int tl_put_vars_int(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const int *op);
TL_EXPORT int tl_put_vars_long(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const long *op);
TL_EXPORT int tl_put_vars_float(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const float *op);
TL_EXPORT int tl_put_vars_double(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const double *op);
TL_EXPORT int tl_put_vars_ubyte(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const unsigned char *op);
TL_EXPORT int tl_put_vars_ushort(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const unsigned short *op);
TL_EXPORT int tl_put_vars_uint(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const unsigned int *op);
TL_EXPORT int tl_put_vars_longlong(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const long long *op);
TL_EXPORT int tl_put_vars_ulonglong(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const unsigned long long *op);
TL_EXPORT int tl_put_vars_string(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const char **op);
TL_EXPORT int tl_get_vars(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, void *ip);
TL_EXPORT int tl_get_vars_text(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, char *ip);
TL_EXPORT int tl_get_vars_schar(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, signed char *ip);
TL_EXPORT int tl_get_vars_uchar(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, unsigned char *ip);
TL_EXPORT int tl_get_vars_short(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, short *ip);
TL_EXPORT int tl_get_vars_int(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, int *ip);
TL_EXPORT int tl_get_vars_long(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, long *ip);
TL_EXPORT int tl_get_vars_float(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, float *ip);
TL_EXPORT int tl_get_vars_double(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, double *ip);
TL_EXPORT int tl_get_vars_ubyte(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, unsigned char *ip);
TL_EXPORT int tl_get_vars_ushort(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, unsigned short *ip);
TL_EXPORT int tl_get_vars_uint(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, unsigned int *ip);
TL_EXPORT int tl_get_vars_longlong(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, long long *ip);
TL_EXPORT int tl_get_vars_ulonglong(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, unsigned long long *ip);
TL_EXPORT int tl_get_vars_string(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, char **ip);
TL_EXPORT int tl_put_varm(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const void *op);
TL_EXPORT int tl_put_varm_text(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const char *op);
TL_EXPORT int tl_put_varm_schar(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const signed char *op);
TL_EXPORT int tl_put_varm_uchar(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const unsigned char *op);
TL_EXPORT int tl_put_varm_short(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const short *op);
TL_EXPORT int tl_put_varm_int(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const int *op);
TL_EXPORT int tl_put_varm_long(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const long *op);
TL_EXPORT int tl_put_varm_float(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const float *op);
TL_EXPORT int tl_put_varm_double(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const double *op);
TL_EXPORT int tl_put_varm_ubyte(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const unsigned char *op);
TL_EXPORT int tl_put_varm_ushort(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const unsigned short *op);
TL_EXPORT int tl_put_varm_uint(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const unsigned int *op);
TL_EXPORT int tl_put_varm_longlong(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const long long *op);
TL_EXPORT int tl_put_varm_ulonglong(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const unsigned long long *op);
TL_EXPORT int tl_put_varm_string(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const char **op);
TL_EXPORT int tl_get_varm(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, void *ip);
TL_EXPORT int tl_get_varm_text(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, char *ip);
TL_EXPORT int tl_get_varm_schar(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, signed char *ip);
TL_EXPORT int tl_get_varm_uchar(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, unsigned char *ip);
TL_EXPORT int tl_get_varm_short(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, short *ip);
TL_EXPORT int tl_get_varm_int(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, int *ip);
TL_EXPORT int tl_get_varm_long(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, long *ip);
TL_EXPORT int tl_get_varm_float(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, float *ip);
TL_EXPORT int tl_get_varm_double(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, double *ip);
TL_EXPORT int tl_get_varm_ubyte(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, unsigned char *ip);
TL_EXPORT int tl_get_varm_ushort(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, unsigned short *ip);
TL_EXPORT int tl_get_varm_uint(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, unsigned int *ip);
TL_EXPORT int tl_get_varm_longlong(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, long long *ip);
TL_EXPORT int tl_get_varm_ulonglong(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, unsigned long long *ip);
TL_EXPORT int tl_get_varm_string(int tlid, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, char **ip);
TL_EXPORT int tl_put_var(int tlid, int varid, const void *op);
TL_EXPORT int tl_put_var_text(int tlid, int varid, const char *op);
TL_EXPORT int tl_put_var_schar(int tlid, int varid, const signed char *op);
TL_EXPORT int tl_put_var_uchar(int tlid, int varid, const unsigned char *op);
TL_EXPORT int tl_put_var_short(int tlid, int varid, const short *op);
TL_EXPORT int tl_put_var_int(int tlid, int varid, const int *op);
TL_EXPORT int tl_put_var_long(int tlid, int varid, const long *op);
TL_EXPORT int tl_put_var_float(int tlid, int varid, const float *op);
TL_EXPORT int tl_put_var_double(int tlid, int varid, const double *op);
TL_EXPORT int tl_put_var_ubyte(int tlid, int varid, const unsigned char *op);
TL_EXPORT int tl_put_var_ushort(int tlid, int varid, const unsigned short *op);
TL_EXPORT int tl_put_var_uint(int tlid, int varid, const unsigned int *op);
TL_EXPORT int tl_put_var_longlong(int tlid, int varid, const long long *op);
TL_EXPORT int tl_put_var_ulonglong(int tlid, int varid, const unsigned long long *op);
TL_EXPORT int tl_put_var_string(int tlid, int varid, const char **op);
TL_EXPORT int tl_get_var(int tlid, int varid, void *ip);
TL_EXPORT int tl_get_var_text(int tlid, int varid, char *ip);
TL_EXPORT int tl_get_var_schar(int tlid, int varid, signed char *ip);
TL_EXPORT int tl_get_var_uchar(int tlid, int varid, unsigned char *ip);
TL_EXPORT int tl_get_var_short(int tlid, int varid, short *ip);
TL_EXPORT int tl_get_var_int(int tlid, int varid, int *ip);
TL_EXPORT int tl_get_var_long(int tlid, int varid, long *ip);
TL_EXPORT int tl_get_var_float(int tlid, int varid, float *ip);
TL_EXPORT int tl_get_var_double(int tlid, int varid, double *ip);
TL_EXPORT int tl_get_var_ubyte(int tlid, int varid, unsigned char *ip);
TL_EXPORT int tl_get_var_ushort(int tlid, int varid, unsigned short *ip);
TL_EXPORT int tl_get_var_uint(int tlid, int varid, unsigned int *ip);
TL_EXPORT int tl_get_var_longlong(int tlid, int varid, long long *ip);
TL_EXPORT int tl_get_var_ulonglong(int tlid, int varid, unsigned long long *ip);
TL_EXPORT int tl_get_var_string(int tlid, int varid, char **ip);
/* clang-format on */
/* END GENERATED: public data family */
/* [collective in the destination] Copies a variable's definition,
 * attributes and data into another dataset. */
TL_EXPORT int tl_copy_var(int tlid_in, int varid, int tlid_out);

/* ------------------------------------------------------------------------ */
/* Groups: a classic dataset is one root group without children.            */
/* ------------------------------------------------------------------------ */

/* [collective] Defines a child group of the group parent_tlid names and
 * stores its tlid through new_tlidp; the dataset enters define mode.
 * Statuses:
 * TL_ERR_NOT_TL4 (a classic dataset), TL_ERR_STRICT_TL3 (a classic-model
 * file), TL_ERR_BAD_NAME, TL_ERR_MAX_NAME, TL_ERR_NAME_IN_USE (a group,
 * type, variable or dimension of the name), TL_ERR_READ_ONLY,
 * TL_ERR_MAX_GROUPS (a file holds at most 32767 groups below its root: the
 * group ids of a tlid are used up; a file of more does not open either). */
TL_EXPORT int tl_def_grp(int parent_tlid, const char *name, int *new_tlidp);
/* The tlid of the child group called name (TL_ERR_NO_GROUP when there is
 * none; TL_ERR_INVALID_ARG for a null name; TL_ERR_NOT_TL4 on a classic
 * dataset). */
TL_EXPORT int tl_inq_tlid(int tlid, const char *name, int *grp_tlidp);
/* As tl_inq_tlid; a name longer than TL_MAX_NAME is TL_ERR_INVALID_ARG. */
TL_EXPORT int tl_inq_grp_tlid(int tlid, const char *grp_name, int *grp_tlidp);
/* The tlid of the group at full_name, a path of names separated by '/'
 * followed from the group tlid names (a path of no names names that group
 * when it is the root; TL_ERR_NO_GROUP otherwise, and for a missing name).
 * A classic dataset has only the root: a path with a name is
 * TL_ERR_NOT_TL4. */
TL_EXPORT int tl_inq_grp_full_tlid(int tlid, const char *full_name, int *grp_tlidp);
/* The number of child groups and their tlids, in definition order (a
 * classic dataset has none). */
TL_EXPORT int tl_inq_grps(int tlid, int *numgrpsp, int *grp_tlidsp);
/* The group's name ("/" for the root; buffer of TL_MAX_NAME + 1 bytes). */
TL_EXPORT int tl_inq_grpname(int tlid, char *name);
/* The group's path from the root ("/" for the root itself) and its length
 * without the terminating zero; the buffer needs the length plus one byte.
 * Null pointers are skipped. */
TL_EXPORT int tl_inq_grpname_full(int tlid, size_t *lenp, char *full_name);
/* As tl_inq_grpname_full, the length alone. */
TL_EXPORT int tl_inq_grpname_len(int tlid, size_t *lenp);
/* The tlid of the parent group (TL_ERR_NO_GROUP for the root, and on a
 * classic dataset). */
TL_EXPORT int tl_inq_grp_parent(int tlid, int *parent_tlidp);
/* The number of the group's variables and their ids. */
TL_EXPORT int tl_inq_varids(int tlid, int *nvarsp, int *varidsp);
/* The number of the dimensions defined in the group (include_parents
 * nonzero: in it and in the groups above it) and their ids, ascending. */
TL_EXPORT int tl_inq_dimids(int tlid, int *ndimsp, int *dimidsp, int include_parents);
/* The number of the user-defined types defined in the group and their ids
 * (a classic dataset has none). */
TL_EXPORT int tl_inq_typeids(int tlid, int *ntypesp, int *typeidsp);

/* ------------------------------------------------------------------------ */
/* User-defined types (enhanced files)                                       */
/*                                                                           */
/* Compound, variable-length, opaque and enumeration types, defined in a    */
/* group and used as xtype of variables and attributes.  Type ids start at  */
/* 17 and are unique in a file; ids 1 .. 12 are the atomic types.  A type   */
/* is written to the file at the next enddef, sync or close; from then on   */
/* fields and members can no longer be added (TL_ERR_TYPE_DEFINED).         */
/* Common statuses: TL_ERR_BAD_ID, TL_ERR_BAD_GROUP_ID, TL_ERR_NOT_TL4 (a   */
/* classic dataset), TL_ERR_STRICT_TL3 (calls that need the full enhanced   */
/* model, on a classic-model file), TL_ERR_BAD_NAME, TL_ERR_MAX_NAME,       */
/* TL_ERR_NAME_IN_USE, TL_ERR_BAD_TYPE (no such type, or of another class), */
/* TL_ERR_BAD_TYPE_ID, TL_ERR_READ_ONLY.  Name buffers need room for        */
/* TL_MAX_NAME + 1 bytes.                                                    */
/* ------------------------------------------------------------------------ */

/* One variable-length value in memory: len elements of the base type at p.
 * Values that reads hand out are allocated with malloc and belong to the
 * caller (tl_free_vlen, tl_free_vlens). */
typedef struct {
  size_t len;
  void *p;
} tl_vlen_t;

/* [collective] Defines a compound type of size bytes (0 or beyond 32 bits:
 * TL_ERR_INVALID_ARG).  A compound still without fields when the file is
 * written fails that enddef, sync or close with TL_ERR_INVALID_ARG. */
TL_EXPORT int tl_def_compound(int tlid, size_t size, const char *name, int *typeidp);
/* [collective] Adds a field at offset; the field must lie within the compound and not
 * overlap another, and its name must be new (TL_ERR_BAD_FIELD otherwise).
 * The field type must exist (TL_NOTYPE: TL_ERR_BAD_TYPE; an unknown id:
 * TL_ERR_BAD_TYPE_ID) and may not hold the compound itself
 * (TL_ERR_BAD_TYPE).  TL_ERR_TYPE_DEFINED once the type is in the file. */
TL_EXPORT int tl_insert_compound(int tlid, int xtype, const char *name, size_t offset,
                                 int field_typeid);
/* [collective] The same for an array field of ndims (0 .. 32) dimensions, each of at
 * least 1 (TL_ERR_INVALID_ARG otherwise). */
TL_EXPORT int tl_insert_array_compound(int tlid, int xtype, const char *name, size_t offset,
                                       int field_typeid, int ndims, const int *dim_sizes);
/* Name, size and number of fields of a compound type (TL_ERR_BAD_TYPE when
 * xtype is no compound); null pointers are skipped. */
TL_EXPORT int tl_inq_compound(int tlid, int xtype, char *name, size_t *sizep, size_t *nfieldsp);
/* As tl_inq_compound, the name alone. */
TL_EXPORT int tl_inq_compound_name(int tlid, int xtype, char *name);
/* As tl_inq_compound, the size alone. */
TL_EXPORT int tl_inq_compound_size(int tlid, int xtype, size_t *sizep);
/* As tl_inq_compound, the number of fields alone. */
TL_EXPORT int tl_inq_compound_nfields(int tlid, int xtype, size_t *nfieldsp);
/* Field fieldid (0 .. nfields - 1; TL_ERR_BAD_FIELD otherwise). */
TL_EXPORT int tl_inq_compound_field(int tlid, int xtype, int fieldid, char *name, size_t *offsetp,
                                    int *field_typeidp, int *ndimsp, int *dim_sizesp);
/* As tl_inq_compound_field, the name alone. */
TL_EXPORT int tl_inq_compound_fieldname(int tlid, int xtype, int fieldid, char *name);
/* The id of the field called name (TL_ERR_BAD_FIELD when there is none). */
TL_EXPORT int tl_inq_compound_fieldindex(int tlid, int xtype, const char *name, int *fieldidp);
/* As tl_inq_compound_field, the offset alone. */
TL_EXPORT int tl_inq_compound_fieldoffset(int tlid, int xtype, int fieldid, size_t *offsetp);
/* As tl_inq_compound_field, the type alone. */
TL_EXPORT int tl_inq_compound_fieldtype(int tlid, int xtype, int fieldid, int *field_typeidp);
/* As tl_inq_compound_field, the number of dimensions alone (0 for a field
 * that is no array). */
TL_EXPORT int tl_inq_compound_fieldndims(int tlid, int xtype, int fieldid, int *ndimsp);
/* As tl_inq_compound_field, the lengths of an array field's dimensions
 * alone. */
TL_EXPORT int tl_inq_compound_fielddim_sizes(int tlid, int xtype, int fieldid, int *dim_sizesp);
/* [collective] Defines a variable-length type of elements of base_typeid. */
TL_EXPORT int tl_def_vlen(int tlid, const char *name, int base_typeid, int *typeidp);
/* Name, size of one value in memory (sizeof(tl_vlen_t)) and base type. */
TL_EXPORT int tl_inq_vlen(int tlid, int xtype, char *name, size_t *datum_sizep, int *base_typeidp);
/* [collective] Defines an opaque type of size bytes (size 0: TL_ERR_INVALID_ARG). */
TL_EXPORT int tl_def_opaque(int tlid, size_t size, const char *name, int *typeidp);
/* Name and size of an opaque type (TL_ERR_BAD_TYPE when xtype is no opaque
 * type). */
TL_EXPORT int tl_inq_opaque(int tlid, int xtype, char *name, size_t *sizep);
/* [collective] Defines an enumeration on an integer base type (TL_BYTE, TL_SHORT,
 * TL_INT, TL_UBYTE, TL_USHORT, TL_UINT, TL_INT64, TL_UINT64; any other base:
 * TL_ERR_BAD_TYPE).  One still without members when the file is written
 * fails that enddef, sync or close with TL_ERR_INVALID_ARG. */
TL_EXPORT int tl_def_enum(int tlid, int base_typeid, const char *name, int *typeidp);
/* [collective] Adds a member whose value (one value of the base type) is read from
 * value; names and values must be new (TL_ERR_INVALID_ARG otherwise). */
TL_EXPORT int tl_insert_enum(int tlid, int xtype, const char *name, const void *value);
/* Name, base type, size of a value and number of members of an enumeration
 * (TL_ERR_BAD_TYPE when xtype is no enumeration). */
TL_EXPORT int tl_inq_enum(int tlid, int xtype, char *name, int *base_typeidp, size_t *base_sizep,
                          size_t *num_membersp);
/* Member idx (0 .. num_members - 1; TL_ERR_INVALID_ARG otherwise). */
TL_EXPORT int tl_inq_enum_member(int tlid, int xtype, int idx, char *name, void *value);
/* The name of the member whose value is value (TL_ERR_INVALID_ARG when
 * none is). */
TL_EXPORT int tl_inq_enum_ident(int tlid, int xtype, long long value, char *identifier);
/* Whether two types (of the same or different datasets) are equal: 1 or 0
 * through equalp.  User-defined types are equal when their values have the
 * same layout: class and size, compound field names, offsets, dimensions
 * and types, enumeration members in order, variable-length bases; their
 * own names are not compared, and committed or not makes no difference.
 * Ids of 0 or below: TL_ERR_INVALID_ARG; an id that names no type:
 * TL_ERR_BAD_TYPE. */
TL_EXPORT int tl_inq_type_equal(int tlid1, int typeid1, int tlid2, int typeid2, int *equalp);
/* The id of the type called name: an atomic name ("int", "double" ...)
 * with any tlid, else a user type visible from the group, else the first
 * of that name in the file. */
TL_EXPORT int tl_inq_typeid(int tlid, const char *name, int *typeidp);
/* Name and size of any type (atomic ids need no dataset). */
TL_EXPORT int tl_inq_type(int tlid, int xtype, char *name, size_t *sizep);
/* Everything about a user-defined type: name, size, base type, number of
 * fields or members, class (TL_VLEN, TL_OPAQUE, TL_ENUM, TL_COMPOUND). */
TL_EXPORT int tl_inq_user_type(int tlid, int xtype, char *name, size_t *sizep, int *base_typeidp,
                               size_t *nfieldsp, int *classp);
/* Releases what reads handed out: count strings (the array itself is the
 * caller's), one variable-length value (p becomes null), or count of them. */
TL_EXPORT int tl_free_string(size_t count, char **strings);
/* Releases the elements of one variable-length value and sets its pointer
 * to null (TL_ERR_INVALID_ARG for a null vlen). */
TL_EXPORT int tl_free_vlen(tl_vlen_t *vlen);
/* Releases count variable-length values (TL_ERR_INVALID_ARG for a null
 * array of a nonzero count). */
TL_EXPORT int tl_free_vlens(size_t count, tl_vlen_t *vlens);
/* Fills the tl_vlen_t at element with len and data (nothing is copied). */
TL_EXPORT int tl_put_vlen_element(int tlid, int xtype, void *element, size_t len, const void *data);
/* Copies the values of the tl_vlen_t at element to data and their count to
 * lenp (TL_ERR_BAD_TYPE when xtype is not a variable-length type); strings
 * and sequences inside are copied too and belong to the caller. */
TL_EXPORT int tl_get_vlen_element(int tlid, int xtype, const void *element, size_t *lenp,
                                  void *data);

/* ------------------------------------------------------------------------ */
/* The classic engine's own interface                                        */
/*                                                                           */
/* The same operations as the tl_ calls, on classic datasets only, named by  */
/* the classic id that tl3_create and tl3_open return (not a tlid).          */
/* ------------------------------------------------------------------------ */

/* As tl_create, for classic datasets only; a default format of
 * TL_FORMAT_OFFSET64 makes version 2 files, every other default is ignored. */
TL_EXPORT int tl3_create(const char *path, int mode, int *idp);
/* As tl__create, for classic datasets only. */
TL_EXPORT int tl3__create(const char *path, int mode, size_t initialsz, size_t *chunksizehintp,
                          int *idp);
/* As tl__create_mp, for classic datasets only. */
TL_EXPORT int tl3__create_mp(const char *path, int mode, size_t initialsz, int basepe,
                             size_t *chunksizehintp, int *idp);
/* As tl_open, for classic files only (any other file: TL_ERR_NOT_TELVAR). */
TL_EXPORT int tl3_open(const char *path, int mode, int *idp);
/* As tl__open, for classic files only. */
TL_EXPORT int tl3__open(const char *path, int mode, size_t *chunksizehintp, int *idp);
/* As tl__open_mp, for classic files only. */
TL_EXPORT int tl3__open_mp(const char *path, int mode, int basepe, size_t *chunksizehintp,
                           int *idp);
/* As tl_redef, on a classic id. */
TL_EXPORT int tl3_redef(int id);
/* As tl__enddef, on a classic id. */
TL_EXPORT int tl3__enddef(int id, size_t h_minfree, size_t v_align, size_t v_minfree,
                          size_t r_align);
/* As tl_enddef, on a classic id. */
TL_EXPORT int tl3_enddef(int id);
/* As tl_sync, on a classic id. */
TL_EXPORT int tl3_sync(int id);
/* As tl_abort, on a classic id. */
TL_EXPORT int tl3_abort(int id);
/* As tl_close, on a classic id. */
TL_EXPORT int tl3_close(int id);
/* As tl_delete_mp. */
TL_EXPORT int tl3_delete_mp(const char *path, int basepe);
/* As tl_set_fill, on a classic id. */
TL_EXPORT int tl3_set_fill(int id, int fillmode, int *old_modep);
/* As tl_inq, on a classic id. */
TL_EXPORT int tl3_inq(int id, int *ndimsp, int *nvarsp, int *nattsp, int *unlimdimidp);
/* As tl_inq_ndims, on a classic id. */
TL_EXPORT int tl3_inq_ndims(int id, int *ndimsp);
/* As tl_inq_nvars, on a classic id. */
TL_EXPORT int tl3_inq_nvars(int id, int *nvarsp);
/* As tl_inq_natts, on a classic id. */
TL_EXPORT int tl3_inq_natts(int id, int *nattsp);
/* As tl_inq_unlimdim, on a classic id. */
TL_EXPORT int tl3_inq_unlimdim(int id, int *unlimdimidp);
/* As tl_inq_format, on a classic id. */
TL_EXPORT int tl3_inq_format(int id, int *formatp);
/* Kept for old callers: does nothing and returns TL_OK. */
TL_EXPORT int tl3_set_base_pe(int id, int pe);
/* Kept for old callers: stores 0 through pep (when not null). */
TL_EXPORT int tl3_inq_base_pe(int id, int *pep);

/* As tl_def_dim, on a classic id. */
TL_EXPORT int tl3_def_dim(int id, const char *name, size_t len, int *dimidp);
/* As tl_inq_dimid, on a classic id. */
TL_EXPORT int tl3_inq_dimid(int id, const char *name, int *dimidp);
/* As tl_inq_dim, on a classic id. */
TL_EXPORT int tl3_inq_dim(int id, int dimid, char *name, size_t *lenp);
/* As tl_inq_dimname, on a classic id. */
TL_EXPORT int tl3_inq_dimname(int id, int dimid, char *name);
/* As tl_inq_dimlen, on a classic id. */
TL_EXPORT int tl3_inq_dimlen(int id, int dimid, size_t *lenp);
/* As tl_rename_dim, on a classic id. */
TL_EXPORT int tl3_rename_dim(int id, int dimid, const char *name);

/* As tl_def_var, on a classic id. */
TL_EXPORT int tl3_def_var(int id, const char *name, int xtype, int ndims, const int *dimidsp,
                          int *varidp);
/* As tl_inq_varid, on a classic id. */
TL_EXPORT int tl3_inq_varid(int id, const char *name, int *varidp);
/* As tl_inq_var, on a classic id. */
TL_EXPORT int tl3_inq_var(int id, int varid, char *name, int *xtypep, int *ndimsp, int *dimidsp,
                          int *nattsp);
/* As tl_inq_varname, on a classic id. */
TL_EXPORT int tl3_inq_varname(int id, int varid, char *name);
/* As tl_inq_vartype, on a classic id. */
TL_EXPORT int tl3_inq_vartype(int id, int varid, int *xtypep);
/* As tl_inq_varndims, on a classic id. */
TL_EXPORT int tl3_inq_varndims(int id, int varid, int *ndimsp);
/* As tl_inq_vardimid, on a classic id. */
TL_EXPORT int tl3_inq_vardimid(int id, int varid, int *dimidsp);
/* As tl_inq_varnatts, on a classic id. */
TL_EXPORT int tl3_inq_varnatts(int id, int varid, int *nattsp);
/* As tl_rename_var, on a classic id. */
TL_EXPORT int tl3_rename_var(int id, int varid, const char *name);

/* BEGIN GENERATED: classic attribute family */
/* clang-format off */
TL_EXPORT int tl3_put_att_text(int id, int varid, const char *name, size_t len, const char *op);
TL_EXPORT int tl3_get_att_text(int id, int varid, const char *name, char *ip);
TL_EXPORT int tl3_put_att_schar(int id, int varid, const char *name, int xtype, size_t len, const signed char *op);
TL_EXPORT int tl3_get_att_schar(int id, int varid, const char *name, signed char *ip);
TL_EXPORT int tl3_put_att_uchar(int id, int varid, const char *name, int xtype, size_t len, const unsigned char *op);
TL_EXPORT int tl3_get_att_uchar(int id, int varid, const char *name, unsigned char *ip);
TL_EXPORT int tl3_put_att_short(int id, int varid, const char *name, int xtype, size_t len, const short *op);
TL_EXPORT int tl3_get_att_short(int id, int varid, const char *name, short *ip);
TL_EXPORT int tl3_put_att_int(int id, int varid, const char *name, int xtype, size_t len, const int *op);
TL_EXPORT int tl3_get_att_int(int id, int varid, const char *name, int *ip);
TL_EXPORT int tl3_put_att_long(int id, int varid, const char *name, int xtype, size_t len, const long *op);
TL_EXPORT int tl3_get_att_long(int id, int varid, const char *name, long *ip);
TL_EXPORT int tl3_put_att_float(int id, int varid, const char *name, int xtype, size_t len, const float *op);
TL_EXPORT int tl3_get_att_float(int id, int varid, const char *name, float *ip);
TL_EXPORT int tl3_put_att_double(int id, int varid, const char *name, int xtype, size_t len, const double *op);
TL_EXPORT int tl3_get_att_double(int id, int varid, const char *name, double *ip);
/* clang-format on */
/* END GENERATED: classic attribute family */
TL_EXPORT int tl3_put_att(int id, int varid, const char *name, int xtype, size_t len,
                          const void *op);
/* As tl_get_att, on a classic id. */
TL_EXPORT int tl3_get_att(int id, int varid, const char *name, void *ip);
/* As tl_inq_att, on a classic id. */
TL_EXPORT int tl3_inq_att(int id, int varid, const char *name, int *xtypep, size_t *lenp);
/* As tl_inq_atttype, on a classic id. */
TL_EXPORT int tl3_inq_atttype(int id, int varid, const char *name, int *xtypep);
/* As tl_inq_attlen, on a classic id. */
TL_EXPORT int tl3_inq_attlen(int id, int varid, const char *name, size_t *lenp);
/* As tl_inq_attid, on a classic id. */
TL_EXPORT int tl3_inq_attid(int id, int varid, const char *name, int *attnump);
/* As tl_inq_attname, on a classic id. */
TL_EXPORT int tl3_inq_attname(int id, int varid, int attnum, char *name);
/* As tl_rename_att, on a classic id. */
TL_EXPORT int tl3_rename_att(int id, int varid, const char *name, const char *newname);
/* As tl_copy_att, between classic ids. */
TL_EXPORT int tl3_copy_att(int id_in, int varid_in, const char *name, int id_out, int varid_out);
/* As tl_del_att, on a classic id. */
TL_EXPORT int tl3_del_att(int id, int varid, const char *name);

/* Data of classic variables; the imap of the untyped mapped calls is in bytes. */
/* BEGIN GENERATED: classic data family */
/* clang-format off */
TL_EXPORT int tl3_put_var1(int id, int varid, const size_t *indexp, const void *op);
TL_EXPORT int tl3_put_var1_text(int id, int varid, const size_t *indexp, const char *op);
TL_EXPORT int tl3_put_var1_schar(int id, int varid, const size_t *indexp, const signed char *op);
TL_EXPORT int tl3_put_var1_uchar(int id, int varid, const size_t *indexp, const unsigned char *op);
TL_EXPORT int tl3_put_var1_short(int id, int varid, const size_t *indexp, const short *op);
TL_EXPORT int tl3_put_var1_int(int id, int varid, const size_t *indexp, const int *op);
TL_EXPORT int tl3_put_var1_long(int id, int varid, const size_t *indexp, const long *op);
TL_EXPORT int tl3_put_var1_float(int id, int varid, const size_t *indexp, const float *op);
TL_EXPORT int tl3_put_var1_double(int id, int varid, const size_t *indexp, const double *op);
TL_EXPORT int tl3_get_var1(int id, int varid, const size_t *indexp, void *ip);
TL_EXPORT int tl3_get_var1_text(int id, int varid, const size_t *indexp, char *ip);
TL_EXPORT int tl3_get_var1_schar(int id, int varid, const size_t *indexp, signed char *ip);
TL_EXPORT int tl3_get_var1_uchar(int id, int varid, const size_t *indexp, unsigned char *ip);
TL_EXPORT int tl3_get_var1_short(int id, int varid, const size_t *indexp, short *ip);
TL_EXPORT int tl3_get_var1_int(int id, int varid, const size_t *indexp, int *ip);
TL_EXPORT int tl3_get_var1_long(int id, int varid, const size_t *indexp, long *ip);
TL_EXPORT int tl3_get_var1_float(int id, int varid, const size_t *indexp, float *ip);
TL_EXPORT int tl3_get_var1_double(int id, int varid, const size_t *indexp, double *ip);
TL_EXPORT int tl3_put_vara(int id, int varid, const size_t *startp, const size_t *countp, const void *op);
TL_EXPORT int tl3_put_vara_text(int id, int varid, const size_t *startp, const size_t *countp, const char *op);
TL_EXPORT int tl3_put_vara_schar(int id, int varid, const size_t *startp, const size_t *countp, const signed char *op);
TL_EXPORT int tl3_put_vara_uchar(int id, int varid, const size_t *startp, const size_t *countp, const unsigned char *op);
TL_EXPORT int tl3_put_vara_short(int id, int varid, const size_t *startp, const size_t *countp, const short *op);
TL_EXPORT int tl3_put_vara_int(int id, int varid, const size_t *startp, const size_t *countp, const int *op);
TL_EXPORT int tl3_put_vara_long(int id, int varid, const size_t *startp, const size_t *countp, const long *op);
TL_EXPORT int tl3_put_vara_float(int id, int varid, const size_t *startp, const size_t *countp, const float *op);
TL_EXPORT int tl3_put_vara_double(int id, int varid, const size_t *startp, const size_t *countp, const double *op);
TL_EXPORT int tl3_get_vara(int id, int varid, const size_t *startp, const size_t *countp, void *ip);
TL_EXPORT int tl3_get_vara_text(int id, int varid, const size_t *startp, const size_t *countp, char *ip);
TL_EXPORT int tl3_get_vara_schar(int id, int varid, const size_t *startp, const size_t *countp, signed char *ip);
TL_EXPORT int tl3_get_vara_uchar(int id, int varid, const size_t *startp, const size_t *countp, unsigned char *ip);
TL_EXPORT int tl3_get_vara_short(int id, int varid, const size_t *startp, const size_t *countp, short *ip);
TL_EXPORT int tl3_get_vara_int(int id, int varid, const size_t *startp, const size_t *countp, int *ip);
TL_EXPORT int tl3_get_vara_long(int id, int varid, const size_t *startp, const size_t *countp, long *ip);
TL_EXPORT int tl3_get_vara_float(int id, int varid, const size_t *startp, const size_t *countp, float *ip);
TL_EXPORT int tl3_get_vara_double(int id, int varid, const size_t *startp, const size_t *countp, double *ip);
TL_EXPORT int tl3_put_vars(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const void *op);
TL_EXPORT int tl3_put_vars_text(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const char *op);
TL_EXPORT int tl3_put_vars_schar(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const signed char *op);
TL_EXPORT int tl3_put_vars_uchar(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const unsigned char *op);
TL_EXPORT int tl3_put_vars_short(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const short *op);
TL_EXPORT int tl3_put_vars_int(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const int *op);
TL_EXPORT int tl3_put_vars_long(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const long *op);
TL_EXPORT int tl3_put_vars_float(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const float *op);
TL_EXPORT int tl3_put_vars_double(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const double *op);
TL_EXPORT int tl3_get_vars(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, void *ip);
TL_EXPORT int tl3_get_vars_text(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, char *ip);
TL_EXPORT int tl3_get_vars_schar(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, signed char *ip);
TL_EXPORT int tl3_get_vars_uchar(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, unsigned char *ip);
TL_EXPORT int tl3_get_vars_short(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, short *ip);
TL_EXPORT int tl3_get_vars_int(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, int *ip);
TL_EXPORT int tl3_get_vars_long(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, long *ip);
TL_EXPORT int tl3_get_vars_float(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, float *ip);
TL_EXPORT int tl3_get_vars_double(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, double *ip);
TL_EXPORT int tl3_put_varm(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const void *op);
TL_EXPORT int tl3_put_varm_text(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const char *op);
TL_EXPORT int tl3_put_varm_schar(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const signed char *op);
TL_EXPORT int tl3_put_varm_uchar(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const unsigned char *op);
TL_EXPORT int tl3_put_varm_short(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const short *op);
TL_EXPORT int tl3_put_varm_int(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const int *op);
TL_EXPORT int tl3_put_varm_long(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const long *op);
TL_EXPORT int tl3_put_varm_float(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const float *op);
TL_EXPORT int tl3_put_varm_double(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, const double *op);
TL_EXPORT int tl3_get_varm(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, void *ip);
TL_EXPORT int tl3_get_varm_text(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, char *ip);
TL_EXPORT int tl3_get_varm_schar(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, signed char *ip);
TL_EXPORT int tl3_get_varm_uchar(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, unsigned char *ip);
TL_EXPORT int tl3_get_varm_short(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, short *ip);
TL_EXPORT int tl3_get_varm_int(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, int *ip);
TL_EXPORT int tl3_get_varm_long(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, long *ip);
TL_EXPORT int tl3_get_varm_float(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, float *ip);
TL_EXPORT int tl3_get_varm_double(int id, int varid, const size_t *startp, const size_t *countp, const ptrdiff_t *stridep, const ptrdiff_t *imapp, double *ip);
TL_EXPORT int tl3_put_var_text(int id, int varid, const char *op);
TL_EXPORT int tl3_put_var_schar(int id, int varid, const signed char *op);
TL_EXPORT int tl3_put_var_uchar(int id, int varid, const unsigned char *op);
TL_EXPORT int tl3_put_var_short(int id, int varid, const short *op);
TL_EXPORT int tl3_put_var_int(int id, int varid, const int *op);
TL_EXPORT int tl3_put_var_long(int id, int varid, const long *op);
TL_EXPORT int tl3_put_var_float(int id, int varid, const float *op);
TL_EXPORT int tl3_put_var_double(int id, int varid, const double *op);
TL_EXPORT int tl3_get_var_text(int id, int varid, char *ip);
TL_EXPORT int tl3_get_var_schar(int id, int varid, signed char *ip);
TL_EXPORT int tl3_get_var_uchar(int id, int varid, unsigned char *ip);
TL_EXPORT int tl3_get_var_short(int id, int varid, short *ip);
TL_EXPORT int tl3_get_var_int(int id, int varid, int *ip);
TL_EXPORT int tl3_get_var_long(int id, int varid, long *ip);
TL_EXPORT int tl3_get_var_float(int id, int varid, float *ip);
TL_EXPORT int tl3_get_var_double(int id, int varid, double *ip);
/* clang-format on */
/* END GENERATED: classic data family */
/* Copies a variable's data into the variable of the same name in id_out. */
TL_EXPORT int tl3_copy_var(int id_in, int varid, int id_out);

/* ------------------------------------------------------------------------ */
/* The version-2 interface                                                   */
/*                                                                           */
/* Older programs call these.  Each returns a useful value (an id, a count,  */
/* 0 or 1 as listed) or -1 on failure; a failure is reported through         */
/* tl_advise: its status is kept in tlerr and, depending on tlopts, printed  */
/* on the standard error stream or made fatal.  Lengths, indices, counts,    */
/* strides and maps are long (64 bits, the width of size_t and ptrdiff_t).   */
/* Index maps are passed on unchanged, in the units of the untyped          */
/* tl_put_varm and tl_get_varm.                                              */
/* ------------------------------------------------------------------------ */

#define TL_ERR_SYSTEM (-31) /* tlerr after an operating-system error number */
#define TL_FATAL 1          /* tlopts: end the process on every reported failure */
#define TL_VERBOSE 2        /* tlopts: print every reported failure */

/* Status of the last reported failure: a library code, or TL_ERR_SYSTEM
 * for an operating-system error.  Successful calls leave it as it is. */
TL_EXPORT extern int tlerr;
/* Options: TL_FATAL, TL_VERBOSE (initially 0: silent, not fatal). */
TL_EXPORT extern int tlopts;

/* Reports a status: sets tlerr; with TL_VERBOSE writes "routine: ", the
 * formatted message and, for a nonzero status, ": " and its text, then a
 * newline; with TL_FATAL and a nonzero status ends the process with tlopts
 * as its exit status.  fmt is a printf format for the arguments that
 * follow it. */
TL_EXPORT void tl_advise(const char *routine_name, int err, const char *fmt, ...);

/* Datasets: the tlid (tlcreate, tlopen, tlinquire) or 0. */
TL_EXPORT int tlcreate(const char *path, int cmode);
/* Opens a dataset (tl_open): its tlid. */
TL_EXPORT int tlopen(const char *path, int mode);
/* Enters define mode (tl_redef): 0. */
TL_EXPORT int tlredef(int tlid);
/* Leaves define mode (tl_enddef): 0. */
TL_EXPORT int tlendef(int tlid);
/* Closes a dataset (tl_close): 0. */
TL_EXPORT int tlclose(int tlid);
/* Numbers of dimensions, variables and global attributes, and the record
 * dimension's id (tl_inq): the tlid. */
TL_EXPORT int tlinquire(int tlid, int *ndims, int *nvars, int *natts, int *recdim);
/* Writes or reads again what is pending (tl_sync): 0. */
TL_EXPORT int tlsync(int tlid);
/* Closes without keeping the definitions in progress (tl_abort): 0. */
TL_EXPORT int tlabort(int tlid);
/* The previous fill mode. */
TL_EXPORT int tlsetfill(int tlid, int fillmode);

/* Dimensions: the dimension id.  A negative length is TL_ERR_DIM_SIZE. */
TL_EXPORT int tldimdef(int tlid, const char *name, long length);
/* The id of the dimension called name (tl_inq_dimid). */
TL_EXPORT int tldimid(int tlid, const char *name);
/* Name and length of a dimension (tl_inq_dim): the dimension id. */
TL_EXPORT int tldiminq(int tlid, int dimid, char *name, long *length);
/* Renames a dimension (tl_rename_dim): the dimension id. */
TL_EXPORT int tldimrename(int tlid, int dimid, const char *name);

/* Variables: the variable id; data transfers 0.  Values are in the
 * variable's own type.  A null stride or map stands for the plain box. */
TL_EXPORT int tlvardef(int tlid, const char *name, int xtype, int ndims, const int *dimids);
/* The id of the variable called name (tl_inq_varid). */
TL_EXPORT int tlvarid(int tlid, const char *name);
/* Name, type, dimensions and number of attributes of a variable
 * (tl_inq_var): the variable id. */
TL_EXPORT int tlvarinq(int tlid, int varid, char *name, int *xtypep, int *ndimsp, int *dimids,
                       int *nattsp);
/* Renames a variable (tl_rename_var): the variable id. */
TL_EXPORT int tlvarrename(int tlid, int varid, const char *name);
/* Writes one value (tl_put_var1). */
TL_EXPORT int tlvarput1(int tlid, int varid, const long *index, const void *value);
/* Reads one value (tl_get_var1). */
TL_EXPORT int tlvarget1(int tlid, int varid, const long *index, void *value);
/* Writes a box of values (tl_put_vara). */
TL_EXPORT int tlvarput(int tlid, int varid, const long *start, const long *count,
                       const void *values);
/* Reads a box of values (tl_get_vara). */
TL_EXPORT int tlvarget(int tlid, int varid, const long *start, const long *count, void *values);
/* Writes a strided box of values (tl_put_vars). */
TL_EXPORT int tlvarputs(int tlid, int varid, const long *start, const long *count,
                        const long *stride, const void *values);
/* Reads a strided box of values (tl_get_vars). */
TL_EXPORT int tlvargets(int tlid, int varid, const long *start, const long *count,
                        const long *stride, void *values);
/* Writes a mapped box of values (tl_put_varm). */
TL_EXPORT int tlvarputg(int tlid, int varid, const long *start, const long *count,
                        const long *stride, const long *imap, const void *values);
/* Reads a mapped box of values (tl_get_varm). */
TL_EXPORT int tlvargetg(int tlid, int varid, const long *start, const long *count,
                        const long *stride, const long *imap, void *values);

/* Attributes, in the attribute's own type: tlattput and tlattcopy give 0,
 * tlattinq, tlattget, tlattrename and tlattdel 1, tlattname the number.
 * A negative length is TL_ERR_INVALID_ARG; a length beyond the range of
 * int reported by tlattinq is TL_ERR_RANGE. */
TL_EXPORT int tlattput(int tlid, int varid, const char *name, int xtype, long len,
                       const void *values);
/* Type and length of an attribute (tl_inq_att). */
TL_EXPORT int tlattinq(int tlid, int varid, const char *name, int *xtypep, int *lenp);
/* Reads an attribute's values (tl_get_att). */
TL_EXPORT int tlattget(int tlid, int varid, const char *name, void *values);
/* Copies an attribute to another variable or dataset (tl_copy_att). */
TL_EXPORT int tlattcopy(int tlid_in, int varid_in, const char *name, int tlid_out, int varid_out);
/* The name of attribute attnum (tl_inq_attname): attnum. */
TL_EXPORT int tlattname(int tlid, int varid, int attnum, char *name);
/* Renames an attribute (tl_rename_att). */
TL_EXPORT int tlattrename(int tlid, int varid, const char *name, const char *newname);
/* Deletes an attribute (tl_del_att). */
TL_EXPORT int tlattdel(int tlid, int varid, const char *name);

/* Records: the variables whose first dimension is the unlimited one.
 * tlrecinq gives their number, stores their ids and the bytes of one
 * record of each in external form (TL_ERR_BAD_TYPE for a type without a
 * classic size); every output may be null.  tlrecput and tlrecget move
 * record recnum of each record variable, in the order of tlrecinq, from or
 * to the buffer datap[i]; a null datap[i] skips that variable. */
TL_EXPORT int tlrecinq(int tlid, int *nrecvars, int *recvarids, long *recsizes);
/* Reads record recnum of every record variable (see tlrecinq). */
TL_EXPORT int tlrecget(int tlid, long recnum, void *const *datap);
/* Writes record recnum of every record variable (see tlrecinq). */
TL_EXPORT int tlrecput(int tlid, long recnum, void *const *datap);

/* ------------------------------------------------------------------------ */
/* Support of the Fortran binding                                            */
/*                                                                           */
/* Fortran vectors list the fastest-varying dimension first and count       */
/* indices and dimension ids from 1; the helpers turn them into C vectors   */
/* for variable varid (a C id) of tlid, whose number of dimensions they ask. */
/* Each returns its output vector, or null when the number of dimensions    */
/* cannot be found, a vector of a variable with dimensions is null, or a    */
/* value is refused (an index below 1, a negative count, more than          */
/* TL_MAX_VAR_DIMS dimensions).  Chunk sizes are reversed as they are       */
/* (tl_def_var_chunking_int refuses negative ones).                         */
/* ------------------------------------------------------------------------ */

/* An index or start vector: reversed and counted from 0. */
TL_EXPORT size_t *f2c_coords(int tlid, int varid, const int *fcoords, size_t *ccoords);
/* A count vector: reversed. */
TL_EXPORT size_t *f2c_counts(int tlid, int varid, const int *fcounts, size_t *ccounts);
/* A stride vector: reversed. */
TL_EXPORT ptrdiff_t *f2c_strides(int tlid, int varid, const int *fstrides, ptrdiff_t *cstrides);
/* An index map: reversed. */
TL_EXPORT ptrdiff_t *f2c_maps(int tlid, int varid, const int *fmaps, ptrdiff_t *cmaps);
/* ndims ids, given rather than asked (0 .. TL_MAX_VAR_DIMS). */
TL_EXPORT int *f2c_dimids(int ndims, const int *fdimids, int *cdimids);
/* The variable's dimension ids for Fortran: reversed and counted from 1. */
TL_EXPORT int *c2f_dimids(int tlid, int varid, const int *cdimids, int *fdimids);
/* Chunk lengths from Fortran: reversed. */
TL_EXPORT int *f2c_chunksizes(int tlid, int varid, const int *fchunks, int *cchunks);
/* Chunk lengths for Fortran: reversed. */
TL_EXPORT int *c2f_chunksizes(int tlid, int varid, const int *cchunks, int *fchunks);

/* Integer forms of the chunk-cache and chunking calls.  Preemptions are
 * percentages (0 .. 100; read back rounded to the nearest integer), the
 * size of a variable's cache is in MiB.  Negative sizes and slot counts
 * are TL_ERR_INVALID_ARG; a value that does not fit an int is
 * TL_ERR_RANGE and leaves that output as it was.  The chunking forms
 * exist for enhanced datasets only (TL_ERR_NOT_TL4). */
TL_EXPORT int tl_set_chunk_cache_int(int size, int nelems, int preemption);
/* As tl_get_chunk_cache, in ints (the size in bytes). */
TL_EXPORT int tl_get_chunk_cache_int(int *sizep, int *nelemsp, int *preemptionp);
/* As tl_set_var_chunk_cache, in ints (the size in MiB). */
TL_EXPORT int tl_set_var_chunk_cache_int(int tlid, int varid, int size, int nelems, int preemption);
/* As tl_get_var_chunk_cache, in ints (the size in MiB). */
TL_EXPORT int tl_get_var_chunk_cache_int(int tlid, int varid, int *sizep, int *nelemsp,
                                         int *preemptionp);
/* As tl_def_var_chunking, with int chunk lengths. */
TL_EXPORT int tl_def_var_chunking_int(int tlid, int varid, int storage, const int *chunksizesp);
/* As tl_inq_var_chunking, with int chunk lengths. */
TL_EXPORT int tl_inq_var_chunking_int(int tlid, int varid, int *storagep, int *chunksizesp);

#ifdef __cplusplus
}
#endif

#endif /* TELVAR_H */
