! What enhanced datasets add, through the module: groups, user-defined
! types (a compound from a bind(C) derived type, an enumeration, a
! variable-length type, an opaque type), strings, attributes of every kind,
! chunking, deflate, shuffle and fletcher32, fill values and chunk caches.
!   tm_enhanced PATH
program tm_enhanced
  use, intrinsic :: iso_c_binding
  use, intrinsic :: iso_fortran_env, only: int8, int16, int32, int64, real32, real64
  use telvar
  use tm_checks
  implicit none

  ! A record of the file, laid out as C lays out its struct.
  type, bind(C) :: station_t
    integer(c_int) :: id
    real(c_double) :: position(3)
    real(c_float) :: depth
  end type station_t

  character(len=1024) :: path
  integer :: tlid, ocean, surface, n4, n3, x, y
  integer :: station, cloud, samples, blob
  integer :: stations, words, chunked, plain, temperature, codes, lists
  type(station_t), target :: written(4)
  integer :: i

  call get_command_argument(1, path)
  written = [(station_t(100 + i, [real(i, c_double), 2.5_c_double * i, -1.0_c_double], &
                        real(10 * i, c_float)), i = 1, 4)]

  call check(tl_create(trim(path), TL_ENHANCED, tlid), 'tl_create')
  call check(tl_def_dim(tlid, 'n4', 4, n4), 'tl_def_dim n4')
  call check(tl_def_dim(tlid, 'n3', 3, n3), 'tl_def_dim n3')
  call check(tl_def_dim(tlid, 'x', 8, x), 'tl_def_dim x')
  call check(tl_def_dim(tlid, 'y', 6, y), 'tl_def_dim y')
  call define_groups()
  call define_types()
  call define_storage()
  call define_fills()
  call check(tl_enddef(tlid), 'tl_enddef')

  call groups()
  call compound()
  call strings()
  call storage()
  call fills()
  call caches()
  call attributes()
  call other_types()
  call check(tl_close(tlid), 'tl_close')

  ! What was written is in the file.
  call check(tl_open(trim(path), TL_READONLY, tlid), 'tl_open')
  call check(tl_inq_varid(tlid, 'stations', stations), 'tl_inq_varid stations')
  call check(tl_inq_varid(tlid, 'words', words), 'tl_inq_varid words')
  call read_back()
  call check(tl_close(tlid), 'tl_close')

