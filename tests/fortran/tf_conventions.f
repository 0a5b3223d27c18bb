C     The conventions of the Fortran binding on a classic dataset:
C     CHARACTER arguments, 1-based ids and indices, vectors in Fortran
C     order, global attributes as varid 0, character results, and the
C     values the binding refuses rather than pass on.
C
C       tf_conventions PATH
      PROGRAM TFCONV
      IMPLICIT NONE
      INCLUDE 'telvar.inc'
      CHARACTER*256 PATH
      CHARACTER*80 MSG
      CHARACTER*12 NAME12
      CHARACTER*8 BLANKY
      CHARACTER*4 NAME4, BUF(3)
      CHARACTER*4 NOPATH
      INTEGER TLID, STATUS, OLD, HINT, I, J
      INTEGER LATDIM, LONDIM, RECDIM, BAD, VARID, SID, REC
      INTEGER DIMS(2), VD(2), START(2), COUNT(2), STRIDE(2), IMAP(2)
      INTEGER V(10, 5), T(5, 10), S(5, 5), ONE, IDX(2), NDIMS, LEN
      INTEGER IDS(4), ATTS(2), SIZE, NELEMS, PERCENT, STORE, CHUNKS(2)
      INTEGER*2 SHORTS(10)
      INTEGER*8 BIG(10)

      CALL GETARG(1, PATH)
      NOPATH = CHAR(0) // CHAR(0) // CHAR(0) // CHAR(0)
      CALL CHKINT(TF_CREATE(NOPATH, TF_CLOBBER, TLID),
     +  TF_ERR_INVALID_ARG, 'four zero bytes are no path')
      HINT = -1
      CALL CHKINT(TF__CREATE(PATH, TF_CLOBBER, 0, HINT, TLID),
     +  TF_ERR_INVALID_ARG, 'negative size hint')
      HINT = 0
      CALL CHKOK(TF__CREATE(PATH, TF_CLOBBER, 0, HINT, TLID), 'create')
      CALL CHKTRU(HINT .GT. 0, 'size hint chosen')

C     Names: trailing blanks dropped, all blanks refused, results cut
C     to the variable or padded with blanks.
      BLANKY = 'latitude'
      CALL CHKOK(TF_DEF_DIM(TLID, BLANKY, 10, LATDIM), 'def lat')
      CALL CHKINT(LATDIM, 1, 'first dimension id')
      BLANKY = 'lon     '
      CALL CHKOK(TF_DEF_DIM(TLID, BLANKY, 5, LONDIM), 'def lon')
      CALL CHKOK(TF_INQ_DIMNAME(TLID, LATDIM, NAME4), 'dimname 4')
      CALL CHKTXT(NAME4, 'lati', 'name cut to CHARACTER*4')
      CALL CHKOK(TF_INQ_DIMNAME(TLID, LATDIM, NAME12), 'dimname 12')
      CALL CHKTXT(NAME12, 'latitude    ', 'name padded in CHARACTER*12')
      CALL CHKOK(TF_INQ_DIMID(TLID, 'lon', I), 'trailing blanks')
      CALL CHKINT(I, LONDIM, 'dimension found without its blanks')
      CALL CHKINT(TF_DEF_DIM(TLID, '        ', 3, BAD),
     +  TF_ERR_BAD_NAME, 'all-blank name')
      CALL CHKINT(BAD, -1, 'dimid after a failed definition')
      CALL CHKINT(TF_DEF_DIM(TLID, 'neg', -1, BAD), TF_ERR_DIM_SIZE,
     +  'negative dimension length')
      CALL CHKINT(TF_INQ_DIMID(TLID, 'none', BAD), TF_ERR_BAD_DIM,
     +  'missing dimension')
      CALL CHKINT(BAD, -1, 'dimid of a missing dimension')
      CALL CHKOK(TF_INQ_UNLIMDIM(TLID, I), 'no unlimited')
      CALL CHKINT(I, -1, 'no unlimited dimension')
      CALL CHKOK(TF_DEF_DIM(TLID, 'rec', TF_UNLIMITED, RECDIM), 'rec')
      CALL CHKOK(TF_INQ_UNLIMDIM(TLID, I), 'unlimited')
      CALL CHKINT(I, 3, 'unlimited dimension id')

