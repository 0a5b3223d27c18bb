! The Fortran module's parallel calls under mpirun, with mpi_f08's handles:
! every process owns the columns rank*NX+1 .. (rank+1)*NX of three
! variables and writes its box of each, one collectively, one
! independently from a non-contiguous section (the mapped call), and one
! along an unlimited dimension grown by all; then all open the dataset
! again through the integer-handle form and each reads every value back,
! collectively and independently.  Each value at (x, y) is x + 100 y.
!
!   tm_parallel PREFIX      (writes PREFIX.tvl)
program tm_parallel
  use, intrinsic :: iso_fortran_env, only: int32, real64
  use mpi_f08
  use telvar_par
  use tm_checks
  implicit none
  integer, parameter :: NX = 3, NY = 4, RECORDS = 2
  character(len=512) :: prefix
  character(len=:), allocatable :: path
  integer :: rank, nprocs, first

  call MPI_Init()
  call MPI_Comm_rank(MPI_COMM_WORLD, rank)
  call MPI_Comm_size(MPI_COMM_WORLD, nprocs)
  call get_command_argument(1, prefix)
  call expect(len_trim(prefix) > 0, 'usage: tm_parallel PREFIX')
  path = trim(prefix) // '.tvl'
  first = rank * NX + 1

  call write_boxes()
  call read_everything()
  call refusals()
  call MPI_Finalize()

contains

  ! The value at (x, y) of every variable.
  elemental function value_at(x, y) result(v)
    integer, intent(in) :: x, y
    integer :: v
    v = x + 100 * y
  end function value_at

  subroutine write_boxes()
    integer :: tlid, x, y, t, coll, indep, recs, i, j
    real(real64) :: mine(NX, NY)
    integer(int32) :: wide(2 * NX, NY)  ! the values at its odd columns
    call check(tl_create_par(path, ior(TL_CLOBBER, TL_ENHANCED), MPI_COMM_WORLD, MPI_INFO_NULL, &
                             tlid), 'create_par (mpi_f08 handles)')
    call check(tl_def_dim(tlid, 'x', NX * nprocs, x), 'def x')
    call check(tl_def_dim(tlid, 'y', NY, y), 'def y')
    call check(tl_def_dim(tlid, 't', TL_UNLIMITED, t), 'def t')
    call check(tl_def_var(tlid, 'collective', TL_DOUBLE, [x, y], coll), 'def collective')
    call check(tl_def_var(tlid, 'independent', TL_INT, [x, y], indep), 'def independent')
    call check(tl_def_var(tlid, 'records', TL_DOUBLE, [x, t], recs), 'def records')
    call check(tl_put_att(tlid, TL_GLOBAL, 'writers', nprocs), 'put att')
    call check(tl_enddef(tlid), 'enddef')
    call check(tl_var_par_access(tlid, coll, TL_COLLECTIVE), 'collective access')
    call check(tl_var_par_access(tlid, indep, TL_INDEPENDENT), 'independent access')

    do j = 1, NY
      do i = 1, NX
        mine(i, j) = value_at(first + i - 1, j)
      end do
    end do
    wide = -1
    wide(1:2 * NX:2, :) = int(mine, int32)
    call check(tl_put_var(tlid, coll, mine, start=[first, 1]), 'put collective')
    call check(tl_put_var(tlid, indep, wide(1:2 * NX:2, :), start=[first, 1]), &
               'put independent (a section)')
    ! Every process grows the record dimension with its own columns.
    call check(tl_put_var(tlid, recs, mine(:, 1:RECORDS), start=[first, 1]), 'put records')
    call check(tl_close(tlid), 'close')
  end subroutine write_boxes

  subroutine read_everything()
    integer :: tlid, coll, indep, recs, writers, nrecords, i, j
    real(real64), allocatable :: all_coll(:, :), all_recs(:, :)
    integer(int32), allocatable :: all_indep(:, :)
    integer, allocatable :: expected(:, :)
    allocate(expected(NX * nprocs, NY))
    do j = 1, NY
      do i = 1, NX * nprocs
        expected(i, j) = value_at(i, j)
      end do
    end do
    call check(tl_open_par(path, TL_READONLY, MPI_COMM_WORLD%MPI_VAL, MPI_INFO_NULL%MPI_VAL, &
                           tlid), 'open_par (integer handles)')
    call check(tl_get_att(tlid, TL_GLOBAL, 'writers', writers), 'get att')
    call expect(writers == nprocs, 'the attribute every process wrote')
    call check(tl_inq_varid(tlid, 'collective', coll), 'collective id')
    call check(tl_inq_varid(tlid, 'independent', indep), 'independent id')
    call check(tl_inq_varid(tlid, 'records', recs), 'records id')
    call check(tl_inq_dimlen(tlid, 3, nrecords), 'records')
    call expect(nrecords == RECORDS, 'the records all processes wrote')
    call check(tl_var_par_access(tlid, coll, TL_COLLECTIVE), 'collective reads')
    call check(tl_var_par_access(tlid, indep, TL_INDEPENDENT), 'independent reads')

    allocate(all_coll(NX * nprocs, NY), all_indep(NX * nprocs, NY), all_recs(NX * nprocs, RECORDS))
    call check(tl_get_var(tlid, coll, all_coll), 'get collective')
    call check(tl_get_var(tlid, indep, all_indep), 'get independent')
    call check(tl_get_var(tlid, recs, all_recs), 'get records')
    call expect(all(all_coll == expected), 'the values written collectively')
    call expect(all(all_indep == expected), 'the values written independently')
    call expect(all(all_recs == expected(:, 1:RECORDS)), 'the records')
    call check(tl_close(tlid), 'close after reading')
  end subroutine read_everything

  ! The statuses of the parallel layer reach Fortran callers.
  subroutine refusals()
    integer :: tlid
    call expect_status(tl_create_par(trim(prefix) // '_classic.tvl', ior(TL_CLOBBER, TL_OFFSET64), &
                                     MPI_COMM_WORLD, MPI_INFO_NULL, tlid), TL_ERR_PAR_CLASSIC, &
                       'a classic dataset through create_par')
    call expect(len(tl_strerror(TL_ERR_PAR_CLASSIC)) > 0, 'a message for TL_ERR_PAR_CLASSIC')
    call expect_status(tl_open_par(trim(prefix) // '_missing.tvl', TL_READONLY, MPI_COMM_WORLD, &
                                   MPI_INFO_NULL, tlid), 2, 'a missing file through open_par')
  end subroutine refusals
end program tm_parallel
