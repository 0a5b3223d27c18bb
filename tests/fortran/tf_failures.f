C     What a dataset left out of a foreign file, what lay below a
C     failure, and the recovery of an interrupted change of
C     definitions, through the binding.
C
C       tf_failures PREFIX   (PREFIX.h5 and PREFIX.tvl: failure_fixture)
      PROGRAM TFFAIL
      IMPLICIT NONE
      INCLUDE 'telvar.inc'
      CHARACTER*256 PREFIX, PATH, CAUSE
      CHARACTER*40 OBJECT, WHY, WANT
      CHARACTER*4 SHORT
      INTEGER TLID, COUNT, ERRNUM, VARID, N
      REAL V(3), LAST(1)
      INTEGER START(1), EDGE(1)

      CALL GETARG(1, PREFIX)
      N = LEN_TRIM(PREFIX)

C     Left out: indices from 1, paths and reasons blank-padded or cut.
      CALL CHKOK(TF_OPEN(PREFIX(1:N) // '.h5', TF_READONLY, TLID),
     +  'open foreign')
      CALL CHKOK(TF_INQ_NUM_OMITTED(TLID, COUNT), 'num omitted')
      CALL CHKINT(COUNT, 2, 'objects left out')
      CALL CHKOK(TF_INQ_OMITTED(TLID, 1, OBJECT, WHY), 'omitted 1')
      WANT = '/ok@grid'
      CALL CHKTXT(OBJECT, WANT, 'first path')
      WANT = 'an attribute of 2 dimensions'
      CALL CHKTXT(WHY, WANT, 'first reason')
      CALL CHKOK(TF_INQ_OMITTED(TLID, 2, OBJECT, WHY), 'omitted 2')
      WANT = '/ld'
      CALL CHKTXT(OBJECT, WANT, 'second path')
      WANT = 'a floating-point type of 16 bytes'
      CALL CHKTXT(WHY, WANT, 'second reason')
      CALL CHKOK(TF_INQ_OMITTED(TLID, 1, SHORT, WHY), 'short path')
      CALL CHKTXT(SHORT, '/ok@', 'path cut to the variable')
      CALL CHKINT(TF_INQ_OMITTED(TLID, 0, OBJECT, WHY),
     +  TF_ERR_INVALID_ARG, 'index 0')
      CALL CHKINT(TF_INQ_OMITTED(TLID, 3, OBJECT, WHY),
     +  TF_ERR_INVALID_ARG, 'index past the count')
      CALL CHKOK(TF_CLOSE(TLID), 'close foreign')

C     The cause of a failure: HDF5's message and the system's error.
      PATH = PREFIX(1:N) // '-no-folder/new.h5'
      CALL CHKTRU(TF_CREATE(PATH, TF_ENHANCED, TLID) .NE. TF_OK,
     +  'create in a missing folder')
      ERRNUM = -1
      CAUSE = TF_ERRCAUSE(ERRNUM)
      CALL CHKINT(ERRNUM, 2, 'errno of the cause')
      CALL CHKTRU(INDEX(CAUSE, 'errno = 2') .GT. 0, 'HDF5 message')

C     An interrupted change: refused until recovered, then whole.
      PATH = PREFIX(1:N) // '.tvl'
      CALL CHKINT(TF_OPEN(PATH, TF_READONLY, TLID), TF_ERR_INTERRUPTED,
     +  'open interrupted')
      CALL CHKOK(TF_RECOVER(PATH), 'recover')
      CALL CHKOK(TF_RECOVER(PATH), 'recover without a journal')
      CALL CHKOK(TF_OPEN(PATH, TF_READONLY, TLID), 'open recovered')
      CALL CHKOK(TF_INQ_VARID(TLID, 'v', VARID), 'varid')
      START(1) = 1
      EDGE(1) = 3
      CALL CHKOK(TF_GET_VARA_REAL(TLID, VARID, START, EDGE, V), 'get')
      CALL CHKTRU(V(1) .EQ. 0 .AND. V(3) .EQ. 2, 'first values')
      START(1) = 1048576
      EDGE(1) = 1
      CALL CHKOK(TF_GET_VARA_REAL(TLID, VARID, START, EDGE, LAST),
     +  'get last')
      CALL CHKTRU(LAST(1) .EQ. 1048575, 'last value')
      CALL CHKOK(TF_INQ_ATTLEN(TLID, TF_GLOBAL, 'note', COUNT),
     +  'note of the change')
      CALL CHKINT(COUNT, 10000, 'note length')
      CALL CHKOK(TF_CLOSE(TLID), 'close recovered')
      END