C     Dimension ids in Fortran order: the first varies fastest.
      DIMS(1) = LATDIM
      DIMS(2) = LONDIM
      CALL CHKOK(TF_DEF_VAR(TLID, 'v', TF_INT, 2, DIMS, VARID), 'def v')
      CALL CHKOK(TF_INQ_VARDIMID(TLID, VARID, VD), 'vardimid')
      CALL CHKTRU(VD(1) .EQ. LATDIM .AND. VD(2) .EQ. LONDIM,
     +  'dimension ids back in Fortran order')
      CALL CHKINT(TF_DEF_VAR(TLID, 'w', TF_INT, 2000, DIMS, BAD),
     +  TF_ERR_MAX_DIMS, 'more dimension ids than a variable has')
      DIMS(1) = RECDIM
      CALL CHKOK(TF_DEF_VAR(TLID, 's', TF_SHORT, 1, DIMS, SID), 'def s')
      CALL CHKOK(TF_INQ_VARIDS(TLID, I, IDS), 'varids')
      CALL CHKTRU(I .EQ. 2 .AND. IDS(1) .EQ. 1 .AND. IDS(2) .EQ. 2,
     +  'variable ids from 1')
      CALL CHKOK(TF_INQ_DIMIDS(TLID, I, IDS, 0), 'dimids')
      CALL CHKTRU(I .EQ. 3 .AND. IDS(3) .EQ. 3, 'dimension ids from 1')

C     Attributes; varid 0 names the global ones.
      ATTS(1) = 3
      ATTS(2) = 4
      CALL CHKOK(TF_PUT_ATT_INT(TLID, 0, 'pair', TF_INT, 2, ATTS),
     +  'global attribute')
      CALL CHKOK(TF_INQ_NATTS(TLID, I), 'natts')
      CALL CHKINT(I, 1, 'one global attribute')
      CALL CHKOK(TF_INQ_ATTID(TLID, 0, 'pair', I), 'attid')
      CALL CHKINT(I, 1, 'first attribute number')
      CALL CHKOK(TF_PUT_ATT_TEXT(TLID, VARID, 'note', 10,
     +  '0123456789'), 'note')
      BUF(1) = 'aaaa'
      BUF(2) = 'bbbb'
      BUF(3) = 'cccc'
      CALL CHKOK(TF_GET_ATT_TEXT(TLID, VARID, 'note', BUF(2)),
     +  'note into CHARACTER*4')
      CALL CHKTXT(BUF(2), '0123', 'text cut to the variable')
      CALL CHKTXT(BUF(3), 'cccc', 'the next variable untouched')
      CALL CHKINT(TF_PUT_ATT_INT(TLID, 0, 'n', TF_INT, -1, ATTS),
     +  TF_ERR_INVALID_ARG, 'negative attribute length')
      CALL CHKOK(TF_COPY_ATT(TLID, 0, 'pair', TLID, VARID), 'copy')
      CALL CHKOK(TF_RENAME_ATT(TLID, VARID, 'pair', 'twin'), 'rename')
      CALL CHKOK(TF_INQ_ATTNAME(TLID, VARID, 2, NAME12), 'attname')
      CALL CHKTXT(NAME12, 'twin        ', 'renamed copy')
      CALL CHKOK(TF_DEL_ATT(TLID, VARID, 'twin'), 'delete')
      CALL CHKOK(TF_INQ_VARNATTS(TLID, VARID, I), 'varnatts')
      CALL CHKINT(I, 1, 'attributes left')

C     Alignments: -1 stands for the I/O block size.
      CALL CHKINT(TF__ENDDEF(TLID, 0, -2, 0, 0), TF_ERR_INVALID_ARG,
     +  'alignment below -1')
      CALL CHKOK(TF__ENDDEF(TLID, 0, -1, 0, 4), 'enddef')

C     Data in Fortran order: V(10, 5) is the C variable v[5][10].
      DO 20 J = 1, 5
        DO 10 I = 1, 10
          V(I, J) = 100 * J + I
   10   CONTINUE
   20 CONTINUE
      START(1) = 1
      START(2) = 1
      COUNT(1) = 10
      COUNT(2) = 5
      CALL CHKOK(TF_PUT_VARA_INT(TLID, VARID, START, COUNT, V), 'put')
      IDX(1) = 3
      IDX(2) = 2
      CALL CHKOK(TF_GET_VAR1_INT(TLID, VARID, IDX, ONE), 'get1')
      CALL CHKINT(ONE, 203, 'element (3, 2)')
      IDX(1) = 0
      CALL CHKINT(TF_GET_VAR1_INT(TLID, VARID, IDX, ONE),
     +  TF_ERR_INDEX_BOUND, 'index 0')
      COUNT(1) = -1
      CALL CHKINT(TF_PUT_VARA_INT(TLID, VARID, START, COUNT, V),
     +  TF_ERR_INVALID_ARG, 'negative count')
      COUNT(1) = 5
      COUNT(2) = 5
      STRIDE(1) = 2
      STRIDE(2) = 1
      CALL CHKOK(TF_GET_VARS_INT(TLID, VARID, START, COUNT, STRIDE, S),
     +  'strided')
      CALL CHKINT(S(2, 1), V(3, 1), 'every second latitude')
      CALL CHKINT(S(5, 5), V(9, 5), 'last strided element')
