C     Verbose and fatal reporting of the version-2 routines: a refused
C     flag is printed, a failed open twice (by tlopen and by TLOPN), then
C     with the fatal bit set (options 3) the first failure ends the
C     program with exit status 3.
C
C       v2f_fatal PATH
      PROGRAM V2FFAT
      IMPLICIT NONE
      INCLUDE 'telvar.inc'
      CHARACTER*256 PATH
      INTEGER TLID, RC, VARID, DIMS(1)

      CALL GETARG(1, PATH)
      CALL TLPOPT(TF_VERBOSE)
      TLID = TLOPN(PATH, 4096, RC)
      TLID = TLOPN('/nonexistent/v2f', 0, RC)
      TLID = TLCRE(PATH, TF_CLOBBER, RC)
      CALL TLPOPT(TF_FATAL + TF_VERBOSE)
      DIMS(1) = 1
      VARID = TLVDEF(TLID, 'v', 99, 0, DIMS, RC)
      WRITE (*, *) 'not reached'
      END
