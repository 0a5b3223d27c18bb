C     An old program on the version-2 Fortran routines, silent (the
C     return codes are checked): definitions, attributes, numeric and
C     character data with byte index maps, inquiries, and the refusals.
C     Classic, or enhanced when the second argument is "enhanced".
C
C       v2f_program PATH classic|enhanced
      PROGRAM V2FPRG
      IMPLICIT NONE
      INCLUDE 'telvar.inc'
      CHARACTER*256 PATH
      CHARACTER*16 KIND
      CHARACTER*40 TEXT
      CHARACTER*12 NAME
      CHARACTER*8 STR8
      CHARACTER*4 NOPATH
      INTEGER TLID, RC, CMODE, OPTS, I, J, ID
      INTEGER XDIM, YDIM, TDIM, TV, IV, SV, BAD
      INTEGER DIMS(2), START(2), COUNT(2), STRIDE(2), IMAP(2), IDX(2)
      INTEGER NDIMS, NVARS, NATTS, RECDIM, XTYPE, LEN, NVATTS
      INTEGER IDATA(10, 3), IBACK(10, 3), VALID(2), VBACK(2), IVAL
      INTEGER*2 SDATA(10, 3), SBACK(10, 3), STRANS(3, 10)
      CHARACTER*30 TDATA

      CALL GETARG(1, PATH)
      CALL GETARG(2, KIND)
      CMODE = TF_CLOBBER
      IF (KIND .EQ. 'enhanced') CMODE = TF_CLOBBER + TF_ENHANCED
      CALL TLPOPT(0)
      CALL TLGOPT(OPTS)
      CALL CHKINT(OPTS, 0, 'options')
      DO 20 J = 1, 3
        DO 10 I = 1, 10
          IDATA(I, J) = 100 * J + I
          SDATA(I, J) = INT(10 * J + I, 2)
   10   CONTINUE
   20 CONTINUE
      TDATA = 'abcdefghijklmnopqrstuvwxyz0123'

C     Opening and creating: the refusals first.
      NOPATH = CHAR(0) // CHAR(0) // CHAR(0) // CHAR(0)
      CALL CHKINT(TLCRE(NOPATH, CMODE, RC), -1, 'create without path')
      CALL CHKINT(RC, TF_ERR_INVALID_ARG, 'no path')
      CALL CHKINT(TLOPN(PATH, 4096, RC), -1, 'open with a bad flag')
      CALL CHKINT(RC, TF_ERR_INVALID_ARG, 'bad flag')
      CALL CHKINT(TLOPN('/nonexistent/v2f', 0, RC), -1, 'missing file')
      CALL CHKINT(RC, TF_ERR_SYSTEM, 'operating-system error')
      TLID = TLCRE(PATH, CMODE, RC)
      CALL CHKOK(RC, 'create')