C     A transposed read: T(j, i) receives V(i, j).
      COUNT(1) = 10
      STRIDE(1) = 1
      IMAP(1) = 5
      IMAP(2) = 1
      CALL CHKOK(TF_GET_VARM_INT(TLID, VARID, START, COUNT, STRIDE,
     +  IMAP, T), 'mapped')
      CALL CHKINT(T(2, 7), V(7, 2), 'transposed element')
      CALL CHKINT(T(5, 10), V(10, 5), 'last transposed element')
C     Other memory types, and one the classic format lacks.
      DO 30 I = 1, 10
        SHORTS(I) = INT(I, 2)
        BIG(I) = I
   30 CONTINUE
      COUNT(1) = 10
      CALL CHKOK(TF_PUT_VARA_INT2(TLID, SID, START, COUNT, SHORTS),
     +  'records of shorts')
      CALL CHKOK(TF_INQ_DIMLEN(TLID, RECDIM, REC), 'records')
      CALL CHKINT(REC, 10, 'records written')
      CALL CHKINT(TF_PUT_VARA_INT64(TLID, SID, START, COUNT, BIG),
     +  TF_ERR_BAD_TYPE, '64-bit integers in a classic dataset')

C     Storage properties and caches belong to enhanced datasets.
      CALL CHKINT(TF_SET_VAR_CHUNK_CACHE(TLID, VARID, 4, 10, 50),
     +  TF_ERR_NOT_TL4, 'variable cache')
      CALL CHKINT(TF_INQ_VAR_CHUNKING(TLID, VARID, STORE, CHUNKS),
     +  TF_ERR_NOT_TL4, 'chunking')
      CALL CHKOK(TF_SET_CHUNK_CACHE(32000000, 1000, 29), 'cache')
      CALL CHKOK(TF_GET_CHUNK_CACHE(SIZE, NELEMS, PERCENT), 'get cache')
      CALL CHKTRU(SIZE .EQ. 32000000 .AND. NELEMS .EQ. 1000,
     +  'cache size and slots')
      CALL CHKINT(PERCENT, 29, 'preemption read back as set')
      CALL CHKINT(TF_SET_CHUNK_CACHE(32000000, 1000, 101),
     +  TF_ERR_INVALID_ARG, 'preemption above 100')
      CALL CHKINT(TF_SET_CHUNK_CACHE(32000000, -1, 50),
     +  TF_ERR_INVALID_ARG, 'negative slots')
      CALL CHKOK(TF_SET_CHUNK_CACHE(32000000, 1000, 75), 'cache back')

C     The root group of a classic dataset.
      CALL CHKOK(TF_INQ_GRPNAME(TLID, NAME4), 'grpname')
      CALL CHKTXT(NAME4, '/   ', 'root group name')
      CALL CHKOK(TF_INQ_GRPNAME_FULL(TLID, LEN, NAME12), 'full name')
      CALL CHKINT(LEN, 1, 'full name length')
      CALL CHKTXT(NAME12, '/           ', 'full name')
      CALL CHKOK(TF_INQ_GRPS(TLID, I, IDS), 'groups')
      CALL CHKINT(I, 0, 'no child groups')

C     Whole-dataset calls.
      CALL CHKOK(TF_SET_FILL(TLID, TF_NOFILL, OLD), 'set fill')
      CALL CHKINT(OLD, TF_FILL, 'old fill mode')
      CALL CHKOK(TF_INQ_VARNDIMS(TLID, VARID, NDIMS), 'varndims')
      CALL CHKINT(NDIMS, 2, 'rank')
      CALL CHKOK(TF_SET_DEFAULT_FORMAT(TF_FORMAT_CLASSIC, OLD),
     +  'default format')
      CALL CHKINT(OLD, TF_FORMAT_CLASSIC, 'old default format')
      CALL CHKOK(TF_CLOSE(TLID), 'close')
      CALL CHKOK(TF_DELETE(PATH), 'delete')
      CALL CHKINT(TF_OPEN(PATH, TF_READONLY, TLID), 2,
     +  'deleted file (errno 2)')

C     Messages and the version.
      STATUS = TF_ERR_BAD_ID
      MSG = TF_STRERROR(STATUS)
      CALL CHKTRU(MSG .EQ. 'Telvar: Not a valid ID', 'message padded')
      CALL CHKTRU(TF_ISSYSERR(2), 'errno 2 is a system error')
      CALL CHKTRU(.NOT. TF_ISSYSERR(-33), '-33 is not')
      CALL CHKTRU(.NOT. TF_ISSYSERR(0), '0 is not')
      MSG = TF_INQ_LIBVERS()
      CALL CHKTRU(MSG(1:3) .EQ. '4.0', 'version text')
      END
