C     The enhanced model through the Fortran binding: groups, several
C     unlimited dimensions, storage properties in Fortran order, chunk
C     caches, user-defined types, 64-bit integers; closed, opened again
C     and read back.
C
C       tf_enhanced PATH
      PROGRAM TFENH
      IMPLICIT NONE
      INCLUDE 'telvar.inc'
      CHARACTER*256 PATH
      CHARACTER*12 NAME, FULL
      INTEGER TLID, GRP, ID, N, I, LEN, PARENT, EQUAL
      INTEGER XDIM, TDIM, UDIM, GDIM, DIMS(2), IDS(8)
      INTEGER DATAID, CHUNKID, FIXID, GVID, PID
      INTEGER STORE, CHUNKS(2), SHUF, DEFL, LEVEL, FLETCH, ENDIAN
      INTEGER NOFILL, FILLV, SIZE, NELEMS, PERCENT
      INTEGER CT, GT, ET, OT, VT, FT, OFF, ND, NF, BT, BSZ, CLASS
      INTEGER SIZES(2), DSZ(2), EVAL, START(2), COUNT(2)
      INTEGER GVALS(2), GBACK(2), PAIRV(4), PBACK(4), VDATA(3), VOUT(3)
      DOUBLE PRECISION PAIRD(2), PBACKD(2)
      EQUIVALENCE (PAIRV, PAIRD), (PBACK, PBACKD)
      INTEGER*8 BIG(6, 2), BBACK(6, 2), ELEM(2)
      REAL R(6, 2), RBACK(6, 2)

      CALL GETARG(1, PATH)
      DO 20 I = 1, 6
        BIG(I, 1) = I
        BIG(I, 1) = BIG(I, 1) * 1000000000 * 5
        BIG(I, 2) = -BIG(I, 1)
        R(I, 1) = 0.5 * I
        R(I, 2) = -0.5 * I
   20 CONTINUE
      CALL CHKOK(TF_CREATE(PATH, TF_CLOBBER + TF_ENHANCED, TLID),
     +  'create')
      CALL CHKOK(TF_INQ_FORMAT(TLID, I), 'format')
      CALL CHKINT(I, TF_FORMAT_ENHANCED, 'enhanced format')

C     Groups.
      CALL CHKOK(TF_DEF_GRP(TLID, 'sub', GRP), 'def group')
      CALL CHKOK(TF_INQ_GRPNAME(GRP, NAME), 'group name')
      CALL CHKTXT(NAME, 'sub         ', 'group name')
      CALL CHKOK(TF_INQ_GRPNAME_FULL(GRP, LEN, FULL), 'full name')
      CALL CHKINT(LEN, 4, 'full name length')
      CALL CHKTXT(FULL, '/sub        ', 'full name')
      CALL CHKOK(TF_INQ_GRPNAME_LEN(GRP, LEN), 'full name length')
      CALL CHKINT(LEN, 4, 'full name length')
      CALL CHKOK(TF_INQ_GRP_PARENT(GRP, PARENT), 'parent')
      CALL CHKINT(PARENT, TLID, 'parent is the root')
      CALL CHKOK(TF_INQ_GRPS(TLID, N, IDS), 'groups')
      CALL CHKTRU(N .EQ. 1 .AND. IDS(1) .EQ. GRP, 'one child group')
      CALL CHKOK(TF_INQ_GRP_TLID(TLID, 'sub', ID), 'group by name')
      CALL CHKINT(ID, GRP, 'group by name')
      CALL CHKOK(TF_INQ_GRP_FULL_TLID(TLID, '/sub', ID), 'by path')
      CALL CHKINT(ID, GRP, 'group by full name')
      CALL CHKOK(TF_INQ_TLID(TLID, 'sub', ID), 'inq tlid')
      CALL CHKINT(ID, GRP, 'group by tlid inquiry')
      CALL CHKINT(TF_CLOSE(GRP), TF_ERR_BAD_GROUP_ID, 'close a group')

C     Dimensions: two unlimited ones.
      CALL CHKOK(TF_DEF_DIM(TLID, 'x', 6, XDIM), 'def x')
      CALL CHKOK(TF_DEF_DIM(TLID, 't', TF_UNLIMITED, TDIM), 'def t')
      CALL CHKOK(TF_DEF_DIM(TLID, 'u', TF_UNLIMITED, UDIM), 'def u')
      CALL CHKOK(TF_INQ_UNLIMDIMS(TLID, N, IDS), 'unlimdims')
      CALL CHKTRU(N .EQ. 2 .AND. IDS(1) + IDS(2) .EQ. TDIM + UDIM,
     +  'both unlimited dimensions, ids from 1')
      CALL CHKOK(TF_DEF_DIM(GRP, 'g', 2, GDIM), 'def g')