C     Definitions: ids count from 1.
      CALL CHKINT(TLDDEF(TLID, 'x', 10, RC), 1, 'first dimension')
      YDIM = TLDDEF(TLID, 'y', 3, RC)
      XDIM = TLDID(TLID, 'x', RC)
      CALL CHKINT(XDIM, 1, 'dimension id by name')
      CALL TLINQ(TLID, NDIMS, NVARS, NATTS, RECDIM, RC)
      CALL CHKOK(RC, 'inquire')
      CALL CHKINT(RECDIM, -1, 'no record dimension')
      CALL CHKINT(TLDDEF(TLID, 'neg', -3, RC), -1, 'negative length')
      CALL CHKINT(RC, TF_ERR_DIM_SIZE, 'negative length')
      TDIM = TLDDEF(TLID, 'time', 0, RC)
      CALL CHKINT(TDIM, 3, 'record dimension')
      DIMS(1) = XDIM
      DIMS(2) = YDIM
      TV = TLVDEF(TLID, 'tv', TF_CHAR, 2, DIMS, RC)
      CALL CHKINT(TV, 1, 'first variable')
      IV = TLVDEF(TLID, 'iv', TF_INT, 2, DIMS, RC)
      SV = TLVDEF(TLID, 'sv', TF_SHORT, 2, DIMS, RC)
      CALL CHKINT(TLVID(TLID, 'sv', RC), SV, 'variable id by name')
      CALL CHKINT(TLVDEF(TLID, 'big', TF_INT, 2000, DIMS, RC), -1,
     +  'too many dimensions')
      CALL CHKINT(RC, TF_ERR_MAX_DIMS, 'too many dimensions')
      CALL TLAPTC(TLID, 0, 'title', TF_CHAR, 5, 'hello', RC)
      CALL CHKOK(RC, 'title')
      VALID(1) = 0
      VALID(2) = 500
      CALL TLAPT(TLID, IV, 'valid', TF_INT, 2, VALID, RC)
      CALL CHKOK(RC, 'valid')
      CALL TLAPT(TLID, IV, 'bad', TF_CHAR, 2, VALID, RC)
      CALL CHKINT(RC, TF_ERR_CHAR, 'numeric attribute of type char')
      CALL CHKINT(TLTLEN(TF_DOUBLE, RC), 8, 'size of a double')
      CALL CHKINT(TLTLEN(99, RC), -1, 'size of no type')
      CALL CHKINT(RC, TF_ERR_BAD_TYPE, 'size of no type')
      CALL CHKINT(TLSFIL(TLID, TF_NOFILL, RC), TF_FILL, 'fill mode')
      CALL CHKINT(TLSFIL(TLID, TF_FILL, RC), TF_NOFILL, 'fill mode')
      CALL TLENDF(TLID, RC)
      CALL CHKOK(RC, 'enddef')

