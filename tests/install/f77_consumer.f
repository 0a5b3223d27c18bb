C     An old Fortran program outside the source tree, built against the
C     installed telvar.inc and library.  It passes REAL and INTEGER
C     arrays to the same type-generic routine, as such programs do
C     (gfortran needs -fallow-argument-mismatch for that).
      PROGRAM F77CON
      IMPLICIT NONE
      INCLUDE 'telvar.inc'
      CHARACTER*256 PATH
      INTEGER TLID, RC, XDIM, RVAR, IVAR, DIMS(1), START(1), COUNT(1)
      REAL R(3), RBACK(3)
      INTEGER I(3), IBACK(3), STATUS
      DATA R /1.5, 2.5, 3.5/, I /4, 5, 6/

      CALL GETARG(1, PATH)
      TLID = TLCRE(PATH, TF_CLOBBER, RC)
      XDIM = TLDDEF(TLID, 'x', 3, RC)
      DIMS(1) = XDIM
      RVAR = TLVDEF(TLID, 'r', TF_FLOAT, 1, DIMS, RC)
      IVAR = TLVDEF(TLID, 'i', TF_INT, 1, DIMS, RC)
      CALL TLENDF(TLID, RC)
      START(1) = 1
      COUNT(1) = 3
      CALL TLVPT(TLID, RVAR, START, COUNT, R, RC)
      CALL TLVPT(TLID, IVAR, START, COUNT, I, RC)
      CALL TLCLOS(TLID, RC)
      IF (RC .NE. 0) STOP 1

      STATUS = TF_OPEN(PATH, TF_READONLY, TLID)
      IF (STATUS .NE. TF_OK) STOP 2
      STATUS = TF_GET_VARA_REAL(TLID, RVAR, START, COUNT, RBACK)
      IF (STATUS .NE. TF_OK .OR. RBACK(3) .NE. 3.5) STOP 3
      STATUS = TF_GET_VAR_INT(TLID, IVAR, IBACK)
      IF (STATUS .NE. TF_OK .OR. IBACK(2) .NE. 5) STOP 4
      STATUS = TF_CLOSE(TLID)
      WRITE (*, *) 'Fortran consumer read ', RBACK(3), IBACK(2)
      END
