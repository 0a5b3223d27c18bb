C     Filters and quantization through the Fortran binding: a pipeline
C     defined by ids, its ids and parameters read back, availability and
C     its message, quantized values of both formats.
C
C       tf_filters PATH
      PROGRAM TFFILT
      IMPLICIT NONE
      INCLUDE 'telvar.inc'
      CHARACTER*256 PATH, MSG
      INTEGER TLID, XDIM, PACKED, QUANT, I, N, MODE, NSD, FORMAT
      INTEGER IDS(TF_MAX_FILTERS), PARAMS(8), LEVEL(1)
      REAL VALUES(100), BACK(100)

      CALL GETARG(1, PATH)
      DO 10 I = 1, 100
        VALUES(I) = 1.0 + I / 3.0
   10 CONTINUE

C     The pipeline, in the order the ids were defined.
      CALL CHKOK(TF_CREATE(PATH, TF_CLOBBER + TF_ENHANCED, TLID),
     +  'create')
      CALL CHKOK(TF_DEF_DIM(TLID, 'x', 100, XDIM), 'def x')
      CALL CHKOK(TF_DEF_VAR(TLID, 'packed', TF_FLOAT, 1, XDIM, PACKED),
     +  'def packed')
      LEVEL(1) = 4
      CALL CHKOK(TF_DEF_VAR_FILTER(TLID, PACKED, TF_FILTER_ZSTD, 1,
     +  LEVEL), 'zstd')
      CALL CHKOK(TF_DEF_VAR_FILTER(TLID, PACKED, TF_FILTER_LZ4, 0,
     +  LEVEL), 'lz4')
      CALL CHKINT(TF_DEF_VAR_FILTER(TLID, PACKED, -1, 0, LEVEL),
     +  TF_ERR_INVALID_ARG, 'a negative filter id')
C     (Looking for a filter it has not got, HDF5 loads and unloads every
C     plugin; Debian's zfp plugin leaks a little when unloaded, which the
C     sanitizer build reports: it is loaded first, and stays.)
      CALL CHKOK(TF_INQ_FILTER_AVAIL(TLID, TF_FILTER_ZFP), 'zfp')
      CALL CHKINT(TF_DEF_VAR_FILTER(TLID, PACKED, 300, 0, LEVEL),
     +  TF_ERR_FILTER, 'an unknown filter')
      MSG = TF_ERRMSG(TF_ERR_FILTER)
      CALL CHKTRU(INDEX(MSG, 'filter 300 is not available') .EQ. 1,
     +  'the message names the filter')
      CALL CHKINT(TF_INQ_FILTER_AVAIL(TLID, TF_FILTER_ZSTD), TF_OK,
     +  'zstd is built in')
      CALL CHKOK(TF_DEF_VAR(TLID, 'quant', TF_FLOAT, 1, XDIM, QUANT),
     +  'def quant')
      CALL CHKOK(TF_DEF_VAR_QUANTIZE(TLID, QUANT, TF_QUANTIZE_BITROUND,
     +  6), 'quantize')
      CALL CHKOK(TF_PUT_VAR_REAL(TLID, PACKED, VALUES), 'put packed')
      CALL CHKOK(TF_PUT_VAR_REAL(TLID, QUANT, VALUES), 'put quant')
      CALL CHKOK(TF_CLOSE(TLID), 'close')

      CALL CHKOK(TF_OPEN(PATH, TF_READONLY, TLID), 'open')
      CALL CHKOK(TF_INQ_VAR_FILTER_IDS(TLID, PACKED, N, IDS), 'ids')
      CALL CHKTRU(N .EQ. 2 .AND. IDS(1) .EQ. TF_FILTER_ZSTD .AND.
     +  IDS(2) .EQ. TF_FILTER_LZ4, 'zstd, then lz4')
      CALL CHKOK(TF_INQ_VAR_FILTER_INFO(TLID, PACKED, TF_FILTER_ZSTD,
     +  N, PARAMS), 'zstd parameters')
      CALL CHKTRU(N .EQ. 1 .AND. PARAMS(1) .EQ. 4, 'zstd level 4')
      CALL CHKINT(TF_INQ_VAR_FILTER_INFO(TLID, QUANT, TF_FILTER_ZSTD,
     +  N, PARAMS), TF_ERR_FILTER, 'no such filter')
      CALL CHKOK(TF_GET_VAR_REAL(TLID, PACKED, BACK), 'get packed')
      DO 20 I = 1, 100
        CALL CHKTRU(BACK(I) .EQ. VALUES(I), 'packed values')
   20 CONTINUE
      CALL CHKOK(TF_INQ_VAR_QUANTIZE(TLID, QUANT, MODE, NSD), 'inq q')
      CALL CHKTRU(MODE .EQ. TF_QUANTIZE_BITROUND .AND. NSD .EQ. 6,
     +  'bitround of 6 bits')
      CALL CHKOK(TF_GET_VAR_REAL(TLID, QUANT, BACK), 'get quant')
      DO 30 I = 1, 100
        CALL CHKTRU(ABS(BACK(I) - VALUES(I)) .LE. VALUES(I) / 128.0,
     +    'quantized within 2**-7')
   30 CONTINUE
      CALL CHKOK(TF_CLOSE(TLID), 'close again')

C     Classic datasets: quantized, no filters.
      CALL CHKOK(TF_CREATE(PATH, TF_CLOBBER, TLID), 'create classic')
      CALL CHKOK(TF_DEF_DIM(TLID, 'x', 100, XDIM), 'classic x')
      CALL CHKOK(TF_DEF_VAR(TLID, 'quant', TF_FLOAT, 1, XDIM, QUANT),
     +  'classic quant')
      CALL CHKOK(TF_DEF_VAR_QUANTIZE(TLID, QUANT,
     +  TF_QUANTIZE_GRANULARBR, 2), 'classic quantize')
      CALL CHKINT(TF_DEF_VAR_FILTER(TLID, QUANT, TF_FILTER_ZSTD, 0,
     +  LEVEL), TF_ERR_NOT_TL4, 'no filters in classic datasets')
      CALL CHKOK(TF_INQ_VAR_FILTER_IDS(TLID, QUANT, N, IDS), 'none')
      CALL CHKINT(N, 0, 'no filters')
      CALL CHKOK(TF_ENDDEF(TLID), 'classic enddef')
      CALL CHKOK(TF_PUT_VAR_REAL(TLID, QUANT, VALUES), 'classic put')
      CALL CHKOK(TF_GET_VAR_REAL(TLID, QUANT, BACK), 'classic get')
      CALL CHKTRU(BACK(100) .NE. VALUES(100) .AND.
     +  ABS(BACK(100) - VALUES(100)) .LE. 0.5, 'two digits')
      CALL CHKOK(TF_INQ_FORMAT(TLID, FORMAT), 'format')
      CALL CHKINT(FORMAT, TF_FORMAT_CLASSIC, 'classic format')
      CALL CHKOK(TF_CLOSE(TLID), 'close classic')
      END
