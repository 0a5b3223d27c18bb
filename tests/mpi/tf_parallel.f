C     The Fortran binding's parallel entries under mpirun: the dataset is
C     created by every process with the Fortran communicator itself, each
C     writes its own columns of a fixed and of a record variable
C     collectively, then all open it again and each reads everything.
C
C       tf_parallel PATH
      PROGRAM TFPAR
      IMPLICIT NONE
      INCLUDE 'mpif.h'
      INCLUDE 'telvar.inc'
      INTEGER NX
      PARAMETER (NX = 4)
      CHARACTER*256 PATH
      INTEGER IERR, RANK, NPROCS, TLID, XDIM, YDIM, TDIM, DIMS(2)
      INTEGER FIXID, RECID, START(2), COUNT(2), I, J, COLUMN, AT, WIDE
      REAL MINE(NX, 3), ALL(64 * 3), RECS(64 * 2)

      CALL MPI_INIT(IERR)
      CALL MPI_COMM_RANK(MPI_COMM_WORLD, RANK, IERR)
      CALL MPI_COMM_SIZE(MPI_COMM_WORLD, NPROCS, IERR)
      CALL GETARG(1, PATH)
      CALL CHKTRU(NPROCS * NX .LE. 64, 'at most 16 processes')

      CALL CHKOK(TF_CREATE_PAR(PATH, TF_CLOBBER + TF_ENHANCED,
     +  MPI_COMM_WORLD, MPI_INFO_NULL, TLID), 'create')
      CALL CHKOK(TF_DEF_DIM(TLID, 'x', NPROCS * NX, XDIM), 'def x')
      CALL CHKOK(TF_DEF_DIM(TLID, 'y', 3, YDIM), 'def y')
      CALL CHKOK(TF_DEF_DIM(TLID, 't', TF_UNLIMITED, TDIM), 'def t')
      DIMS(1) = XDIM
      DIMS(2) = YDIM
      CALL CHKOK(TF_DEF_VAR(TLID, 'fixed', TF_FLOAT, 2, DIMS, FIXID),
     +  'def fixed')
      DIMS(2) = TDIM
      CALL CHKOK(TF_DEF_VAR(TLID, 'records', TF_FLOAT, 2, DIMS, RECID),
     +  'def records')
      CALL CHKOK(TF_ENDDEF(TLID), 'enddef')
      CALL CHKOK(TF_VAR_PAR_ACCESS(TLID, FIXID, TF_COLLECTIVE),
     +  'collective')

C     Column x of row y holds x + 100 y.
      DO 20 J = 1, 3
        DO 10 I = 1, NX
          MINE(I, J) = RANK * NX + I + 100 * J
   10   CONTINUE
   20 CONTINUE
      START(1) = RANK * NX + 1
      START(2) = 1
      COUNT(1) = NX
      COUNT(2) = 3
      CALL CHKOK(TF_PUT_VARA_REAL(TLID, FIXID, START, COUNT, MINE),
     +  'put fixed')
      COUNT(2) = 2
      CALL CHKOK(TF_PUT_VARA_REAL(TLID, RECID, START, COUNT, MINE),
     +  'put records')
      CALL CHKOK(TF_CLOSE(TLID), 'close')

      CALL CHKOK(TF_OPEN_PAR(PATH, TF_READONLY, MPI_COMM_WORLD,
     +  MPI_INFO_NULL, TLID), 'open')
      CALL CHKOK(TF_INQ_VARID(TLID, 'fixed', FIXID), 'fixed id')
      CALL CHKOK(TF_INQ_VARID(TLID, 'records', RECID), 'records id')
      CALL CHKOK(TF_VAR_PAR_ACCESS(TLID, RECID, TF_INDEPENDENT),
     +  'independent')
      START(1) = 1
      COUNT(1) = NPROCS * NX
      COUNT(2) = 3
      CALL CHKOK(TF_GET_VARA_REAL(TLID, FIXID, START, COUNT, ALL),
     +  'get fixed')
      COUNT(2) = 2
      CALL CHKOK(TF_GET_VARA_REAL(TLID, RECID, START, COUNT, RECS),
     +  'get records')
C     (whole rows of NPROCS * NX columns, one after the other)
      WIDE = NPROCS * NX
      DO 40 J = 1, 3
        DO 30 COLUMN = 1, WIDE
          AT = (J - 1) * WIDE + COLUMN
          CALL CHKTRU(ALL(AT) .EQ. COLUMN + 100 * J, 'fixed')
          IF (J .LE. 2) CALL CHKTRU(RECS(AT) .EQ. ALL(AT), 'records')
   30   CONTINUE
   40 CONTINUE
      CALL CHKOK(TF_CLOSE(TLID), 'close again')
      CALL MPI_FINALIZE(IERR)
      END
