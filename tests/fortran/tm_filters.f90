! Filters and quantization through the module: a pipeline by filter ids,
! its ids and parameters as allocated arrays, the message of a filter
! this process has not got, quantized values of both formats.
!   tm_filters PATH
program tm_filters
  use, intrinsic :: iso_fortran_env, only: real32, real64
  use telvar
  use tm_checks
  implicit none

  character(len=1024) :: path
  integer :: tlid, x, packed, rounded, n, mode, nsd, i
  integer, allocatable :: ids(:), params(:)
  real(real32) :: values(200), back(200)
  real(real64) :: doubles(200), doubles_back(200)

  call get_command_argument(1, path)
  values = [(1.0_real32 + real(i, real32) / 7.0_real32, i = 1, 200)]
  doubles = real(values, real64) * 3.0_real64

  call check(tl_create(trim(path), TL_ENHANCED, tlid), 'tl_create')
  call check(tl_def_dim(tlid, 'x', 200, x), 'tl_def_dim')
  call check(tl_def_var(tlid, 'packed', TL_FLOAT, [x], packed), 'tl_def_var packed')
  call check(tl_def_var_filter(tlid, packed, TL_FILTER_SHUFFLE, [integer ::]), 'shuffle')
  call check(tl_def_var_filter(tlid, packed, TL_FILTER_ZSTD, [7]), 'zstd')
  call check(tl_def_var_filter(tlid, packed, TL_FILTER_BZIP2, [integer ::]), 'bzip2')
  ! (Looking for a filter it has not got, HDF5 loads and unloads every
  ! plugin; Debian's zfp plugin leaks a little when unloaded, which the
  ! sanitizer build reports: it is loaded first, and stays.)
  call check(tl_inq_filter_avail(tlid, TL_FILTER_ZFP), 'zfp available')
  call expect_status(tl_def_var_filter(tlid, packed, 300, [integer ::]), TL_ERR_FILTER, &
                     'an unknown filter')
  call expect(index(tl_errmsg(TL_ERR_FILTER), 'filter 300 is not available') == 1, &
              'the message names the filter: ' // tl_errmsg(TL_ERR_FILTER))
  call expect_status(tl_def_var_filter(tlid, packed, -5, [integer ::]), TL_ERR_INVALID_ARG, &
                     'a negative filter id')
  call check(tl_inq_filter_avail(tlid, TL_FILTER_LZ4), 'lz4 available')
  call check(tl_def_var(tlid, 'rounded', TL_DOUBLE, [x], rounded), 'tl_def_var rounded')
  call check(tl_def_var_quantize(tlid, rounded, TL_QUANTIZE_GRANULARBR, 3), 'quantize')
  call check(tl_enddef(tlid), 'tl_enddef')
  call check(tl_put_var(tlid, packed, values), 'put packed')
  call check(tl_put_var(tlid, rounded, doubles), 'put rounded')
  call check(tl_close(tlid), 'tl_close')

  call check(tl_open(trim(path), TL_READONLY, tlid), 'tl_open')
  call check(tl_inq_var_filter_ids(tlid, packed, n, ids), 'filter ids')
  call expect(n == 3 .and. all(ids == [TL_FILTER_SHUFFLE, TL_FILTER_ZSTD, TL_FILTER_BZIP2]), &
              'shuffle, zstd, bzip2 in pipeline order')
  call check(tl_inq_var_filter_info(tlid, packed, TL_FILTER_ZSTD, params=params), 'zstd info')
  call expect(size(params) == 1 .and. params(1) == 7, 'zstd level 7')
  call expect_status(tl_inq_var_filter_info(tlid, rounded, TL_FILTER_ZSTD, n), TL_ERR_FILTER, &
                     'a filter the pipeline has not')
  call check(tl_get_var(tlid, packed, back), 'get packed')
  call expect(all(back == values), 'packed values')
  call check(tl_inq_var_quantize(tlid, rounded, mode, nsd), 'inq quantize')
  call expect(mode == TL_QUANTIZE_GRANULARBR .and. nsd == 3, 'granular bitround of 3 digits')
  call check(tl_get_var(tlid, rounded, doubles_back), 'get rounded')
  call expect(all(abs(doubles_back - doubles) <= 0.005_real64 * 10.0_real64), &
              'three significant digits')
  call expect(any(doubles_back /= doubles), 'values rounded')
  call check(tl_close(tlid), 'tl_close again')

  ! A classic dataset: quantized, no filters.
  call check(tl_create(trim(path), TL_CLOBBER, tlid), 'tl_create classic')
  call check(tl_def_dim(tlid, 'x', 200, x), 'classic x')
  call check(tl_def_var(tlid, 'rounded', TL_FLOAT, [x], rounded), 'classic rounded')
  call check(tl_def_var_quantize(tlid, rounded, TL_QUANTIZE_BITROUND, 4), 'classic quantize')
  call check(tl_inq_var_filter_ids(tlid, rounded, n, ids), 'classic filter ids')
  call expect(n == 0 .and. size(ids) == 0, 'no filters')
  call check(tl_enddef(tlid), 'classic enddef')
  call check(tl_put_var(tlid, rounded, values), 'classic put')
  call check(tl_get_var(tlid, rounded, back), 'classic get')
  call expect(all(abs(back - values) <= values / 32.0_real32), 'four bits kept')
  call check(tl_close(tlid), 'classic close')
  deallocate(ids, params)
end program tm_filters
