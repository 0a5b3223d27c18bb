C     Writes a dataset through the Fortran binding, with arrays in
C     Fortran order, closes it, opens it again and reads everything
C     back.  The dataset is classic, or enhanced when the second
C     argument is "enhanced"; c_reader then checks the same file from C.
C
C       tf_roundtrip PATH classic|enhanced
      PROGRAM TFRT
      IMPLICIT NONE
      INCLUDE 'telvar.inc'
      INTEGER NX, NY, NT, NL
      PARAMETER (NX = 4, NY = 3, NT = 2, NL = 5)
      CHARACTER*256 PATH
      CHARACTER*16 KIND
      INTEGER TLID, CMODE, FMT, I, J, K
      INTEGER XDIM, YDIM, TDIM, LDIM, DIMS(3)
      INTEGER TEMPID, GRIDID, NAMEID, SCALID
      REAL TEMP(NX, NY, NT), TBACK(NX, NY, NT), RANGE(2), RBACK(2)
      INTEGER GRID(NX, NY), GBACK(NX, NY), START(3), COUNT(3)
      INTEGER VERS(2), VBACK(2), NONE(1)
      CHARACTER*(NL) NAMES(NY), NBACK(NY)
      DOUBLE PRECISION SCALE
      CHARACTER*12 NAME12
      CHARACTER*6 UNITS
      CHARACTER*2 NAME2
      INTEGER NDIMS, NVARS, NATTS, UNLIM, XTYPE, LEN, VDIMS(3), ID
      DATA NAMES /'alpha', 'beta', 'gamma'/
      DATA RANGE /-40.0, 60.0/, VERS /2, 7/, NONE /1/

      CALL GETARG(1, PATH)
      CALL GETARG(2, KIND)
      CMODE = TF_CLOBBER
      FMT = TF_FORMAT_CLASSIC
      IF (KIND .EQ. 'enhanced') THEN
        CMODE = TF_CLOBBER + TF_ENHANCED
        FMT = TF_FORMAT_ENHANCED
      END IF
      DO 30 K = 1, NT
        DO 20 J = 1, NY
          DO 10 I = 1, NX
            TEMP(I, J, K) = 1000.0 * K + 10.0 * J + I
            GRID(I, J) = 100 * J + I
   10     CONTINUE
   20   CONTINUE
   30 CONTINUE

C     Definitions: dimension and variable ids count from 1.
      CALL CHKOK(TF_CREATE(PATH, CMODE, TLID), 'create')
      CALL CHKOK(TF_DEF_DIM(TLID, 'x', NX, XDIM), 'def x')
      CALL CHKINT(XDIM, 1, 'first dimension id')
      CALL CHKOK(TF_DEF_DIM(TLID, 'y', NY, YDIM), 'def y')
      CALL CHKOK(TF_DEF_DIM(TLID, 'time', TF_UNLIMITED, TDIM), 'def t')
      CALL CHKOK(TF_DEF_DIM(TLID, 'len', NL, LDIM), 'def len')
      CALL CHKINT(LDIM, 4, 'fourth dimension id')
      DIMS(1) = XDIM
      DIMS(2) = YDIM
      DIMS(3) = TDIM
      CALL CHKOK(TF_DEF_VAR(TLID, 'temp', TF_FLOAT, 3, DIMS, TEMPID),
     +  'def temp')
      CALL CHKINT(TEMPID, 1, 'first variable id')
      CALL CHKOK(TF_DEF_VAR(TLID, 'grid', TF_INT, 2, DIMS, GRIDID),
     +  'def grid')
      DIMS(1) = LDIM
      DIMS(2) = YDIM
      CALL CHKOK(TF_DEF_VAR(TLID, 'names', TF_CHAR, 2, DIMS, NAMEID),
     +  'def names')
      CALL CHKOK(TF_DEF_VAR(TLID, 'scale', TF_DOUBLE, 0, DIMS, SCALID),
     +  'def scale')
      CALL CHKOK(TF_PUT_ATT_TEXT(TLID, TEMPID, 'units', 6, 'kelvin'),
     +  'units')
      CALL CHKOK(TF_PUT_ATT_REAL(TLID, TEMPID, 'range', TF_FLOAT, 2,
     +  RANGE), 'range')
      CALL CHKOK(TF_PUT_ATT_TEXT(TLID, 0, 'title', 9, 'roundtrip'),
     +  'global title')
      CALL CHKOK(TF_PUT_ATT_INT(TLID, TF_GLOBAL, 'version', TF_SHORT,
     +  2, VERS), 'global version')
      CALL CHKOK(TF_ENDDEF(TLID), 'enddef')

