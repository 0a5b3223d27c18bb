C     A Fortran program on Telvar: writes a temperature field on a
C     (lon, lat) grid, one record per day, with its coordinates and
C     units; then opens the dataset again and prints what it holds.
C     Arrays are in Fortran order and ids count from 1.
C
C       fortran_demo [PATH]    (default: fortran_demo.tvl)
      PROGRAM FDEMO
      IMPLICIT NONE
      INCLUDE 'telvar.inc'
      INTEGER NLON, NLAT, NDAY
      PARAMETER (NLON = 5, NLAT = 4, NDAY = 3)
      CHARACTER*256 PATH
      CHARACTER*32 NAME, UNITS
      INTEGER TLID, LONDIM, LATDIM, DAYDIM, DIMS(3), LONID, LATID, TID
      INTEGER START(3), COUNT(3), I, J, K, NDIMS, NVARS, NATTS, UNLIM
      INTEGER XTYPE, LEN
      REAL LONS(NLON), LATS(NLAT), T(NLON, NLAT), TBACK(NLON, NLAT)

      PATH = 'fortran_demo.tvl'
      IF (IARGC() .GE. 1) CALL GETARG(1, PATH)
      DO 10 I = 1, NLON
        LONS(I) = -10.0 + 5.0 * (I - 1)
   10 CONTINUE
      DO 20 J = 1, NLAT
        LATS(J) = 40.0 + 2.5 * (J - 1)
   20 CONTINUE

      CALL CHECK(TF_CREATE(PATH, TF_CLOBBER, TLID))
      CALL CHECK(TF_DEF_DIM(TLID, 'lon', NLON, LONDIM))
      CALL CHECK(TF_DEF_DIM(TLID, 'lat', NLAT, LATDIM))
      CALL CHECK(TF_DEF_DIM(TLID, 'day', TF_UNLIMITED, DAYDIM))
      DIMS(1) = LONDIM
      DIMS(2) = LATDIM
      CALL CHECK(TF_DEF_VAR(TLID, 'lon', TF_FLOAT, 1, DIMS, LONID))
      CALL CHECK(TF_DEF_VAR(TLID, 'lat', TF_FLOAT, 1, DIMS(2), LATID))
      DIMS(3) = DAYDIM
      CALL CHECK(TF_DEF_VAR(TLID, 'temperature', TF_FLOAT, 3, DIMS,
     +  TID))
      CALL CHECK(TF_PUT_ATT_TEXT(TLID, TID, 'units', 7, 'celsius'))
      CALL CHECK(TF_PUT_ATT_TEXT(TLID, 0, 'title', 12,
     +  'Fortran demo'))
      CALL CHECK(TF_ENDDEF(TLID))
      CALL CHECK(TF_PUT_VAR_REAL(TLID, LONID, LONS))
      CALL CHECK(TF_PUT_VAR_REAL(TLID, LATID, LATS))
      COUNT(1) = NLON
      COUNT(2) = NLAT
      COUNT(3) = 1
      DO 50 K = 1, NDAY
        DO 40 J = 1, NLAT
          DO 30 I = 1, NLON
            T(I, J) = 15.0 + K - 0.5 * J + 0.1 * I
   30     CONTINUE
   40   CONTINUE
        START(1) = 1
        START(2) = 1
        START(3) = K
        CALL CHECK(TF_PUT_VARA_REAL(TLID, TID, START, COUNT, T))
   50 CONTINUE
      CALL CHECK(TF_CLOSE(TLID))

      CALL CHECK(TF_OPEN(PATH, TF_READONLY, TLID))
      CALL CHECK(TF_INQ(TLID, NDIMS, NVARS, NATTS, UNLIM))
      WRITE (*, '(A, I2, A, I2, A, I2, A)') ' dimensions:', NDIMS,
     +  ', variables:', NVARS, ', global attributes:', NATTS, ''
      CALL CHECK(TF_INQ_DIMLEN(TLID, UNLIM, LEN))
      WRITE (*, '(A, I2)') ' days recorded:', LEN
      CALL CHECK(TF_INQ_VARNAME(TLID, TID, NAME))
      CALL CHECK(TF_INQ_ATTLEN(TLID, TID, 'units', LEN))
      UNITS = ' '
      CALL CHECK(TF_GET_ATT_TEXT(TLID, TID, 'units', UNITS))
      CALL CHECK(TF_INQ_VARTYPE(TLID, TID, XTYPE))
      WRITE (*, '(5A, I2, A)') ' ', NAME(1:LEN_TRIM(NAME)), ' in ',
     +  UNITS(1:LEN), ' (type', XTYPE, ')'
      START(3) = NDAY
      CALL CHECK(TF_GET_VARA_REAL(TLID, TID, START, COUNT, TBACK))
      DO 60 J = 1, NLAT
        WRITE (*, '(A, F5.1, A, 5F7.2)') ' lat', LATS(J), ':',
     +    (TBACK(I, J), I = 1, NLON)
   60 CONTINUE
      CALL CHECK(TF_CLOSE(TLID))
      END

C     Stops the program with the library's message for a failed call.
      SUBROUTINE CHECK(STATUS)
      IMPLICIT NONE
      INCLUDE 'telvar.inc'
      INTEGER STATUS
      IF (STATUS .NE. TF_OK) THEN
        WRITE (*, *) TF_STRERROR(STATUS)
        STOP 1
      END IF
      END
