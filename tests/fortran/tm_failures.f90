! What a dataset left out of a foreign file, what lay below a failure, and
! the recovery of an interrupted change of definitions, through the module.
!
!   tm_failures PREFIX   (PREFIX.h5 and PREFIX.tvl: failure_fixture)
program tm_failures
  use telvar
  use tm_checks
  use, intrinsic :: iso_fortran_env, only: real32
  implicit none
  character(len=256) :: prefix
  character(len=:), allocatable :: path, reason, cause
  integer :: tlid, count, errnum, varid, length
  real(real32) :: first(3), last

  call get_command_argument(1, prefix)

  ! Left out: indices from 1, paths and reasons at their own lengths.
  call check(tl_open(trim(prefix) // '.h5', TL_READONLY, tlid), 'open foreign')
  call check(tl_inq_num_omitted(tlid, count), 'tl_inq_num_omitted')
  call expect(count == 2, 'two objects left out')
  call check(tl_inq_omitted(tlid, 1, path, reason), 'tl_inq_omitted 1')
  call expect(path == '/ok@grid' .and. len(path) == 8, 'first path: ' // path)
  call expect(reason == 'an attribute of 2 dimensions', 'first reason: ' // reason)
  call check(tl_inq_omitted(tlid, 2, reason=reason), 'tl_inq_omitted 2, reason only')
  call expect(reason == 'a floating-point type of 16 bytes', 'second reason: ' // reason)
  call check(tl_inq_omitted(tlid, 2, path), 'tl_inq_omitted 2, path only')
  call expect(path == '/ld', 'second path: ' // path)
  call expect_status(tl_inq_omitted(tlid, 3, path, reason), TL_ERR_INVALID_ARG, 'index 3')
  call check(tl_close(tlid), 'close foreign')

  ! The cause of a failure: HDF5's message and the system's error.
  call expect(tl_create(trim(prefix) // '-no-folder/new.h5', TL_ENHANCED, tlid) /= TL_OK, &
              'create in a missing folder')
  cause = tl_errcause(errnum)
  call expect(errnum == 2, 'errno of the cause')
  call expect(index(cause, 'errno = 2') > 0, 'HDF5 message: ' // cause)
  call expect(tl_errcause() == cause, 'the cause without its errno')

  ! An interrupted change: refused until recovered, then whole.
  call expect_status(tl_open(trim(prefix) // '.tvl', TL_READONLY, tlid), TL_ERR_INTERRUPTED, &
                     'open interrupted')
  call check(tl_recover(trim(prefix) // '.tvl'), 'tl_recover')
  call check(tl_recover(trim(prefix) // '.tvl'), 'tl_recover without a journal')
  call check(tl_open(trim(prefix) // '.tvl', TL_READONLY, tlid), 'open recovered')
  call check(tl_inq_varid(tlid, 'v', varid), 'varid')
  call check(tl_get_var(tlid, varid, first, start=[1], count=[3]), 'first values')
  call expect(all(first == [0, 1, 2]), 'first values kept')
  call check(tl_get_var(tlid, varid, last, start=[1048576]), 'last value')
  call expect(last == 1048575, 'last value kept')
  call check(tl_inq_attlen(tlid, TL_GLOBAL, 'note', length), 'note of the change')
  call expect(length == 10000, 'the change is complete')
  call check(tl_close(tlid), 'close recovered')
  deallocate(cause)
end program tm_failures
