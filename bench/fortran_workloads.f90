! The module's side of the Fortran workloads (fortran_bench.cpp): the calls
! a Fortran program makes through `use telvar`, on an array of this module,
! handed to the C++ harness as bind(C) procedures.  The C side of each pair
! makes the same transfer with the C call on the same array.
module fortran_workloads
  use, intrinsic :: iso_c_binding
  use, intrinsic :: iso_fortran_env, only: real32
  use telvar
  implicit none
  private

  real(real32), allocatable, target :: field(:, :)

contains

  ! The side x side array of both sides (allocated once), for C to fill.
  function fortran_bench_field(side) bind(C, name='fortran_bench_field') result(first)
    integer(c_int), value :: side
    type(c_ptr) :: first
    if (.not. allocated(field)) allocate(field(side, side))
    first = c_loc(field)
  end function fortran_bench_field

  ! The whole array (varid as C counts it).
  function fortran_bench_put(tlid, varid) bind(C, name='fortran_bench_put') result(status)
    integer(c_int), value :: tlid, varid
    integer(c_int) :: status
    status = tl_put_var(tlid, varid + 1, field)
  end function fortran_bench_put

  function fortran_bench_get(tlid, varid) bind(C, name='fortran_bench_get') result(status)
    integer(c_int), value :: tlid, varid
    integer(c_int) :: status
    status = tl_get_var(tlid, varid + 1, field)
  end function fortran_bench_get

  ! Every other element in both dimensions: a non-contiguous section.
  function fortran_bench_put_section(tlid, varid) bind(C, name='fortran_bench_put_section') &
      result(status)
    integer(c_int), value :: tlid, varid
    integer(c_int) :: status
    status = tl_put_var(tlid, varid + 1, field(1::2, 1::2))
  end function fortran_bench_put_section

  function fortran_bench_get_section(tlid, varid) bind(C, name='fortran_bench_get_section') &
      result(status)
    integer(c_int), value :: tlid, varid
    integer(c_int) :: status
    status = tl_get_var(tlid, varid + 1, field(1::2, 1::2))
  end function fortran_bench_get_section
end module fortran_workloads
