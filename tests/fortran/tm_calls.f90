! The calls of the module named after the C calls of the file's layout and
! of the kept forms: tl__create, tl__open and tl__enddef (an initial size,
! the block-size hint, free space and alignments), their _mp forms,
! tl_delete_mp, tl_set_base_pe and tl_inq_base_pe, at both integer sizes;
! then (second argument "advise") the reports of tl_advise, which end the
! program (tm_calls_advise.expected: what it prints).
!
!   tm_calls PREFIX [advise]
program tm_calls
  use telvar
  use tm_checks
  use, intrinsic :: iso_fortran_env, only: int8, int64
  implicit none
  character(len=256) :: prefix, mode

  call get_command_argument(1, prefix)
  call get_command_argument(2, mode)
  if (mode == 'advise') then
    call advise()
  else
    call layout(trim(prefix) // '_layout.tvl')
    call wide_layout(trim(prefix) // '_wide.tvl')
    call refusals(trim(prefix) // '_refused.tvl')
    call kept_forms(trim(prefix) // '_kept.tvl', trim(prefix) // '_kept.h5')
  end if

contains

  ! A classic dataset of one variable of 4 values: its data at v_align,
  ! read back through tl__open.
  subroutine layout(file)
    character(len=*), intent(in) :: file
    integer :: id, hint, var, values(4), file_size
    hint = 0
    call check(tl__create(file, TL_CLOBBER, 0, hint, id), 'tl__create')
    call expect(hint > 0, 'tl__create stores the block size chosen')
    call define_one_variable(id, var)
    call check(tl__enddef(id, 0, 4096, 0, 4), 'tl__enddef')
    call check(tl_put_var(id, var, [1, 2, 3, 4]), 'put after tl__enddef')
    call check(tl_close(id), 'close')
    inquire (file=file, size=file_size)
    call expect(file_size == 4096 + 16, 'the data at the alignment of tl__enddef')
    hint = 0
    call check(tl__open(file, TL_READONLY, hint, id), 'tl__open')
    call expect(hint > 0, 'tl__open stores the block size chosen')
    values = 0
    call check(tl_get_var(id, var, values), 'get after tl__open')
    call expect(all(values == [1, 2, 3, 4]), 'values through tl__open')
    call check(tl_close(id), 'close')
  end subroutine layout

  ! The 64-bit forms: free space after the header, and the data aligned to
  ! the block size (-1, TL_ALIGN_TO_CHUNK) that tl__create_mp chose.
  subroutine wide_layout(file)
    character(len=*), intent(in) :: file
    integer :: id, var, values(4), pe
    integer(int64) :: hint, file_size
    hint = 16384
    call check(tl__create_mp(file, TL_CLOBBER, 65536_int64, 0, hint, id), 'tl__create_mp')
    call expect(hint > 0, 'tl__create_mp stores the block size chosen')
    call define_one_variable(id, var)
    call check(tl__enddef(id, 0_int64, -1_int64, 0_int64, 4_int64), 'tl__enddef, 64-bit')
    call check(tl_put_var(id, var, [5, 6, 7, 8]), 'put after the 64-bit tl__enddef')
    call check(tl_inq_base_pe(id, pe), 'tl_inq_base_pe')
    call expect(pe == 0, 'the base PE is 0')
    call check(tl_set_base_pe(id, 0), 'tl_set_base_pe 0')
    call check(tl_close(id), 'close')
    inquire (file=file, size=file_size)
    call expect(file_size == 65536, 'the initial size of tl__create_mp')
    call expect(all(bytes_at(file, hint, 16) == int([0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, &
                                                     8], int8)), 'the data at the block size')
    hint = 0
    call check(tl__open_mp(file, TL_WRITE, 0, hint, id), 'tl__open_mp')
    call expect(hint > 0, 'tl__open_mp stores the block size chosen')
    values = 0
    call check(tl_get_var(id, var, values), 'get after tl__open_mp')
    call expect(all(values == [5, 6, 7, 8]), 'values through tl__open_mp')
    ! Free space after the header: the data moves by at least that much.
    call check(tl_redef(id), 'redef')
    call check(tl__enddef(id, 100000_int64, 4_int64, 0_int64, 4_int64), 'tl__enddef, free space')
    call check(tl_close(id), 'close')
    inquire (file=file, size=file_size)
    call expect(file_size >= 100000 + 16, 'free space after the header')
  end subroutine wide_layout

  ! What the calls refuse, before anything is done: negative sizes, an
  ! alignment below -1, a base PE other than 0 of the _mp forms.
  subroutine refusals(file)
    character(len=*), intent(in) :: file
    integer :: id, var, hint, pe
    integer(int64) :: wide_hint
    hint = -1
    call expect_status(tl__create(file, TL_CLOBBER, 0, hint, id), TL_ERR_INVALID_ARG, &
                       'a negative hint')
    hint = 0
    call expect_status(tl__create(file, TL_CLOBBER, -1, hint, id), TL_ERR_INVALID_ARG, &
                       'a negative initial size')
    wide_hint = 0
    call expect_status(tl__create_mp(file, TL_CLOBBER, 0_int64, 1, wide_hint, id), &
                       TL_ERR_INVALID_ARG, 'tl__create_mp on base PE 1')
    call check(tl__create(file, TL_CLOBBER, 0, hint, id), 'tl__create')
    call define_one_variable(id, var)
    call expect_status(tl__enddef(id, -1, 4, 0, 4), TL_ERR_INVALID_ARG, 'negative free space')
    call expect_status(tl__enddef(id, 0, -2, 0, 4), TL_ERR_INVALID_ARG, 'an alignment of -2')
    call expect_status(tl__enddef(id, 0_int64, 4_int64, 0_int64, -2_int64), TL_ERR_INVALID_ARG, &
                       'a record alignment of -2')
    ! tl_set_base_pe is kept for old callers and changes nothing.
    call check(tl_set_base_pe(id, 1), 'tl_set_base_pe 1')
    call check(tl_inq_base_pe(id, pe), 'tl_inq_base_pe after tl_set_base_pe 1')
    call expect(pe == 0, 'the base PE stays 0')
    call check(tl__enddef(id, 0, 4, 0, 4), 'tl__enddef after the refusals')
    call check(tl_close(id), 'close')
    call expect_status(tl__open_mp(file, TL_READONLY, 1, hint, id), TL_ERR_INVALID_ARG, &
                       'tl__open_mp on base PE 1')
    hint = -5
    call expect_status(tl__open(file, TL_READONLY, hint, id), TL_ERR_INVALID_ARG, &
                       'tl__open with a negative hint')
    call expect_status(tl_delete_mp(file, 1), TL_ERR_INVALID_ARG, 'tl_delete_mp on base PE 1')
    call check(tl_open(file, TL_READONLY, id), 'the file the refusals left')
    call check(tl_close(id), 'close')
  end subroutine refusals

  ! tl_delete_mp deletes a classic file and leaves any other; the base PE
  ! calls refuse an enhanced dataset.
  subroutine kept_forms(classic, enhanced)
    character(len=*), intent(in) :: classic, enhanced
    integer :: id, var, pe
    call check(tl_create(classic, TL_CLOBBER, id), 'create classic')
    call define_one_variable(id, var)
    call check(tl_close(id), 'close')
    call check(tl_delete_mp(classic, 0), 'tl_delete_mp')
    call expect_status(tl_open(classic, TL_READONLY, id), 2, 'a deleted file (ENOENT)')
    call check(tl_create(enhanced, TL_ENHANCED, id), 'create enhanced')
    call expect_status(tl_inq_base_pe(id, pe), TL_ERR_NOT_TL3, 'tl_inq_base_pe, enhanced')
    call expect_status(tl_set_base_pe(id, 0), TL_ERR_NOT_TL3, 'tl_set_base_pe, enhanced')
    call check(tl_close(id), 'close')
    call expect_status(tl_delete_mp(enhanced, 0), TL_ERR_NOT_TELVAR, 'tl_delete_mp, enhanced')
    call check(tl_open(enhanced, TL_READONLY, id), 'the enhanced file is left')
    call check(tl_close(id), 'close')
  end subroutine kept_forms

  ! n bytes of a file from offset (counted from 0).
  function bytes_at(file, offset, n) result(bytes)
    character(len=*), intent(in) :: file
    integer(int64), intent(in) :: offset
    integer, intent(in) :: n
    integer(int8) :: bytes(n)
    integer :: unit
    open (newunit=unit, file=file, access='stream', form='unformatted', action='read', &
          status='old')
    read (unit, pos=offset + 1) bytes
    close (unit)
  end function bytes_at

  subroutine define_one_variable(id, var)
    integer, intent(in) :: id
    integer, intent(out) :: var
    integer :: dim
    call check(tl_def_dim(id, 'n', 4, dim), 'tl_def_dim')
    call check(tl_def_var(id, 'v', TL_INT, dim, var), 'tl_def_var')
  end subroutine define_one_variable

  ! tlerr and tlopts are the library's own: a report sets tlerr, prints
  ! with TL_VERBOSE (a '%' of the message as it is), and with TL_FATAL
  ! ends the program with tlopts as its exit status on a failure.
  subroutine advise()
    tlopts = 0
    tlerr = 0
    call tl_advise('tm_calls', TL_ERR_NO_VAR, 'silent')
    call expect(tlerr == TL_ERR_NO_VAR, 'tl_advise sets tlerr')
    tlopts = TL_VERBOSE
    call tl_advise('tm_calls', TL_OK, 'all of it, 100% %s %d')
    call tl_advise('tm_calls', TL_ERR_BAD_TYPE)
    call expect(tlerr == TL_ERR_BAD_TYPE, 'tlerr after a report without a message')
    tlopts = TL_VERBOSE + TL_FATAL
    call tl_advise('tm_calls', TL_ERR_NO_VAR, 'the last')
    write (*, '(a)') 'failed: a fatal report returned'
    error stop 1
  end subroutine advise
end program tm_calls
