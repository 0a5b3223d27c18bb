! Checks shared by the test programs of the module: each stops the program
! with a non-zero code and a message naming what failed.
module tm_checks
  use telvar
  implicit none
  private
  public :: check, expect, expect_status

contains

  ! A call that must succeed.
  subroutine check(status, what)
    integer, intent(in) :: status
    character(len=*), intent(in) :: what
    if (status == TL_OK) return
    write (*, '(a, ": ", a, " (", i0, ")")') what, tl_strerror(status), status
    error stop 1
  end subroutine check

  ! A call that must fail with status `expected`.
  subroutine expect_status(status, expected, what)
    integer, intent(in) :: status, expected
    character(len=*), intent(in) :: what
    if (status == expected) return
    write (*, '(a, ": status ", i0, " (", a, "), expected ", i0, " (", a, ")")') what, status, &
      tl_strerror(status), expected, tl_strerror(expected)
    error stop 1
  end subroutine expect_status

  subroutine expect(condition, what)
    logical, intent(in) :: condition
    character(len=*), intent(in) :: what
    if (condition) return
    write (*, '(a)') 'failed: ' // what
    error stop 1
  end subroutine expect
end module tm_checks