contains

  ! -------------------------------------------------------------------------
  ! Groups
  ! -------------------------------------------------------------------------

  subroutine define_groups()
    integer :: depth
    call check(tl_def_grp(tlid, 'ocean', ocean), 'tl_def_grp ocean')
    call check(tl_def_grp(ocean, 'surface', surface), 'tl_def_grp surface')
    call check(tl_def_dim(ocean, 'depth', 5, depth), 'tl_def_dim in a group')
    call check(tl_def_var(surface, 'temperature', TL_FLOAT, [x, depth], temperature), &
               'tl_def_var over dimensions of the groups above')
  end subroutine define_groups

  subroutine groups()
    integer :: n, found
    integer, allocatable :: ids(:)
    character(len=:), allocatable :: name
    real(real32) :: t(8, 5), back(8, 5)
    call check(tl_inq_grps(tlid, n, ids), 'tl_inq_grps')
    call expect(n == 1 .and. size(ids) == 1 .and. ids(1) == ocean, 'one group in the root')
    call check(tl_inq_grpname(surface, name), 'tl_inq_grpname')
    call expect(name == 'surface', 'group name')
    call check(tl_inq_grpname_full(surface, name, n), 'tl_inq_grpname_full')
    call expect(name == '/ocean/surface' .and. n == len(name), 'full group name')
    call check(tl_inq_grp_parent(surface, found), 'tl_inq_grp_parent')
    call expect(found == ocean, 'parent group')
    call check(tl_inq_grp_tlid(tlid, 'ocean', found), 'tl_inq_grp_tlid')
    call expect(found == ocean, 'group by name')
    call check(tl_inq_grp_full_tlid(tlid, '/ocean/surface', found), 'tl_inq_grp_full_tlid')
    call expect(found == surface, 'group by full name')
    call check(tl_inq_dimids(surface, n, ids, include_parents=1), 'tl_inq_dimids')
    call expect(n == 5, 'dimensions visible from a subgroup')
    call check(tl_inq_varids(surface, n, ids), 'tl_inq_varids')
    call expect(n == 1 .and. ids(1) == temperature, 'variables of a group')
    call expect_status(tl_inq_grp_tlid(tlid, 'land', found), TL_ERR_NO_GROUP, 'no such group')
    t = reshape([(real(i, real32), i = 1, 40)], shape(t))
    call check(tl_put_var(surface, temperature, t), 'put in a group')
    call check(tl_get_var(surface, temperature, back), 'get in a group')
    call expect(all(back == t), 'values of a group variable')
  end subroutine groups

  ! -------------------------------------------------------------------------
  ! User-defined types
  ! -------------------------------------------------------------------------

  subroutine define_types()
    type(station_t), target :: probe
    integer :: members, nfields
    ! The sizes and offsets come from c_sizeof and c_loc: 64-bit sizes.
    call check(tl_def_compound(tlid, c_sizeof(probe), 'station', station), 'tl_def_compound')
    call check(tl_insert_compound(tlid, station, 'id', tl_offset(c_loc(probe), c_loc(probe%id)), &
                                  TL_INT), 'tl_insert_compound id')
    call check(tl_insert_array_compound(tlid, station, 'position', &
                                        tl_offset(c_loc(probe), c_loc(probe%position)), &
                                        TL_DOUBLE, [3]), 'tl_insert_array_compound')
    call check(tl_insert_compound(tlid, station, 'depth', &
                                  tl_offset(c_loc(probe), c_loc(probe%depth)), TL_FLOAT), &
               'tl_insert_compound depth')
    call check(tl_def_var(tlid, 'stations', station, n4, stations), 'tl_def_var of a compound')

    call check(tl_def_enum(tlid, TL_UBYTE, 'cloud', cloud), 'tl_def_enum')
    call check(tl_insert_enum(tlid, cloud, 'clear', 0), 'tl_insert_enum')
    call check(tl_insert_enum(tlid, cloud, 'overcast', 255_int16), 'tl_insert_enum 255')
    call expect_status(tl_insert_enum(tlid, cloud, 'beyond', 256), TL_ERR_RANGE, &
                       'an enumeration value beyond its base')
    ! Refused names leave the types as they were.
    call expect_status(tl_insert_enum(tlid, cloud, 'a/b', 1), TL_ERR_BAD_NAME, 'a member named a/b')
    call expect_status(tl_insert_enum(tlid, cloud, '  ', 2), TL_ERR_BAD_NAME, 'a blank member name')
    call expect_status(tl_insert_compound(tlid, station, 'a/b', 0, TL_INT), TL_ERR_BAD_NAME, &
                       'a field named a/b')
    call check(tl_inq_enum(tlid, cloud, num_members=members), 'tl_inq_enum members')
    call check(tl_inq_compound(tlid, station, nfields=nfields), 'tl_inq_compound fields')
    call expect(members == 2 .and. nfields == 3, 'refused members and fields add nothing')
    call check(tl_def_var(tlid, 'codes', cloud, n3, codes), 'tl_def_var of an enumeration')

    call check(tl_def_vlen(tlid, 'samples', TL_INT, samples), 'tl_def_vlen')
    call check(tl_def_var(tlid, 'lists', samples, n3, lists), 'tl_def_var of a vlen')
    call check(tl_def_opaque(tlid, 16, 'blob', blob), 'tl_def_opaque')
  end subroutine define_types

  subroutine compound()
    type(station_t), target :: read(4), one
    character(len=:), allocatable :: name
    integer(int64) :: size_of
    integer :: nfields, ndims, field, class, bytes
    integer, allocatable :: sizes(:)
    call check(tl_put_var(tlid, stations, c_loc(written)), 'put compound values')
    read = station_t(0, 0, 0)
    call check(tl_get_var(tlid, stations, c_loc(read)), 'get compound values')
    do i = 1, 4
      call expect(read(i)%id == written(i)%id .and. all(read(i)%position == written(i)%position) &
                  .and. read(i)%depth == written(i)%depth, 'a compound value read back')
    end do
    call check(tl_get_var(tlid, stations, c_loc(one), start=[3]), 'get one compound value')
    call expect(one%id == 103, 'one compound value')
    read = station_t(0, 0, 0)
    call check(tl_get_var(tlid, stations, c_loc(read(2)), start=[2], count=[2]), &
               'get compound values with start and count')
    call expect(all(read(2:3)%id == [102, 103]) .and. read(1)%id == 0 .and. read(4)%id == 0, &
                'compound values with start and count')
    call check(tl_inq_compound(tlid, station, name, bytes, nfields), 'tl_inq_compound')
    call expect(name == 'station' .and. bytes == c_sizeof(one) .and. nfields == 3, &
                'the compound type')
    call check(tl_inq_compound_size(tlid, station, size_of), 'tl_inq_compound_size (64-bit)')
    call expect(size_of == c_sizeof(one), 'the size of the compound type')
    call check(tl_inq_compound_field(tlid, station, 2, name=name, ndims=ndims, dim_sizes=sizes), &
               'tl_inq_compound_field')
    call expect(name == 'position' .and. ndims == 1 .and. all(sizes == [3]), 'an array field')
    call check(tl_inq_compound_fieldindex(tlid, station, 'depth', field), 'fieldindex')
    call expect(field == 3, 'field numbers count from 1')
    call check(tl_inq_user_type(tlid, station, class=class), 'tl_inq_user_type')
    call expect(class == TL_COMPOUND, 'class of the compound type')
    ! an attribute of the compound type
    call check(tl_put_att(tlid, stations, 'reference', c_loc(written(4)), station, 1), &
               'put a compound attribute')
    one = station_t(0, 0, 0)
    call check(tl_get_att(tlid, stations, 'reference', c_loc(one)), 'get a compound attribute')
    call expect(one%id == 104 .and. one%depth == 40, 'compound attribute read back')
  end subroutine compound

  subroutine other_types()
    integer(int8), target :: values(3), back(3)
    character(len=:), allocatable :: name
    integer :: base, value, equal, ntypes, base_size
    integer, allocatable :: ids(:)
    integer(c_int), target :: first(2), third(3)
    integer(c_int), pointer :: got(:)
    type(tl_vlen_t), target :: lists_written(3), lists_read(3)
    ! enumeration
    call check(tl_inq_enum(tlid, cloud, name, base, base_size), 'tl_inq_enum')
    call expect(name == 'cloud' .and. base == TL_UBYTE .and. base_size == 1, 'the enumeration')
    call check(tl_inq_enum_member(tlid, cloud, 2, name, value), 'tl_inq_enum_member')
    call expect(name == 'overcast' .and. value == 255, 'an unsigned member value')
    call check(tl_inq_enum_ident(tlid, cloud, 255, name), 'tl_inq_enum_ident')
    call expect(name == 'overcast', 'the member of a value')
    values = [0_int8, -1_int8, 0_int8]  ! 255 as the bits of a byte
    call check(tl_put_var(tlid, codes, c_loc(values)), 'put enumeration values')
    back = 7
    call check(tl_get_var(tlid, codes, c_loc(back)), 'get enumeration values')
    call expect(all(back == values), 'enumeration values read back')
    ! variable-length values
    first = [1, 2]
    third = [7, 8, 9]
    lists_written(1) = tl_vlen_t(2, c_loc(first))
    lists_written(2) = tl_vlen_t(0, c_null_ptr)
    lists_written(3) = tl_vlen_t(3, c_loc(third))
    call check(tl_put_var(tlid, lists, c_loc(lists_written)), 'put vlen values')
    call check(tl_get_var(tlid, lists, c_loc(lists_read)), 'get vlen values')
    call expect(all(lists_read%len == [2, 0, 3]), 'vlen lengths')
    call c_f_pointer(lists_read(3)%p, got, [3])
    call expect(all(got == third), 'vlen values')
    call check(tl_free_vlens(lists_read), 'tl_free_vlens')
    call expect(.not. c_associated(lists_read(1)%p), 'vlen values released')
    ! opaque type, type inquiries
    call check(tl_inq_opaque(tlid, blob, name, base_size), 'tl_inq_opaque')
    call expect(name == 'blob' .and. base_size == 16, 'the opaque type')
    call check(tl_inq_type(tlid, TL_DOUBLE, name, base_size), 'tl_inq_type')
    call expect(name == 'double' .and. base_size == 8, 'an atomic type')
    call check(tl_inq_typeid(tlid, 'station', value), 'tl_inq_typeid')
    call expect(value == station, 'a type by name')
    call check(tl_inq_type_equal(tlid, station, tlid, station, equal), 'tl_inq_type_equal')
    call expect(equal == 1, 'a type equals itself')
    call check(tl_inq_typeids(tlid, ntypes, ids), 'tl_inq_typeids')
    call expect(ntypes == 4 .and. all(ids == [station, cloud, samples, blob]), 'types of the root')
    call check(tl_inq_vlen(tlid, samples, base_typeid=base), 'tl_inq_vlen')
    call expect(base == TL_INT, 'vlen base type')
  end subroutine other_types

  ! -------------------------------------------------------------------------
  ! Strings
  ! -------------------------------------------------------------------------

  subroutine strings()
    character(len=8) :: got(3), six(6)
    character(len=3) :: short(3)
    character(len=:), allocatable :: one
    character(len=8) :: many(3)
    character(len=4) :: cut(2)
    integer :: xtype, n
    call check(tl_def_var(tlid, 'words', TL_STRING, n3, words), 'tl_def_var of strings')
    call check(tl_put_var(tlid, words, ['one  ', 'three', 'five ']), 'put strings')
    got = '?'
    call check(tl_get_var(tlid, words, got), 'get strings')
    call expect(all(got == ['one  ', 'three', 'five ']), 'strings read back, blank-padded')
    six = '-'
    call check(tl_get_var(tlid, words, six(2:6:2)), 'get strings into a section')
    call expect(all(six(2:6:2) == got) .and. all(six(1:5:2) == '-'), 'strings in a section')
    call expect_status(tl_get_var(tlid, words, short), TL_ERR_STRING_SHORT, &
                       'strings longer than the elements')
    call expect(all(short == ['one', 'thr', 'fiv']), 'strings cut to the elements')
    call check(tl_put_var(tlid, words, 'seven', start=[2]), 'put one string')
    call check(tl_get_var(tlid, words, got(1), start=[2]), 'get one string')
    call expect(got(1) == 'seven', 'one string')
    ! string attributes
    call check(tl_put_att(tlid, TL_GLOBAL, 'history', ['created ', 'modified'], xtype=TL_STRING), &
               'put a string attribute')
    call check(tl_inq_att(tlid, TL_GLOBAL, 'history', xtype, n), 'tl_inq_att')
    call expect(xtype == TL_STRING .and. n == 2, 'a string attribute of two values')
    many = '?'
    call check(tl_get_att(tlid, TL_GLOBAL, 'history', many), 'get a string attribute')
    call expect(all(many == ['created ', 'modified', '?       ']), 'strings of an attribute')
    call expect_status(tl_get_att(tlid, TL_GLOBAL, 'history', cut), TL_ERR_STRING_SHORT, &
                       'strings longer than the elements')
    call expect(all(cut == ['crea', 'modi']), 'strings cut to the elements')
    call expect_status(tl_get_att(tlid, TL_GLOBAL, 'history', many(1:1)), TL_ERR_INVALID_ARG, &
                       'fewer elements than strings')
    call check(tl_put_att(tlid, TL_GLOBAL, 'title', 'Ocean stations  ', xtype=TL_STRING), &
               'put one string attribute')
    call check(tl_get_att(tlid, TL_GLOBAL, 'title', one), 'get one string attribute')
    call expect(one == 'Ocean stations' .and. len(one) == 14, 'a string at its own length')
    call expect_status(tl_get_att(tlid, TL_GLOBAL, 'history', one), TL_ERR_INVALID_ARG, &
                       'two strings into one')
  end subroutine strings

  ! -------------------------------------------------------------------------
  ! Storage: chunks, filters, byte order
  ! -------------------------------------------------------------------------

  subroutine define_storage()
    call check(tl_def_var(tlid, 'chunked', TL_FLOAT, [x, y], chunked), 'tl_def_var chunked')
    call check(tl_def_var_chunking(tlid, chunked, TL_CHUNKED, [4, 3]), 'tl_def_var_chunking')
    call check(tl_def_var_deflate(tlid, chunked, 1, 1, 5), 'tl_def_var_deflate')
    call check(tl_def_var_fletcher32(tlid, chunked, 1), 'tl_def_var_fletcher32')
    call check(tl_def_var_endian(tlid, chunked, TL_ENDIAN_BIG), 'tl_def_var_endian')
    call check(tl_def_var(tlid, 'plain', TL_FLOAT, [x, y], plain), 'tl_def_var plain')
    call check(tl_def_var_chunking(tlid, plain, TL_CONTIGUOUS), 'contiguous storage')
    call expect_status(tl_def_var_chunking(tlid, plain, TL_CHUNKED, [4]), TL_ERR_INVALID_ARG, &
                       'one chunk size for two dimensions')
  end subroutine define_storage

  subroutine storage()
    integer :: storage_kind, shuffle, deflate, level, fletcher32, endian, nfilters
    integer, allocatable :: sizes(:), filters(:)
    integer(int64) :: stored
    real(real32) :: values(8, 6), back(8, 6)
    call check(tl_inq_var_chunking(tlid, chunked, storage_kind, sizes), 'tl_inq_var_chunking')
    call expect(storage_kind == TL_CHUNKED .and. all(sizes == [4, 3]), 'chunks in Fortran order')
    call check(tl_inq_var_deflate(tlid, chunked, shuffle, deflate, level), 'tl_inq_var_deflate')
    call expect(shuffle == 1 .and. deflate == 1 .and. level == 5, 'shuffle and deflate')
    call check(tl_inq_var_fletcher32(tlid, chunked, fletcher32), 'tl_inq_var_fletcher32')
    call expect(fletcher32 == 1, 'fletcher32')
    call check(tl_inq_var_endian(tlid, chunked, endian), 'tl_inq_var_endian')
    call expect(endian == TL_ENDIAN_BIG, 'byte order')
    call check(tl_inq_var_chunking(tlid, plain, storage_kind), 'tl_inq_var_chunking, storage')
    call expect(storage_kind == TL_CONTIGUOUS, 'contiguous')
    values = reshape([(real(i, real32) / 8, i = 1, 48)], shape(values))
    call check(tl_put_var(tlid, chunked, values), 'put filtered values')
    call check(tl_sync(tlid), 'tl_sync')
    call check(tl_inq_var_storage(tlid, chunked, stored, nfilters, filters), 'tl_inq_var_storage')
    call expect(stored > 0 .and. nfilters == 3 .and. &
                all(filters == [TL_FILTER_SHUFFLE, TL_FILTER_DEFLATE, TL_FILTER_FLETCHER32]), &
                'stored bytes and the filters in pipeline order')
    call check(tl_get_var(tlid, chunked, back), 'get filtered values')
    call expect(all(back == values), 'filtered values read back')
  end subroutine storage

  ! -------------------------------------------------------------------------
  ! Fill values: one value of the variable's own type
  ! -------------------------------------------------------------------------

  subroutine define_fills()
    integer :: v
    call check(tl_def_var(tlid, 'f_int8', TL_BYTE, n3, v), 'def f_int8')
    call check(tl_def_var_fill(tlid, v, 0, -5_int8), 'fill int8')
    call check(tl_def_var(tlid, 'f_ubyte', TL_UBYTE, n3, v), 'def f_ubyte')
    call check(tl_def_var_fill(tlid, v, 0, -2_int8), 'fill ubyte with the bits of an int8')
    call check(tl_def_var(tlid, 'f_int16', TL_SHORT, n3, v), 'def f_int16')
    call check(tl_def_var_fill(tlid, v, 0, -300_int16), 'fill int16')
    call expect_status(tl_def_var_fill(tlid, v, 0, -300), TL_ERR_BAD_TYPE, 'fill of another kind')
    call check(tl_def_var(tlid, 'f_int32', TL_INT, n3, v), 'def f_int32')
    call check(tl_def_var_fill(tlid, v, 0, -70000), 'fill int32')
    call check(tl_def_var(tlid, 'f_int64', TL_INT64, n3, v), 'def f_int64')
    call check(tl_def_var_fill(tlid, v, 0, -2_int64**40), 'fill int64')
    call check(tl_def_var(tlid, 'f_real32', TL_FLOAT, n3, v), 'def f_real32')
    call check(tl_def_var_fill(tlid, v, 0, 1.5_real32), 'fill real32')
    call check(tl_def_var(tlid, 'f_real64', TL_DOUBLE, n3, v), 'def f_real64')
    call check(tl_def_var_fill(tlid, v, 0, -2.25_real64), 'fill real64')
    call check(tl_def_var(tlid, 'f_char', TL_CHAR, n3, v), 'def f_char')
    call check(tl_def_var_fill(tlid, v, 0, '*'), 'fill char')
    call check(tl_def_var(tlid, 'f_string', TL_STRING, n3, v), 'def f_string')
    call check(tl_def_var_fill(tlid, v, 0, 'none  '), 'fill string')
    call check(tl_def_var(tlid, 'f_none', TL_INT, n3, v), 'def f_none')
    call check(tl_def_var_fill(tlid, v, 1), 'no fill')
  end subroutine define_fills

  function var_named(name) result(varid)
    character(len=*), intent(in) :: name
    integer :: varid
    call check(tl_inq_varid(tlid, name, varid), 'tl_inq_varid ' // name)
  end function var_named

  subroutine fills()
    integer :: no_fill
    integer(int8) :: f8, v8(3)
    integer(int16) :: f16
    integer :: f32, v32(3)
    integer(int64) :: f64
    real(real32) :: r32
    real(real64) :: r64, v64(3)
    character(len=:), allocatable :: text
    character(len=8) :: got(3)
    call check(tl_inq_var_fill(tlid, var_named('f_int8'), no_fill, f8), 'inq fill int8')
    call expect(no_fill == 0 .and. f8 == -5, 'int8 fill')
    call check(tl_inq_var_fill(tlid, var_named('f_ubyte'), no_fill, f8), 'inq fill ubyte')
    call expect(f8 == -2, 'ubyte fill as the bits of an int8')
    call check(tl_inq_var_fill(tlid, var_named('f_int16'), no_fill, f16), 'inq fill int16')
    call expect(f16 == -300, 'int16 fill')
    call check(tl_inq_var_fill(tlid, var_named('f_int32'), no_fill, f32), 'inq fill int32')
    call expect(f32 == -70000, 'int32 fill')
    call check(tl_inq_var_fill(tlid, var_named('f_int64'), no_fill, f64), 'inq fill int64')
    call expect(f64 == -2_int64**40, 'int64 fill')
    call check(tl_inq_var_fill(tlid, var_named('f_real32'), no_fill, r32), 'inq fill real32')
    call expect(r32 == 1.5, 'real32 fill')
    call check(tl_inq_var_fill(tlid, var_named('f_real64'), no_fill, r64), 'inq fill real64')
    call expect(r64 == -2.25, 'real64 fill')
    call check(tl_inq_var_fill(tlid, var_named('f_char'), no_fill, text), 'inq fill char')
    call expect(text == '*', 'char fill')
    call check(tl_inq_var_fill(tlid, var_named('f_string'), no_fill, text), 'inq fill string')
    call expect(text == 'none' .and. len(text) == 4, 'string fill')
    call check(tl_inq_var_fill(tlid, var_named('f_none'), no_fill), 'inq no fill')
    call expect(no_fill == 1, 'no fill')
    call expect_status(tl_inq_var_fill(tlid, var_named('f_int16'), no_fill, f32), TL_ERR_BAD_TYPE, &
                       'fill read into another kind')
    ! Unwritten values read as the fill value.
    call check(tl_get_var(tlid, var_named('f_int8'), v8), 'get unwritten int8')
    call expect(all(v8 == -5), 'int8 fill values')
    call check(tl_get_var(tlid, var_named('f_int32'), v32), 'get unwritten int32')
    call expect(all(v32 == -70000), 'int32 fill values')
    call check(tl_get_var(tlid, var_named('f_real64'), v64), 'get unwritten real64')
    call expect(all(v64 == -2.25), 'real64 fill values')
    call check(tl_get_var(tlid, var_named('f_string'), got), 'get unwritten strings')
    call expect(all(got == 'none'), 'string fill values')
  end subroutine fills

  ! -------------------------------------------------------------------------
  ! Chunk caches
  ! -------------------------------------------------------------------------

  subroutine caches()
    integer :: size, nelems
    real :: preemption
    call check(tl_set_chunk_cache(32000000, 1009, 0.5), 'tl_set_chunk_cache')
    call check(tl_get_chunk_cache(size, nelems, preemption), 'tl_get_chunk_cache')
    call expect(size == 32000000 .and. nelems == 1009 .and. preemption == 0.5, 'the cache')
    call check(tl_set_chunk_cache(64000000_int64, 2003_int64, 0.75), 'tl_set_chunk_cache (64-bit)')
    call check(tl_get_chunk_cache(size=size), 'tl_get_chunk_cache, size only')
    call expect(size == 64000000, 'the cache size')
    call check(tl_set_var_chunk_cache(tlid, chunked, 1048576, 521, 0.25), 'tl_set_var_chunk_cache')
    call check(tl_get_var_chunk_cache(tlid, chunked, size, nelems, preemption), &
               'tl_get_var_chunk_cache')
    call expect(size == 1048576 .and. nelems == 521 .and. preemption == 0.25, 'a variable''s cache')
    call expect_status(tl_set_chunk_cache(-1, 10, 0.5), TL_ERR_INVALID_ARG, 'a negative size')
  end subroutine caches

  ! -------------------------------------------------------------------------
  ! Attributes of every kind
  ! -------------------------------------------------------------------------

  subroutine attributes()
    integer(int8) :: b(2)
    integer(int16) :: s(2, 2)
    integer :: k, xtype, attnum
    integer(int64) :: w
    real(real32) :: f(3)
    real(real64) :: d, pair(2)
    character(len=:), allocatable :: text, name
    call check(tl_put_att(tlid, plain, 'int8', [1_int8, -2_int8]), 'put int8 attribute')
    call check(tl_put_att(tlid, plain, 'int16', reshape([1_int16, 2_int16, 3_int16, 4_int16], &
                                                         [2, 2])), 'put a rank-2 attribute')
    call check(tl_put_att(tlid, plain, 'int32', 7), 'put a scalar int32 attribute')
    call check(tl_put_att(tlid, plain, 'int64', 2_int64**40), 'put int64 attribute')
    call check(tl_put_att(tlid, plain, 'real32', [0.5, 1.5, 2.5]), 'put real32 attribute')
    call check(tl_put_att(tlid, plain, 'scale', 0.25_real64, xtype=TL_FLOAT), &
               'put a real64 attribute as float')
    call check(tl_put_att(tlid, plain, 'units', 'm s-1'), 'put text attribute')
    call check(tl_get_att(tlid, plain, 'int8', b), 'get int8 attribute')
    call expect(all(b == [1, -2]), 'int8 attribute')
    call check(tl_get_att(tlid, plain, 'int16', s), 'get rank-2 attribute')
    call expect(all(s == reshape([1, 2, 3, 4], [2, 2])), 'rank-2 attribute')
    call check(tl_get_att(tlid, plain, 'int32', k), 'get scalar attribute')
    call expect(k == 7, 'scalar attribute')
    call check(tl_get_att(tlid, plain, 'int64', w), 'get int64 attribute')
    call expect(w == 2_int64**40, 'int64 attribute')
    call check(tl_get_att(tlid, plain, 'real32', f), 'get real32 attribute')
    call expect(all(f == [0.5, 1.5, 2.5]), 'real32 attribute')
    call check(tl_inq_atttype(tlid, plain, 'scale', xtype), 'tl_inq_atttype')
    call expect(xtype == TL_FLOAT, 'file type of an attribute')
    call check(tl_get_att(tlid, plain, 'scale', d), 'get float attribute as real64')
    call expect(d == 0.25, 'converted attribute')
    call check(tl_get_att(tlid, plain, 'units', text), 'get text attribute')
    call expect(text == 'm s-1' .and. len(text) == 5, 'text at its own length')
    call expect_status(tl_get_att(tlid, plain, 'real32', pair), TL_ERR_INVALID_ARG, &
                       'an attribute beyond the values')
    call expect_status(tl_get_att(tlid, plain, 'units', d), TL_ERR_CHAR, 'text into a number')
    call expect_status(tl_get_att(tlid, plain, 'real32', text), TL_ERR_CHAR, 'numbers into text')
    call expect_status(tl_get_att(tlid, plain, 'missing', d), TL_ERR_NO_ATT, 'no such attribute')
    call check(tl_inq_attid(tlid, plain, 'int32', attnum), 'tl_inq_attid')
    call expect(attnum == 3, 'attribute numbers count from 1')
    call check(tl_inq_attname(tlid, plain, 3, name), 'tl_inq_attname')
    call expect(name == 'int32', 'attribute name')
    call check(tl_rename_att(tlid, plain, 'int32', 'count'), 'tl_rename_att')
    call check(tl_copy_att(tlid, plain, 'count', tlid, chunked), 'tl_copy_att')
    call check(tl_get_att(tlid, chunked, 'count', k), 'get the copied attribute')
    call expect(k == 7, 'copied attribute')
    call check(tl_del_att(tlid, plain, 'count'), 'tl_del_att')
    call expect_status(tl_inq_attid(tlid, plain, 'count', attnum), TL_ERR_NO_ATT, 'deleted')
  end subroutine attributes

  subroutine read_back()
    type(station_t), target :: read(4)
    character(len=8) :: got(3)
    call check(tl_get_var(tlid, stations, c_loc(read)), 'get compound values again')
    call expect(all(read%id == written%id) .and. all(read%depth == written%depth), &
                'compound values in the file')
    call check(tl_get_var(tlid, words, got), 'get strings again')
    call expect(all(got == ['one  ', 'seven', 'five ']), 'strings in the file')
  end subroutine read_back
end program tm_enhanced
