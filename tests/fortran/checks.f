C     Checks shared by the test programs.  Each one stops the program
C     with exit status 1 and a message at the first failure.

C     An integer (a status, an id, a count) against its expected value.
      SUBROUTINE CHKINT(GOT, WANT, WHAT)
      IMPLICIT NONE
      INTEGER GOT, WANT
      CHARACTER*(*) WHAT
      IF (GOT .NE. WANT) THEN
        WRITE (*, *) 'failed: ', WHAT, ': got ', GOT, ', expected ',
     +    WANT
        STOP 1
      END IF
      END

C     A status that must be TF_OK (0).
      SUBROUTINE CHKOK(STATUS, WHAT)
      IMPLICIT NONE
      INTEGER STATUS
      CHARACTER*(*) WHAT
      CALL CHKINT(STATUS, 0, WHAT)
      END

C     A text, including the blanks that pad it to its length.
      SUBROUTINE CHKTXT(GOT, WANT, WHAT)
      IMPLICIT NONE
      CHARACTER*(*) GOT, WANT, WHAT
      IF (LEN(GOT) .NE. LEN(WANT) .OR. GOT .NE. WANT) THEN
        WRITE (*, *) 'failed: ', WHAT, ': got "', GOT,
     +    '", expected "', WANT, '"'
        STOP 1
      END IF
      END

C     A condition that must hold.
      SUBROUTINE CHKTRU(COND, WHAT)
      IMPLICIT NONE
      LOGICAL COND
      CHARACTER*(*) WHAT
      IF (.NOT. COND) THEN
        WRITE (*, *) 'failed: ', WHAT
        STOP 1
      END IF
      END
