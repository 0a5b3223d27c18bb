! Every kind of the module's generics (int8 ... real64, character) written
! and read back at ranks 0, 1, 3 and 7, on a classic or an enhanced
! dataset:  tm_kinds PATH classic|enhanced.  The file is then read from C
! (tm_c_reader.c).  A classic dataset has no 64-bit integers: their writes
! are refused there.

module tm_patterns
  use, intrinsic :: iso_fortran_env
  use telvar
  use tm_checks
  implicit none
  private
  public :: pattern, pattern_at, var_named

contains

  ! Values between -50 and 50 that are never constant (exact in every
  ! kind): the i-th, and the first n; tm_c_reader.c computes the same.
  elemental function pattern_at(i) result(p)
    integer, intent(in) :: i
    integer(int64) :: p
    p = mod(i * 37, 101) - 50
  end function pattern_at

  pure function pattern(n) result(p)
    integer, intent(in) :: n
    integer(int64) :: p(n)
    integer :: i
    p = [(pattern_at(i), i = 1, n)]
  end function pattern

  function var_named(tlid, name) result(varid)
    integer, intent(in) :: tlid
    character(len=*), intent(in) :: name
    integer :: varid
    call check(tl_inq_varid(tlid, name, varid), 'tl_inq_varid ' // name)
  end function var_named
end module tm_patterns

module tm_int8
#define VALUE_TYPE integer(int8)
#define VALUE_OF(p) int(p, int8)
#include "tm_exchange.inc"
end module tm_int8

module tm_int16
#undef VALUE_TYPE
#undef VALUE_OF
#define VALUE_TYPE integer(int16)
#define VALUE_OF(p) int(p, int16)
#include "tm_exchange.inc"
end module tm_int16

module tm_int32
#undef VALUE_TYPE
#undef VALUE_OF
#define VALUE_TYPE integer(int32)
#define VALUE_OF(p) int(p, int32)
#include "tm_exchange.inc"
end module tm_int32

module tm_int64
#undef VALUE_TYPE
#undef VALUE_OF
#define VALUE_TYPE integer(int64)
#define VALUE_OF(p) (int(p, int64) * 1000000007_int64)
#include "tm_exchange.inc"
end module tm_int64

module tm_real32
#undef VALUE_TYPE
#undef VALUE_OF
#define VALUE_TYPE real(real32)
#define VALUE_OF(p) (real(p, real32) * 0.25_real32)
#include "tm_exchange.inc"
end module tm_real32

module tm_real64
#undef VALUE_TYPE
#undef VALUE_OF
#define VALUE_TYPE real(real64)
#define VALUE_OF(p) (real(p, real64) * 0.125_real64)
#include "tm_exchange.inc"
end module tm_real64

! Text: elements of 4 characters, whose characters are the first (fastest)
! dimension of each variable.
module tm_text
  use, intrinsic :: iso_fortran_env
  use telvar
  use tm_checks
  use tm_patterns
  implicit none
  private
  public :: exchange

contains

  elemental function word(p) result(w)
    integer(int64), intent(in) :: p
    character(len=4) :: w
    write (w, '(a1, sp, i3.2)') achar(int(iachar('A') + p + 50)), p
  end function word

  subroutine exchange(tlid, prefix, put)
    integer, intent(in) :: tlid
    character(len=*), intent(in) :: prefix
    logical, intent(in) :: put
    character(len=4) :: s, a1(5), a3(4, 3, 2), a7(2, 3, 1, 2, 2, 1, 3)
    character(len=4) :: t, b1(5), b3(4, 3, 2), b7(2, 3, 1, 2, 2, 1, 3)
    s = word(pattern_at(1))
    a1 = word(pattern(size(a1)))
    a3 = reshape(word(pattern(size(a3))), shape(a3))
    a7 = reshape(word(pattern(size(a7))), shape(a7))
    if (put) then
      call check(tl_put_var(tlid, var_named(tlid, prefix // '_0'), s), 'text put rank 0')
      call check(tl_put_var(tlid, var_named(tlid, prefix // '_1'), a1), 'text put rank 1')
      call check(tl_put_var(tlid, var_named(tlid, prefix // '_3'), a3), 'text put rank 3')
      call check(tl_put_var(tlid, var_named(tlid, prefix // '_7'), a7), 'text put rank 7')
      return
    end if
    t = ''
    b1 = ''
    b3 = ''
    b7 = ''
    call check(tl_get_var(tlid, var_named(tlid, prefix // '_0'), t), 'text get rank 0')
    call check(tl_get_var(tlid, var_named(tlid, prefix // '_1'), b1), 'text get rank 1')
    call check(tl_get_var(tlid, var_named(tlid, prefix // '_3'), b3), 'text get rank 3')
    call check(tl_get_var(tlid, var_named(tlid, prefix // '_7'), b7), 'text get rank 7')
    call expect(t == s, 'text rank 0 read back')
    call expect(all(b1 == a1), 'text rank 1 read back')
    call expect(all(b3 == a3), 'text rank 3 read back')
    call expect(all(b7 == a7), 'text rank 7 read back')
  end subroutine exchange
end module tm_text

program tm_kinds
  use, intrinsic :: iso_fortran_env, only: int64
  use telvar
  use tm_checks
  use tm_patterns
  use tm_int8, only: exchange_int8 => exchange
  use tm_int16, only: exchange_int16 => exchange
  use tm_int32, only: exchange_int32 => exchange
  use tm_int64, only: exchange_int64 => exchange
  use tm_real32, only: exchange_real32 => exchange
  use tm_real64, only: exchange_real64 => exchange
  use tm_text, only: exchange_text => exchange
  implicit none
  character(len=16), parameter :: kinds(7) = &
    [character(len=16) :: 'int8', 'int16', 'int32', 'int64', 'real32', 'real64', 'text']
  integer :: xtypes(7)
  character(len=1024) :: path
  character(len=16) :: format
  logical :: enhanced
  integer :: tlid

  call get_command_argument(1, path)
  call get_command_argument(2, format)
  enhanced = format == 'enhanced'
  ! A classic dataset stores the int64 variables as TL_INT.
  xtypes = [TL_BYTE, TL_SHORT, TL_INT, merge(TL_INT64, TL_INT, enhanced), TL_FLOAT, TL_DOUBLE, &
            TL_CHAR]

  call check(tl_create(trim(path), merge(TL_ENHANCED, TL_CLOBBER, enhanced), tlid), 'tl_create')
  call define(tlid)
  call check(tl_enddef(tlid), 'tl_enddef')
  call exchange_all(tlid, .true.)
  call check(tl_close(tlid), 'tl_close')

  call check(tl_open(trim(path), TL_READONLY, tlid), 'tl_open')
  call exchange_all(tlid, .false.)
  call check(tl_close(tlid), 'tl_close')

contains

  ! Per kind, variables of ranks 0, 1, 3 and 7 over dimensions of their own
  ! extents; text has the length of its elements as a first dimension.
  subroutine define(tlid)
    integer, intent(in) :: tlid
    integer :: c1, b(3), a(7), len4, k, varid
    integer :: extents(7) = [2, 3, 1, 2, 2, 1, 3]
    character(len=8) :: name
    integer :: d
    call check(tl_def_dim(tlid, 'c1', 5, c1), 'tl_def_dim c1')
    do d = 1, 3
      write (name, '(a, i0)') 'b', d
      call check(tl_def_dim(tlid, trim(name), 5 - d, b(d)), 'tl_def_dim ' // name)
    end do
    do d = 1, 7
      write (name, '(a, i0)') 'a', d
      call check(tl_def_dim(tlid, trim(name), extents(d), a(d)), 'tl_def_dim ' // name)
    end do
    call check(tl_def_dim(tlid, 'len4', 4, len4), 'tl_def_dim len4')
    do k = 1, size(kinds)
      if (xtypes(k) == TL_CHAR) then
        call check(tl_def_var(tlid, trim(kinds(k)) // '_0', TL_CHAR, len4, varid), 'def text_0')
        call check(tl_def_var(tlid, trim(kinds(k)) // '_1', TL_CHAR, [len4, c1], varid), 'def 1')
        call check(tl_def_var(tlid, trim(kinds(k)) // '_3', TL_CHAR, [len4, b], varid), 'def 3')
        call check(tl_def_var(tlid, trim(kinds(k)) // '_7', TL_CHAR, [len4, a], varid), 'def 7')
        cycle
      end if
      call check(tl_def_var(tlid, trim(kinds(k)) // '_0', xtypes(k), varid), 'def _0')
      call check(tl_def_var(tlid, trim(kinds(k)) // '_1', xtypes(k), c1, varid), 'def _1')
      call check(tl_def_var(tlid, trim(kinds(k)) // '_3', xtypes(k), b, varid), 'def _3')
      call check(tl_def_var(tlid, trim(kinds(k)) // '_7', xtypes(k), a, varid), 'def _7')
    end do
  end subroutine define

  subroutine exchange_all(tlid, put)
    integer, intent(in) :: tlid
    logical, intent(in) :: put
    call exchange_int8(tlid, 'int8', put)
    call exchange_int16(tlid, 'int16', put)
    call exchange_int32(tlid, 'int32', put)
    if (enhanced) then
      call exchange_int64(tlid, 'int64', put)
    else if (put) then
      call expect_status(tl_put_var(tlid, var_named(tlid, 'int64_1'), [1_int64, 2_int64]), &
                         TL_ERR_BAD_TYPE, 'int64 values on a classic dataset')
    end if
    call exchange_real32(tlid, 'real32', put)
    call exchange_real64(tlid, 'real64', put)
    call exchange_text(tlid, 'text', put)
  end subroutine exchange_all
end program tm_kinds