C     Variables and their storage, vectors in Fortran order.
      DIMS(1) = XDIM
      DIMS(2) = TDIM
      CALL CHKOK(TF_DEF_VAR(TLID, 'data', TF_INT64, 2, DIMS, DATAID),
     +  'def data')
      CALL CHKOK(TF_DEF_VAR(TLID, 'chunked', TF_FLOAT, 2, DIMS,
     +  CHUNKID), 'def chunked')
      CHUNKS(1) = 3
      CHUNKS(2) = 1
      CALL CHKOK(TF_DEF_VAR_CHUNKING(TLID, CHUNKID, 0, CHUNKS),
     +  'chunking')
      CALL CHKOK(TF_DEF_VAR_DEFLATE(TLID, CHUNKID, 1, 1, 5), 'deflate')
      CALL CHKOK(TF_DEF_VAR_FLETCHER32(TLID, CHUNKID, 1), 'fletcher32')
      CALL CHKOK(TF_DEF_VAR_ENDIAN(TLID, CHUNKID, 2), 'endian')
      CALL CHKOK(TF_SET_VAR_CHUNK_CACHE(TLID, CHUNKID, 4, 211, 50),
     +  'variable cache')
      CALL CHKINT(TF_SET_VAR_CHUNK_CACHE(TLID, CHUNKID, 4, -1, 50),
     +  TF_ERR_INVALID_ARG, 'negative slots')
      CALL CHKOK(TF_GET_VAR_CHUNK_CACHE(TLID, CHUNKID, SIZE, NELEMS,
     +  PERCENT), 'get variable cache')
      CALL CHKTRU(SIZE .EQ. 4 .AND. NELEMS .EQ. 211 .AND.
     +  PERCENT .EQ. 50, 'cache in MiB, slots, percent')
      CALL CHKOK(TF_DEF_VAR(TLID, 'fixed', TF_INT, 1, DIMS, FIXID),
     +  'def fixed')
      FILLV = -1
      CALL CHKOK(TF_DEF_VAR_FILL(TLID, FIXID, 0, FILLV), 'fill')
      DIMS(1) = GDIM
      CALL CHKOK(TF_DEF_VAR(GRP, 'gv', TF_INT, 1, DIMS, GVID), 'def gv')

C     User-defined types.
      CALL CHKOK(TF_DEF_COMPOUND(TLID, 16, 'pair', CT), 'compound')
      CALL CHKOK(TF_INSERT_COMPOUND(TLID, CT, 'a', 0, TF_INT), 'a')
      CALL CHKOK(TF_INSERT_COMPOUND(TLID, CT, 'b', 8, TF_DOUBLE), 'b')
      CALL CHKOK(TF_DEF_COMPOUND(TLID, 24, 'grid', GT), 'grid')
      SIZES(1) = 3
      SIZES(2) = 2
      CALL CHKINT(TF_INSERT_ARRAY_COMPOUND(TLID, GT, 'm', 0, TF_INT,
     +  0, SIZES), TF_ERR_INVALID_ARG, 'array field of no dimension')
      CALL CHKOK(TF_INSERT_ARRAY_COMPOUND(TLID, GT, 'm', 0, TF_INT,
     +  2, SIZES), 'array field')
      CALL CHKOK(TF_DEF_ENUM(TLID, TF_INT, 'color', ET), 'enum')
      EVAL = -1
      CALL CHKOK(TF_INSERT_ENUM(TLID, ET, 'red', EVAL), 'red')
      EVAL = 2
      CALL CHKOK(TF_INSERT_ENUM(TLID, ET, 'blue', EVAL), 'blue')
      CALL CHKOK(TF_DEF_OPAQUE(TLID, 10, 'blob', OT), 'opaque')
      CALL CHKOK(TF_DEF_VLEN(TLID, 'ints', TF_INT, VT), 'vlen')
      CALL CHKOK(TF_DEF_VAR(TLID, 'p', CT, 0, DIMS, PID), 'def p')
      CALL CHKOK(TF_ENDDEF(TLID), 'enddef')