C     Data, one record at a time and whole variables.
      COUNT(1) = NX
      COUNT(2) = NY
      COUNT(3) = 1
      DO 40 K = 1, NT
        START(1) = 1
        START(2) = 1
        START(3) = K
        CALL CHKOK(TF_PUT_VARA_REAL(TLID, TEMPID, START, COUNT,
     +    TEMP(1, 1, K)), 'put record')
   40 CONTINUE
      CALL CHKOK(TF_PUT_VAR_INT(TLID, GRIDID, GRID), 'put grid')
      CALL CHKOK(TF_PUT_VAR_TEXT(TLID, NAMEID, NAMES), 'put names')
      CALL CHKOK(TF_PUT_VAR1_DOUBLE(TLID, SCALID, NONE, 2.5D0),
     +  'put scale')
      CALL CHKOK(TF_CLOSE(TLID), 'close')

C     Everything back.
      CALL CHKOK(TF_OPEN(PATH, TF_READONLY, TLID), 'open')
      CALL CHKOK(TF_INQ_FORMAT(TLID, I), 'format')
      CALL CHKINT(I, FMT, 'format')
      CALL CHKOK(TF_INQ(TLID, NDIMS, NVARS, NATTS, UNLIM), 'inq')
      CALL CHKINT(NDIMS, 4, 'ndims')
      CALL CHKINT(NVARS, 4, 'nvars')
      CALL CHKINT(NATTS, 2, 'natts')
      CALL CHKINT(UNLIM, 3, 'unlimited dimension')
      CALL CHKOK(TF_INQ_DIM(TLID, 3, NAME12, LEN), 'inq dim')
      CALL CHKTXT(NAME12, 'time        ', 'padded dimension name')
      CALL CHKINT(LEN, NT, 'records')
      CALL CHKOK(TF_INQ_DIMNAME(TLID, 3, NAME2), 'inq dimname')
      CALL CHKTXT(NAME2, 'ti', 'truncated dimension name')
      CALL CHKOK(TF_INQ_VARID(TLID, 'grid', ID), 'inq varid')
      CALL CHKINT(ID, GRIDID, 'grid id')
      CALL CHKOK(TF_INQ_VAR(TLID, TEMPID, NAME12, XTYPE, NDIMS, VDIMS,
     +  NATTS), 'inq var')
      CALL CHKTXT(NAME12, 'temp        ', 'variable name')
      CALL CHKINT(XTYPE, TF_FLOAT, 'variable type')
      CALL CHKINT(NDIMS, 3, 'variable rank')
      CALL CHKINT(VDIMS(1), XDIM, 'fastest dimension')
      CALL CHKINT(VDIMS(3), TDIM, 'slowest dimension')
      CALL CHKINT(NATTS, 2, 'variable attributes')
      CALL CHKOK(TF_GET_VAR_REAL(TLID, TEMPID, TBACK), 'get temp')
      DO 70 K = 1, NT
        DO 60 J = 1, NY
          DO 50 I = 1, NX
            CALL CHKTRU(TBACK(I, J, K) .EQ. TEMP(I, J, K), 'temp')
   50     CONTINUE
   60   CONTINUE
   70 CONTINUE
      START(1) = 2
      START(2) = 3
      COUNT(1) = 3
      COUNT(2) = 1
      CALL CHKOK(TF_GET_VARA_INT(TLID, GRIDID, START, COUNT, GBACK),
     +  'get grid box')
      CALL CHKINT(GBACK(1, 1), GRID(2, 3), 'box start')
      CALL CHKINT(GBACK(3, 1), GRID(4, 3), 'box end')
      CALL CHKOK(TF_GET_VAR_TEXT(TLID, NAMEID, NBACK), 'get names')
      CALL CHKTXT(NBACK(2), 'beta ', 'names')
      CALL CHKTXT(NBACK(3), 'gamma', 'names')
      CALL CHKOK(TF_GET_VAR1_DOUBLE(TLID, SCALID, NONE, SCALE),
     +  'get scale')
      CALL CHKTRU(SCALE .EQ. 2.5D0, 'scale')
      CALL CHKOK(TF_GET_ATT_TEXT(TLID, TEMPID, 'units', UNITS),
     +  'get units')
      CALL CHKTXT(UNITS, 'kelvin', 'units')
      CALL CHKOK(TF_GET_ATT_REAL(TLID, TEMPID, 'range', RBACK),
     +  'get range')
      CALL CHKTRU(RBACK(1) .EQ. -40.0 .AND. RBACK(2) .EQ. 60.0,
     +  'range')
      CALL CHKOK(TF_INQ_ATT(TLID, 0, 'version', XTYPE, LEN),
     +  'inq version')
      CALL CHKINT(XTYPE, TF_SHORT, 'version type')
      CALL CHKINT(LEN, 2, 'version length')
      CALL CHKOK(TF_GET_ATT_INT(TLID, 0, 'version', VBACK),
     +  'get version')
      CALL CHKINT(VBACK(2), 7, 'version')
      CALL CHKOK(TF_INQ_ATTNAME(TLID, 0, 1, NAME12), 'attname')
      CALL CHKTXT(NAME12, 'title       ', 'first global attribute')
      CALL CHKOK(TF_CLOSE(TLID), 'close again')
      END
