! The parallel forms of the Fortran module: `use telvar_par`, on the
! parallel flavour (libtelvar_fortran_mpi over libtelvar_mpi).
!
! It gives everything of module telvar, and adds to the generics
! tl_create_par and tl_open_par the forms that take the communicator and
! the info object as mpi_f08's type(MPI_Comm) and type(MPI_Info).  Their
! MPI_VAL is the Fortran handle the C calls take, so these forms only hand
! it to the integer forms of module telvar (generated with the other
! plain entries), which programs of `use mpi` call with their integer
! handles.
!
! It is a module of its own so that module telvar, which both flavours
! share (the same objects, linked into libtelvar_fortran and
! libtelvar_fortran_mpi), never needs MPI: the serial flavour is built and
! used without it.
module telvar_par
  use telvar
  use mpi_f08, only: MPI_Comm, MPI_Info
  implicit none
  private :: MPI_Comm, MPI_Info, create_par_f08, open_par_f08

  interface tl_create_par
    module procedure create_par_f08
  end interface tl_create_par
  interface tl_open_par
    module procedure open_par_f08
  end interface tl_open_par

contains

  ! [collective] Creates an enhanced dataset for parallel access by the
  ! processes of comm.
  function create_par_f08(path, cmode, comm, info, tlid) result(status)
    character(len=*), intent(in) :: path
    integer, intent(in) :: cmode
    type(MPI_Comm), intent(in) :: comm
    type(MPI_Info), intent(in) :: info
    integer, intent(out) :: tlid
    integer :: status
    status = tl_create_par(path, cmode, comm%MPI_VAL, info%MPI_VAL, tlid)
  end function create_par_f08

  ! [collective] Opens a dataset for parallel access by the processes of
  ! comm.
  function open_par_f08(path, mode, comm, info, tlid) result(status)
    character(len=*), intent(in) :: path
    integer, intent(in) :: mode
    type(MPI_Comm), intent(in) :: comm
    type(MPI_Info), intent(in) :: info
    integer, intent(out) :: tlid
    integer :: status
    status = tl_open_par(path, mode, comm%MPI_VAL, info%MPI_VAL, tlid)
  end function open_par_f08
end module telvar_par