C     Data.
      START(1) = 1
      START(2) = 1
      COUNT(1) = 6
      COUNT(2) = 2
      CALL CHKOK(TF_PUT_VARA_INT64(TLID, DATAID, START, COUNT, BIG),
     +  'put 64-bit integers')
      CALL CHKOK(TF_PUT_VARA_REAL(TLID, CHUNKID, START, COUNT, R),
     +  'put chunked')
      GVALS(1) = 5
      GVALS(2) = 6
      CALL CHKOK(TF_PUT_VAR_INT(GRP, GVID, GVALS), 'put group var')
      PAIRV(1) = 7
      PAIRV(2) = 0
      PAIRD(2) = 2.5D0
      CALL CHKOK(TF_PUT_VAR(TLID, PID, PAIRV), 'put compound')
      ELEM(1) = 0
      ELEM(2) = 0
      VDATA(1) = 1
      VDATA(2) = 2
      VDATA(3) = 3
      CALL CHKOK(TF_PUT_VLEN_ELEMENT(TLID, VT, ELEM, 3, VDATA),
     +  'vlen element')
      CALL CHKOK(TF_GET_VLEN_ELEMENT(TLID, VT, ELEM, LEN, VOUT),
     +  'vlen element back')
      CALL CHKTRU(LEN .EQ. 3 .AND. VOUT(3) .EQ. 3, 'vlen values')
      CALL CHKOK(TF_CLOSE(TLID), 'close')

C     Everything back.
      CALL CHKOK(TF_OPEN(PATH, TF_READONLY, TLID), 'open')
      CALL CHKOK(TF_INQ_DIMLEN(TLID, TDIM, LEN), 'records')
      CALL CHKINT(LEN, 2, 'records of t')
      CALL CHKOK(TF_GET_VARA_INT64(TLID, DATAID, START, COUNT, BBACK),
     +  'get 64-bit integers')
      CALL CHKTRU(BBACK(6, 1) .EQ. BIG(6, 1) .AND.
     +  BBACK(3, 2) .EQ. BIG(3, 2), '64-bit values')
      CALL CHKOK(TF_GET_VARA_REAL(TLID, CHUNKID, START, COUNT, RBACK),
     +  'get chunked')
      CALL CHKTRU(RBACK(5, 2) .EQ. R(5, 2), 'chunked values')
      CALL CHKOK(TF_INQ_VAR_CHUNKING(TLID, CHUNKID, STORE, CHUNKS),
     +  'inq chunking')
      CALL CHKTRU(STORE .EQ. 0 .AND. CHUNKS(1) .EQ. 3 .AND.
     +  CHUNKS(2) .EQ. 1, 'chunk sizes in Fortran order')
      CALL CHKOK(TF_INQ_VAR_CHUNKING(TLID, FIXID, STORE, CHUNKS),
     +  'inq contiguous')
      CALL CHKTRU(STORE .NE. 0, 'contiguous storage')
      CALL CHKOK(TF_INQ_VAR_DEFLATE(TLID, CHUNKID, SHUF, DEFL, LEVEL),
     +  'inq deflate')
      CALL CHKTRU(SHUF .EQ. 1 .AND. DEFL .EQ. 1 .AND. LEVEL .EQ. 5,
     +  'deflate settings')
      CALL CHKOK(TF_INQ_VAR_FLETCHER32(TLID, CHUNKID, FLETCH), 'f32')
      CALL CHKINT(FLETCH, 1, 'fletcher32')
      CALL CHKOK(TF_INQ_VAR_ENDIAN(TLID, CHUNKID, ENDIAN), 'endian')
      CALL CHKINT(ENDIAN, 2, 'big-endian')
      CALL CHKOK(TF_INQ_VAR_FILL(TLID, FIXID, NOFILL, FILLV), 'fill')
      CALL CHKTRU(NOFILL .EQ. 0 .AND. FILLV .EQ. -1, 'fill value')
      CALL CHKOK(TF_INQ_GRP_TLID(TLID, 'sub', GRP), 'group again')
      CALL CHKOK(TF_GET_VAR_INT(GRP, GVID, GBACK), 'get group var')
      CALL CHKINT(GBACK(2), 6, 'group variable')
      CALL CHKOK(TF_INQ_VARIDS(TLID, N, IDS), 'varids')
      CALL CHKTRU(N .EQ. 4 .AND. IDS(1) .EQ. 1 .AND. IDS(4) .EQ. 4,
     +  'root variables from 1')
      CALL CHKOK(TF_INQ_DIMIDS(GRP, N, IDS, 1), 'dimids with parents')
      CALL CHKINT(N, 4, 'dimensions visible from the group')

