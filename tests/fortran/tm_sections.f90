! Array sections, the optional start, count, stride and map, records,
! text, character results and the statuses of refused calls, through the
! module, on a classic or an enhanced dataset:
!   tm_sections PATH classic|enhanced
program tm_sections
  use, intrinsic :: iso_fortran_env, only: int8, int32, int64, real64
  use telvar
  use tm_checks
  implicit none
  character(len=1024) :: path
  character(len=16) :: format
  integer :: tlid, x, y, rec, len5, n3, grid, series, names, bytes
  real(real64) :: a(16, 12)
  integer :: i, j

  call get_command_argument(1, path)
  call get_command_argument(2, format)
  a = reshape([(real(i, real64), i = 1, size(a))], shape(a))

  call check(tl_create(trim(path), merge(TL_ENHANCED, TL_CLOBBER, format == 'enhanced'), tlid), &
             'tl_create')
  call check(tl_def_dim(tlid, 'x', 8, x), 'tl_def_dim x')
  call check(tl_def_dim(tlid, 'y', 6_int64, y), 'tl_def_dim y (a 64-bit length)')
  call check(tl_def_dim(tlid, 'rec', TL_UNLIMITED, rec), 'tl_def_dim rec')
  call check(tl_def_dim(tlid, 'len5', 5, len5), 'tl_def_dim len5')
  call check(tl_def_dim(tlid, 'n3', 3, n3), 'tl_def_dim n3')
  call check(tl_def_var(tlid, 'grid', TL_DOUBLE, [x, y], grid), 'tl_def_var grid')
  call check(tl_def_var(tlid, 'series', TL_INT, [x, rec], series), 'tl_def_var series')
  call check(tl_def_var(tlid, 'names', TL_CHAR, [len5, n3], names), 'tl_def_var names')
  call check(tl_def_var(tlid, 'bytes', TL_BYTE, x, bytes), 'tl_def_var bytes')
  call check(tl_enddef(tlid), 'tl_enddef')

  call sections()
  call options()
  call records()
  call text()
  call inquiries()
  call refusals()
  call check(tl_close(tlid), 'tl_close')

  call check(tl_open(trim(path), TL_READONLY, tlid), 'tl_open')
  call expect_status(tl_put_var(tlid, grid, a(1:8, 1:6)), TL_ERR_READ_ONLY, 'write when read-only')
  call check(tl_close(tlid), 'tl_close')
  call life_cycle(trim(path) // '.life')

contains

  ! The optional arguments of create, open and enddef, and the previous
  ! modes that set_fill and set_default_format hand back.
  subroutine life_cycle(file)
    character(len=*), intent(in) :: file
    integer :: id, hint, old_mode, old_format, dim, var, format_now, values(4)
    hint = 0
    call check(tl_create(file, TL_CLOBBER, id, initialsz=1024, chunksizehint=hint), &
               'tl_create with initialsz and chunksizehint')
    call expect(hint > 0, 'the block size chosen')
    call check(tl_set_fill(id, TL_NOFILL, old_mode), 'tl_set_fill')
    call expect(old_mode == TL_FILL, 'the previous fill mode')
    call check(tl_def_dim(id, 'n', 4, dim), 'tl_def_dim')
    call check(tl_def_var(id, 'v', TL_INT, dim, var), 'tl_def_var')
    call check(tl_enddef(id, h_minfree=512, v_align=-1), 'tl_enddef with free space and alignment')
    call check(tl_put_var(id, var, [1, 2, 3, 4]), 'put after the padded enddef')
    call check(tl_close(id), 'tl_close')
    hint = 0
    call check(tl_open(file, TL_READONLY, id, chunksizehint=hint), 'tl_open with chunksizehint')
    call expect(hint > 0, 'the block size of the open')
    call check(tl_get_var(id, var, values), 'get after the reopen')
    call expect(all(values == [1, 2, 3, 4]), 'values kept')
    call check(tl_inq_format(id, format_now), 'tl_inq_format')
    call expect(format_now == TL_FORMAT_CLASSIC, 'classic format')
    call check(tl_close(id), 'tl_close')
    ! On the serial library the parallel forms are the serial calls.
    values = 0
    call check(tl_open_par(file, TL_READONLY, 0, 0, id), 'tl_open_par on the serial library')
    call check(tl_get_var(id, var, values), 'get after tl_open_par')
    call expect(all(values == [1, 2, 3, 4]), 'values through tl_open_par')
    call check(tl_close(id), 'tl_close')
    call expect_status(tl_enddef(id, h_minfree=-1), TL_ERR_INVALID_ARG, 'negative free space')
    call check(tl_set_default_format(TL_FORMAT_OFFSET64, old_format), 'tl_set_default_format')
    call expect(old_format == TL_FORMAT_CLASSIC, 'the previous default format')
    call check(tl_set_default_format(old_format), 'default format restored')
    call check(tl_create_par(file, TL_CLOBBER, 0, 0, id), 'tl_create_par on the serial library')
    call check(tl_close(id), 'tl_close')
    call check(tl_delete(file), 'tl_delete')
    call expect_status(tl_open(file, TL_READONLY, id), 2, 'a deleted file (ENOENT)')
  end subroutine life_cycle

  function whole_grid() result(g)
    real(real64) :: g(8, 6)
    g = -1
    call check(tl_get_var(tlid, grid, g), 'tl_get_var grid')
  end function whole_grid

  ! Non-contiguous sections in both directions, with positive and negative
  ! steps: the mapped calls move them in place.
  subroutine sections()
    real(real64) :: b(16, 12), g(8, 6)
    logical :: written(16, 12)
    call check(tl_put_var(tlid, grid, a(1:16:2, 1:12:2)), 'put a(1:16:2, 1:12:2)')
    call expect(all(whole_grid() == a(1:16:2, 1:12:2)), 'section written')
    b = 0
    call check(tl_get_var(tlid, grid, b(2:16:2, 1:12:2)), 'get into b(2:16:2, 1:12:2)')
    call expect(all(b(2:16:2, 1:12:2) == a(1:16:2, 1:12:2)), 'section read')
    written = .false.
    written(2:16:2, 1:12:2) = .true.
    call expect(all(pack(b, .not. written) == 0), 'elements outside the section untouched')
    call check(tl_put_var(tlid, grid, a(16:1:-2, 12:1:-2)), 'put a(16:1:-2, 12:1:-2)')
    call expect(all(whole_grid() == a(16:1:-2, 12:1:-2)), 'reversed section written')
    b = 0
    call check(tl_get_var(tlid, grid, b(15:1:-2, 12:2:-2)), 'get into a reversed section')
    call expect(all(b(15:1:-2, 12:2:-2) == a(16:1:-2, 12:1:-2)), 'reversed section read')
    ! A section of another shape than the count is copied once.
    call check(tl_put_var(tlid, grid, a(1:16:2, 3), start=[1, 1], count=[4, 2]), &
               'put a 1-D section as a 4 x 2 box')
    g = whole_grid()
    call expect(all(g(1:4, 1:2) == reshape(a(1:16:2, 3), [4, 2])), '1-D section as a 4 x 2 box')
    call expect(all(g(5:8, :) == a(8:1:-2, 12:1:-2)), 'the rest of the grid kept')
    b = 0
    call check(tl_get_var(tlid, grid, b(1:16:2, 5), start=[1, 1], count=[4, 2]), &
               'get a 4 x 2 box into a 1-D section')
    call expect(all(b(1:16:2, 5) == a(1:16:2, 3)), '4 x 2 box read into a 1-D section')
  end subroutine sections

  ! start, count, stride and map, each optional.
  subroutine options()
    real(real64) :: g(8, 6), v(3, 2), r(4, 3), t(6, 8), big(7, 8), one
    g = reshape([(real(i * 10, real64), i = 1, 48)], shape(g))
    call check(tl_put_var(tlid, grid, g), 'put the whole grid')
    ! start without count: the shape of the values
    v = reshape([-1, -2, -3, -4, -5, -6], shape(v))
    call check(tl_put_var(tlid, grid, v, start=[2, 3]), 'put at start [2, 3]')
    g(2:4, 3:4) = v
    call expect(all(whole_grid() == g), 'values at their start')
    v = 0
    call check(tl_get_var(tlid, grid, v, start=[2, 3], count=[3, 2]), 'get start and count')
    call expect(all(v == g(2:4, 3:4)), 'box read')
    ! one value
    call check(tl_put_var(tlid, grid, 42.5_real64, start=[5, 6]), 'put one value')
    g(5, 6) = 42.5_real64
    call check(tl_get_var(tlid, grid, one, start=[5, 6]), 'get one value')
    call expect(one == 42.5_real64, 'one value read')
    ! stride
    call check(tl_get_var(tlid, grid, r, start=[1, 1], count=[4, 3], stride=[2, 2]), 'stride')
    call expect(all(r == g(1:8:2, 1:6:2)), 'strided read')
    call check(tl_put_var(tlid, grid, -r, start=[2, 1], count=[4, 3], stride=[2, 2]), &
               'strided write')
    g(2:8:2, 1:6:2) = -r
    call expect(all(whole_grid() == g), 'strided write read back')
    ! map: the transposed grid
    call check(tl_get_var(tlid, grid, t, start=[1, 1], count=[8, 6], map=[6, 1]), 'map')
    call expect(all(t == transpose(g)), 'transposed by the map')
    ! map into a section: copied once
    big = 0
    call check(tl_get_var(tlid, grid, big(1:6, :), start=[1, 1], count=[8, 6], map=[6, 1]), &
               'map into a section')
    call expect(all(big(1:6, :) == transpose(g)) .and. all(big(7, :) == 0), 'map into a section')
    call check(tl_put_var(tlid, grid, big(1:6, :) * 2, start=[1, 1], count=[8, 6], map=[6, 1]), &
               'put through a map')
    call expect(all(whole_grid() == 2 * g), 'put through a map read back')
  end subroutine options

  ! Records appended one column at a time, the count from the values.
  subroutine records()
    integer :: k, column(8), all_records(8, 3)
    integer(int64) :: length
    do k = 1, 3
      column = [(100 * k + i, i = 1, 8)]
      call check(tl_put_var(tlid, series, column, start=[1, k]), 'append a record')
    end do
    call check(tl_inq_dimlen(tlid, rec, length), 'tl_inq_dimlen (64-bit)')
    call expect(length == 3, 'three records')
    call check(tl_get_var(tlid, series, all_records), 'get every record')
    call expect(all(all_records == reshape([((100 * k + i, i = 1, 8), k = 1, 3)], [8, 3])), &
                'records read back')
  end subroutine records

  ! Text: elements of the variable's first dimension, in place and in
  ! sections.
  subroutine text()
    character(len=5) :: six(6), one
    character(len=5), parameter :: words(3) = ['alpha', 'bravo', 'delta']
    call check(tl_put_var(tlid, names, words), 'put names')
    six = '-----'
    call check(tl_get_var(tlid, names, six(1:6:2)), 'get names into a section')
    call expect(all(six(1:6:2) == words) .and. all(six(2:6:2) == '-----'), 'names in a section')
    call check(tl_get_var(tlid, names, one, start=[1, 2]), 'get one name')
    call expect(one == 'bravo', 'one name')
    call check(tl_put_var(tlid, names, 'echo', start=[1, 3], count=[4, 1]), 'put part of a name')
    call check(tl_get_var(tlid, names, one, start=[1, 3]), 'get the changed name')
    call expect(one == 'echoa', 'part of a name written')
  end subroutine text

  ! Character results at their own length and optional outputs.
  subroutine inquiries()
    character(len=:), allocatable :: name
    integer :: ndims, nvars, xtype, unlimited
    integer, allocatable :: dimids(:)
    integer(int32) :: length
    call check(tl_inq_varname(tlid, series, name), 'tl_inq_varname')
    call expect(name == 'series' .and. len(name) == 6, 'a name at its length')
    call check(tl_inq_var(tlid, grid, ndims=ndims, dimids=dimids), 'tl_inq_var, two outputs')
    call expect(ndims == 2 .and. all(dimids == [x, y]), 'dimension ids in Fortran order')
    call check(tl_inq_var(tlid, names, name=name, xtype=xtype), 'tl_inq_var, name and type')
    call expect(name == 'names' .and. xtype == TL_CHAR, 'name and type')
    call check(tl_inq(tlid, nvars=nvars, unlimdimid=unlimited), 'tl_inq, two outputs')
    call expect(nvars == 4 .and. unlimited == rec, 'variables and the record dimension')
    call check(tl_inq_dim(tlid, len5, name=name), 'tl_inq_dim, the name only')
    call expect(name == 'len5', 'dimension name')
    call check(tl_inq_dimlen(tlid, x, length), 'tl_inq_dimlen')
    call expect(length == 8, 'dimension length')
    call expect(tl_strerror(TL_ERR_NO_VAR) == 'Telvar: Variable not found', 'a message')
    call expect(len(tl_strerror(TL_OK)) == len_trim(tl_strerror(TL_OK)), 'no padding')
    call expect(len(tl_inq_libvers()) > 0, 'library version')
  end subroutine inquiries

  ! Refused calls and their statuses.
  subroutine refusals()
    real(real64) :: v(4), cube(2, 2, 2)
    v = 1
    cube = 1
    call expect_status(tl_put_var(tlid, grid, v, start=[1]), TL_ERR_INVALID_ARG, &
                       'start of another rank')
    call expect_status(tl_put_var(tlid, grid, v, start=[0, 1]), TL_ERR_INDEX_BOUND, 'start 0')
    call expect_status(tl_put_var(tlid, grid, v, start=[1, 1], count=[8, 6]), &
                       TL_ERR_INVALID_ARG, 'a count beyond the values')
    call expect_status(tl_get_var(tlid, grid, v, start=[1, 1], count=[4, 1], map=[1, 4]), &
                       TL_OK, 'a map inside the values')
    call expect_status(tl_get_var(tlid, grid, v, start=[1, 1], count=[4, 2], map=[1, 4]), &
                       TL_ERR_INVALID_ARG, 'a map beyond the values')
    call expect_status(tl_put_var(tlid, grid, v, start=[7, 1]), TL_ERR_EDGE, &
                       'start + count beyond the dimension')
    call expect_status(tl_put_var(tlid, grid, v, start=[1, 7]), TL_ERR_INDEX_BOUND, &
                       'start beyond the dimension')
    call expect_status(tl_put_var(tlid, grid, cube), TL_ERR_INVALID_ARG, 'values of more dimensions')
    call expect_status(tl_put_var(tlid, 99, v), TL_ERR_NO_VAR, 'no such variable')
    call expect_status(tl_put_var(-1, grid, v), TL_ERR_BAD_ID, 'no such dataset')
    call expect_status(tl_put_var(tlid, grid, v, start=[1, 1], count=[2, 2], stride=[0, 1]), &
                       TL_ERR_STRIDE, 'stride 0')
    call expect_status(tl_put_var(tlid, bytes, [1000, 1, 2, 3, 4, 5, 6, 7]), TL_ERR_RANGE, &
                       'a value beyond the type')
    call expect_status(tl_put_var(tlid, names, v), TL_ERR_CHAR, 'numbers into text')
    call expect_status(tl_def_dim(tlid, 'negative', -3, j), TL_ERR_DIM_SIZE, 'negative length')
    ! (an enhanced dataset of the full model enters define mode by itself)
    if (format == 'classic') &
      call expect_status(tl_def_dim(tlid, 'late', 3, i), TL_ERR_NOT_IN_DEFINE, 'define in data mode')
    call expect_status(tl_inq_varid(tlid, 'missing', i), TL_ERR_NO_VAR, 'tl_inq_varid')
    call expect(tl_put_var(tlid, bytes, [(int(i, int8), i = 1, 8)]) == TL_OK, 'int8 in range')
  end subroutine refusals
end program tm_sections