C     Character data with an explicit length: 10 x 3 characters.
      START(1) = 1
      START(2) = 1
      COUNT(1) = 10
      COUNT(2) = 3
      CALL TLVPTC(TLID, TV, START, COUNT, TDATA, 29, RC)
      CALL CHKINT(RC, TF_ERR_STRING_SHORT, '29 characters for 30')
      CALL TLVPTC(TLID, TV, START, COUNT, TDATA, 30, RC)
      CALL CHKOK(RC, 'text')
      TEXT = '****************************************'
      CALL TLVGTC(TLID, TV, START, COUNT, TEXT, 40, RC)
      CALL CHKOK(RC, 'text back')
      CALL CHKTXT(TEXT, TDATA // '          ', 'text padded')
      IDX(1) = 2
      IDX(2) = 1
      CALL TLVG1C(TLID, TV, IDX, STR8, RC)
      CALL CHKOK(RC, 'one character')
      CALL CHKTRU(STR8(1:1) .EQ. 'b', 'character (2, 1)')
      CALL TLVP1C(TLID, IV, IDX, 'z', RC)
      CALL CHKINT(RC, TF_ERR_CHAR, 'character into an int variable')
      IVAL = 5
      CALL TLVPT1(TLID, TV, IDX, IVAL, RC)
      CALL CHKINT(RC, TF_ERR_CHAR, 'number into a char variable')

C     Numeric data in the variable's own type.
      CALL TLVPT(TLID, IV, START, COUNT, IDATA, RC)
      CALL CHKOK(RC, 'ints')
      CALL TLVGT(TLID, IV, START, COUNT, IBACK, RC)
      CALL CHKOK(RC, 'ints back')
      CALL CHKINT(IBACK(7, 3), 307, 'int (7, 3)')
      CALL TLVPT1(TLID, IV, IDX, IVAL, RC)
      CALL CHKOK(RC, 'one int')
      CALL TLVGT1(TLID, IV, IDX, IVAL, RC)
      CALL CHKINT(IVAL, 5, 'one int back')
      COUNT(1) = -1
      CALL TLVGT(TLID, IV, START, COUNT, IBACK, RC)
      CALL CHKINT(RC, TF_ERR_INVALID_ARG, 'negative count')
      COUNT(1) = 10

C     Index maps in bytes; a first entry of 0 is the natural order.
      STRIDE(1) = 1
      STRIDE(2) = 1
      IMAP(1) = 0
      IMAP(2) = 0
      CALL TLVPTG(TLID, SV, START, COUNT, STRIDE, IMAP, SDATA, RC)
      CALL CHKOK(RC, 'shorts')
      IMAP(1) = 2
      IMAP(2) = 20
      CALL TLVGTG(TLID, SV, START, COUNT, STRIDE, IMAP, SBACK, RC)
      CALL CHKOK(RC, 'shorts, map (2, 20)')
      CALL CHKINT(INT(SBACK(4, 2)), 24, 'natural order')
      IMAP(1) = 0
      IMAP(2) = 7
      SBACK(4, 2) = 0
      CALL TLVGTG(TLID, SV, START, COUNT, STRIDE, IMAP, SBACK, RC)
      CALL CHKINT(INT(SBACK(4, 2)), 24, 'map (0, x)')
      IMAP(1) = 6
      IMAP(2) = 2
      CALL TLVGTG(TLID, SV, START, COUNT, STRIDE, IMAP, STRANS, RC)
      CALL CHKOK(RC, 'transposed shorts')
      CALL CHKINT(INT(STRANS(2, 4)), 24, 'transposed element')

C     Inquiries and attribute calls.
      CALL TLDINQ(TLID, XDIM, NAME, LEN, RC)
      CALL CHKTXT(NAME, 'x           ', 'dimension name')
      CALL CHKINT(LEN, 10, 'dimension length')
      CALL TLVINQ(TLID, IV, NAME, XTYPE, NDIMS, DIMS, NVATTS, RC)
      CALL CHKTXT(NAME, 'iv          ', 'variable name')
      CALL CHKTRU(XTYPE .EQ. TF_INT .AND. NDIMS .EQ. 2 .AND.
     +  DIMS(1) .EQ. XDIM .AND. DIMS(2) .EQ. YDIM .AND.
     +  NVATTS .EQ. 1, 'variable inquiry')
      CALL TLAINQ(TLID, 0, 'title', XTYPE, LEN, RC)
      CALL CHKTRU(XTYPE .EQ. TF_CHAR .AND. LEN .EQ. 5, 'title')
      STR8 = '########'
      CALL TLAGTC(TLID, 0, 'title', STR8, 4, RC)
      CALL CHKINT(RC, TF_ERR_STRING_SHORT, 'title in 4 characters')
      CALL TLAGTC(TLID, 0, 'title', STR8, 8, RC)
      CALL CHKTXT(STR8, 'hello   ', 'title padded')
      CALL TLAGT(TLID, IV, 'valid', VBACK, RC)
      CALL CHKINT(VBACK(2), 500, 'numeric attribute')
      CALL TLANAM(TLID, IV, 1, NAME, RC)
      CALL CHKTXT(NAME, 'valid       ', 'attribute name')
      CALL TLREDF(TLID, RC)
      CALL TLACPY(TLID, IV, 'valid', TLID, SV, RC)
      CALL CHKOK(RC, 'copy')
      CALL TLAREN(TLID, SV, 'valid', 'range', RC)
      CALL CHKOK(RC, 'rename')
      CALL TLADEL(TLID, SV, 'range', RC)
      CALL CHKOK(RC, 'delete')
      CALL TLDREN(TLID, YDIM, 'why', RC)
      CALL TLVREN(TLID, SV, 'shorts', RC)
      CALL CHKOK(RC, 'renames')
      CALL TLENDF(TLID, RC)
      CALL TLSNC(TLID, RC)
      CALL CHKOK(RC, 'sync')
      CALL TLCLOS(TLID, RC)
      CALL CHKOK(RC, 'close')
      CALL TLCLOS(TLID, RC)
      CALL CHKINT(RC, TF_ERR_BAD_ID, 'closed twice')

C     Reopened.
      TLID = TLOPN(PATH, 0, RC)
      CALL CHKOK(RC, 'open')
      ID = TLVID(TLID, 'shorts', RC)
      CALL CHKINT(ID, SV, 'renamed variable')
      CALL TLVGT(TLID, IV, START, COUNT, IBACK, RC)
      CALL CHKINT(IBACK(2, 1), 5, 'value after reopening')
      CALL TLABOR(TLID, RC)
      CALL CHKOK(RC, 'abort')
      BAD = TLDID(TLID, 'x', RC)
      CALL CHKINT(RC, TF_ERR_BAD_ID, 'aborted')
      END