C     The types, read from the file.
      CALL CHKOK(TF_INQ_TYPEID(TLID, 'pair', ID), 'typeid')
      CALL CHKINT(ID, CT, 'compound type id')
      CALL CHKOK(TF_INQ_COMPOUND(TLID, CT, NAME, SIZE, NF), 'pair')
      CALL CHKTXT(NAME, 'pair        ', 'compound name')
      CALL CHKTRU(SIZE .EQ. 16 .AND. NF .EQ. 2, 'compound size')
      CALL CHKOK(TF_INQ_COMPOUND_FIELDINDEX(TLID, CT, 'b', ID), 'b')
      CALL CHKINT(ID, 2, 'field index from 1')
      CALL CHKOK(TF_INQ_COMPOUND_FIELDOFFSET(TLID, CT, 2, OFF), 'off')
      CALL CHKINT(OFF, 8, 'field offset')
      CALL CHKOK(TF_INQ_COMPOUND_FIELDTYPE(TLID, CT, 1, FT), 'type')
      CALL CHKINT(FT, TF_INT, 'field type')
      CALL CHKOK(TF_INQ_COMPOUND_FIELDNAME(TLID, CT, 2, NAME), 'fname')
      CALL CHKTXT(NAME, 'b           ', 'field name')
      CALL CHKOK(TF_INQ_COMPOUND_FIELD(TLID, GT, 1, NAME, OFF, FT, ND,
     +  DSZ), 'array field')
      CALL CHKTRU(ND .EQ. 2 .AND. DSZ(1) .EQ. 3 .AND. DSZ(2) .EQ. 2,
     +  'field sizes in Fortran order')
      DSZ(1) = 0
      CALL CHKOK(TF_INQ_COMPOUND_FIELDDIM_SIZES(TLID, GT, 1, DSZ),
     +  'field sizes')
      CALL CHKTRU(DSZ(1) .EQ. 3 .AND. DSZ(2) .EQ. 2, 'field sizes')
      CALL CHKOK(TF_INQ_ENUM(TLID, ET, NAME, BT, BSZ, N), 'enum')
      CALL CHKTRU(BT .EQ. TF_INT .AND. BSZ .EQ. 4 .AND. N .EQ. 2,
     +  'enum base and members')
      CALL CHKOK(TF_INQ_ENUM_MEMBER(TLID, ET, 2, NAME, EVAL), 'member')
      CALL CHKTXT(NAME, 'blue        ', 'second member')
      CALL CHKINT(EVAL, 2, 'member value')
      CALL CHKOK(TF_INQ_ENUM_IDENT(TLID, ET, -1, NAME), 'ident')
      CALL CHKTXT(NAME, 'red         ', 'member of value -1')
      CALL CHKOK(TF_INQ_OPAQUE(TLID, OT, NAME, SIZE), 'opaque')
      CALL CHKINT(SIZE, 10, 'opaque size')
      CALL CHKOK(TF_INQ_VLEN(TLID, VT, NAME, SIZE, BT), 'vlen')
      CALL CHKTRU(SIZE .EQ. 16 .AND. BT .EQ. TF_INT, 'vlen datum')
      CALL CHKOK(TF_INQ_USER_TYPE(TLID, ET, NAME, SIZE, BT, NF,
     +  CLASS), 'user type')
      CALL CHKINT(CLASS, TF_ENUM, 'enum class')
      CALL CHKOK(TF_INQ_TYPE(TLID, TF_DOUBLE, NAME, SIZE), 'atomic')
      CALL CHKTXT(NAME, 'double      ', 'atomic type name')
      CALL CHKOK(TF_INQ_TYPEIDS(TLID, N, IDS), 'typeids')
      CALL CHKINT(N, 5, 'five types')
      CALL CHKOK(TF_INQ_TYPE_EQUAL(TLID, CT, TLID, CT, EQUAL), 'equal')
      CALL CHKINT(EQUAL, 1, 'a type equals itself')
      CALL CHKOK(TF_GET_VAR(TLID, PID, PBACK), 'get compound')
      CALL CHKTRU(PBACK(1) .EQ. 7 .AND. PBACKD(2) .EQ. 2.5D0,
     +  'compound value')
      CALL CHKOK(TF_CLOSE(TLID), 'close again')
      END
