#!/usr/bin/env python3
"""Writes the generated parts of the Fortran module `telvar`.

fortran/telvar_module.f90 holds the hand-written core of the module (the
layout of the caller's values, the transfer plan, strings, the calls that
do more than convert); it includes the two files this script writes:

    fortran/telvar_module_decls.inc   the constants of include/telvar.h, the
                                      generic interfaces and the bind(C)
                                      interfaces of the C calls
    fortran/telvar_module_procs.inc   the specific procedures

The procedures come from these tables:
  - ENTRIES below: one row per C call that only converts its arguments
    (name, argument kinds); each row becomes a generic of the C call's name
    and one specific, or two (default and 64-bit integer sizes) when the
    call takes sizes;
  - ID_LISTS below: the C calls that list ids, each asked for the count
    and then for the ids;
  - the library's one table of types (tools/type_table.py): for every type
    Fortran has a kind of (int8 ... real64 and character), the data and
    attribute families over ranks 0 to 7, fill values and the bind(C)
    interfaces of the typed C calls.

    fortran/gen_module.py ROOT           rewrite the two files
    fortran/gen_module.py --check ROOT   fail if either is out of date
"""
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
from generated_files import DEFINE, c_integer, root_and_check, write_or_check  # noqa: E402
from type_table import ATOMIC_TYPES, table_rows  # noqa: E402

MAX_RANK = 7

# ---------------------------------------------------------------------------
# Types: the atomic types of the library that Fortran has a kind of.  The C
# type of a row names the Fortran type (the interoperable kinds of
# iso_c_binding, which gfortran gives the names of iso_fortran_env).
# ---------------------------------------------------------------------------

FORTRAN_OF_C = {
    "signed char": ("integer(int8)", "int8"),
    "short": ("integer(int16)", "int16"),
    "int": ("integer(int32)", "int32"),
    "long long": ("integer(int64)", "int64"),
    "float": ("real(real32)", "real32"),
    "double": ("real(real64)", "real64"),
    "char": ("character(len=*)", "text"),
}


class Kind:
    """One Fortran kind of values: its type, the C suffix of its typed calls,
    its type code, and the type code of the unsigned type of its size (whose
    values it holds bit for bit as fill and enumeration values)."""

    def __init__(self, ftype, name, suffix, code, unsigned_code, ctype):
        self.ftype, self.name, self.suffix = ftype, name, suffix
        self.code, self.unsigned_code, self.ctype = code, unsigned_code, ctype

    @property
    def is_text(self):
        return self.name == "text"

    @property
    def is_integer(self):
        return self.name.startswith("int")


def kinds():
    atomic = table_rows(ATOMIC_TYPES)
    code_of_ctype = {row[2]: row[0] for row in atomic}
    out = []
    for code, _name, ctype, _classic, _fill, suffix, *_columns in atomic:
        if ctype not in FORTRAN_OF_C:
            continue
        ftype, name = FORTRAN_OF_C[ctype]
        unsigned = code_of_ctype.get("unsigned " + ctype.replace("signed ", ""))
        out.append(Kind(ftype, name, suffix, code, unsigned, ctype))
    return out


KINDS = kinds()
NUMERIC = [k for k in KINDS if not k.is_text]
INTEGERS = [k for k in KINDS if k.is_integer]
TEXT = next(k for k in KINDS if k.is_text)

# ---------------------------------------------------------------------------
# Argument kinds of the plain entries.  Each gives the Fortran dummy, the
# C interface's dummies, local variables, statements before the call (which
# may refuse with a status), the C actual arguments and statements after a
# successful call.  {n} is the argument's name; {K} the integer kind of
# sizes in the specific being written; {tlid} and {varid} the C values of
# those arguments of the entry.
# ---------------------------------------------------------------------------


class Arg:
    fdecl = "integer, intent(in) :: {n}"
    cdecls = ["integer(c_int), value :: {n}"]
    locals = []
    pre = []
    actuals = ["int({n}, c_int)"]
    post = []
    sized = False  # takes the integer kind {K}

    def __init__(self, optional=False):
        self.optional = optional


class IntIn(Arg):
    pass


class IdIn(Arg):
    actuals = ["int({n} - 1, c_int)"]


class RealIn(Arg):
    fdecl = "real, intent(in) :: {n}"
    cdecls = ["real(c_float), value :: {n}"]
    actuals = ["real({n}, c_float)"]


class Int64In(Arg):
    fdecl = "integer(int64), intent(in) :: {n}"
    cdecls = ["integer(c_long_long), value :: {n}"]
    actuals = ["int({n}, c_long_long)"]


class StrIn(Arg):
    fdecl = "character(len=*), intent(in) :: {n}"
    cdecls = ["character(kind=c_char), intent(in) :: {n}(*)"]
    actuals = ["c_string({n})"]


class PtrIn(Arg):
    fdecl = "type(c_ptr), intent(in) :: {n}"
    cdecls = ["type(c_ptr), value :: {n}"]
    actuals = ["{n}"]


class Out(Arg):
    """A value the call writes through a pointer: a local C value, copied to
    the caller's variable after success; null when an optional one is
    absent."""
    ftype = "integer"
    ctype = "integer(c_int)"
    cdecls = ["type(c_ptr), value :: {n}"]
    copy = "{n} = int(c_{n})"

    @property
    def fdecl(self):
        return f"{self.ftype}, intent(out){', optional' if self.optional else ''} :: {{n}}"

    @property
    def locals(self):
        return [f"{self.ctype}, target :: c_{{n}}"]

    @property
    def actuals(self):
        return ["p_{n}"] if self.optional else ["c_loc(c_{n})"]

    @property
    def pre(self):
        if not self.optional:
            return []
        return ["p_{n} = c_null_ptr", "if (present({n})) p_{n} = c_loc(c_{n})"]

    @property
    def post(self):
        return [f"if (present({{n}})) {self.copy}"] if self.optional else [self.copy]


class IntOut(Out):
    pass


class IdOut(Out):
    copy = "{n} = int(c_{n}) + 1"


class UnlimitedOut(Out):
    """The record dimension's id, or -1 when there is none."""
    copy = "{n} = merge(int(c_{n}) + 1, -1, c_{n} >= 0)"


class RealOut(Out):
    ftype = "real"
    ctype = "real(c_float)"
    copy = "{n} = real(c_{n})"


class NameOut(Out):
    """A name the call writes into TL_MAX_NAME + 1 bytes, handed back at its
    own length."""
    ftype = "character(len=:), allocatable"
    copy = "{n} = from_c_chars(c_{n})"

    @property
    def locals(self):
        return ["character(kind=c_char), target :: c_{n}(TL_MAX_NAME + 1)"]


class SizeIn(Arg):
    """A length or count: negative values are refused, never turned into
    huge sizes."""
    refusal = "TL_ERR_INVALID_ARG"
    fdecl = "integer({K}), intent(in) :: {n}"
    cdecls = ["integer(c_size_t), value :: {n}"]
    actuals = ["int({n}, c_size_t)"]
    sized = True

    @property
    def pre(self):
        return [f"if ({{n}} < 0) then", f"  status = {self.refusal}", "  return", "end if"]


class DimLength(SizeIn):
    refusal = "TL_ERR_DIM_SIZE"


class SizeInOut(SizeIn):
    """A size the call reads and may change (a block-size hint: in the wish,
    out the size chosen), stored back as SizeOut stores one."""
    cdecls = ["type(c_ptr), value :: {n}"]
    fdecl = "integer({K}), intent(inout) :: {n}"
    locals = ["integer(c_size_t), target :: c_{n}"]
    actuals = ["c_loc(c_{n})"]
    post = ["if (c_{n} > huge({n})) then", "  status = TL_ERR_RANGE",
            "else", "  {n} = int(c_{n}, kind({n}))", "end if"]

    @property
    def pre(self):
        return super().pre + ["c_{n} = int({n}, c_size_t)"]


class AlignIn(SizeIn):
    """An alignment of the layout: -1 stands for TL_ALIGN_TO_CHUNK (the
    size_t of all ones), every other negative value is refused."""

    @property
    def pre(self):
        return ["if ({n} < -1) then", f"  status = {self.refusal}", "  return", "end if"]


class SizeOut(Out):
    """A size the call writes: into a default integer it must fit
    (TL_ERR_RANGE, the variable left alone), into a 64-bit one it does."""
    ftype = "integer({K})"
    ctype = "integer(c_size_t)"
    sized = True

    @property
    def post(self):
        store = ["if (c_{n} > huge({n})) then", "  status = TL_ERR_RANGE",
                 "else", "  {n} = int(c_{n}, kind({n}))", "end if"]
        if not self.optional:
            return store
        return ["if (present({n})) then"] + ["  " + s for s in store] + ["end if"]


class DimidsIn(Arg):
    """Dimension ids of a definition, in Fortran order from 1: the count and
    the ids reversed into C order, from 0."""
    fdecl = "integer, intent(in) :: {n}(:)"
    cdecls = ["integer(c_int), value :: n_{n}", "type(c_ptr), value :: {n}"]
    locals = ["integer(c_int), allocatable, target :: c_{n}(:)"]
    pre = ["allocate(c_{n}(max(1, size({n}))))", "c_{n}(1:size({n})) = int({n}(size({n}):1:-1) - 1, c_int)"]
    actuals = ["int(size({n}), c_int)", "c_loc(c_{n})"]


class FieldSizesIn(DimidsIn):
    """The dimension sizes of an array field, reversed into C order."""
    pre = ["allocate(c_{n}(max(1, size({n}))))", "c_{n}(1:size({n})) = int({n}(size({n}):1:-1), c_int)"]


class ListOut(Out):
    """A list the call writes, as many values as a count found beforehand
    (count_call, a call of a function of the module that returns a status
    and sets n_{n}): allocated to that count and reversed into Fortran
    order."""
    ftype = "integer, allocatable"
    ctype = "integer(c_int), allocatable"
    count_call = None
    convert = "c_{n}(n_{n}:1:-1)"

    @property
    def fdecl(self):
        return f"{self.ftype}, intent(out){', optional' if self.optional else ''} :: {{n}}(:)"

    @property
    def locals(self):
        return [f"{self.ctype}, target :: c_{{n}}(:)", "integer :: n_{n}"]

    @property
    def pre(self):
        lines = [f"status = {self.count_call}", "if (status /= TL_OK) return",
                 "allocate(c_{n}(max(1, n_{n})))"]
        if self.optional:
            lines += ["p_{n} = c_null_ptr", "if (present({n})) p_{n} = c_loc(c_{n})"]
        return lines

    @property
    def actuals(self):
        return ["p_{n}"] if self.optional else ["c_loc(c_{n})"]

    @property
    def copy(self):
        return f"{{n}} = {self.convert}"


class DimidsOut(ListOut):
    count_call = "var_rank({tlid}, {varid}, n_{n})"
    convert = "int(c_{n}(n_{n}:1:-1)) + 1"


class ChunksOut(DimidsOut):
    ftype = "integer({K}), allocatable"
    ctype = "integer(c_size_t), allocatable"
    convert = "int(c_{n}(n_{n}:1:-1), kind({n}))"
    sized = True


class FieldSizesOut(ListOut):
    count_call = "field_rank({tlid}, {xtype}, {fieldid}, n_{n})"
    convert = "int(c_{n}(n_{n}:1:-1))"


class ChunksIn(Arg):
    """Chunk sizes of a variable in Fortran order, one per dimension (the
    count is checked against the variable's rank); absent for contiguous
    storage."""
    fdecl = "integer({K}), intent(in), optional :: {n}(:)"
    cdecls = ["type(c_ptr), value :: {n}"]
    locals = ["integer(c_size_t), allocatable, target :: c_{n}(:)", "type(c_ptr) :: p_{n}"]
    pre = ["p_{n} = c_null_ptr",
           "if (present({n})) then",
           "  status = vector_fits({tlid}, {varid}, size({n}))",
           "  if (status /= TL_OK) return",
           "  if (any({n} < 0)) then",
           "    status = TL_ERR_INVALID_ARG",
           "    return",
           "  end if",
           "  allocate(c_{n}(max(1, size({n}))))",
           "  c_{n}(1:size({n})) = int({n}(size({n}):1:-1), c_size_t)",
           "  p_{n} = c_loc(c_{n})",
           "end if"]
    actuals = ["p_{n}"]
    sized = True


class UintIn(Arg):
    """An unsigned value of C (a filter id) given as a default integer:
    negative values are refused, never wrapped."""
    pre = ["if ({n} < 0) then", "  status = TL_ERR_INVALID_ARG", "  return", "end if"]


class UintsIn(Arg):
    """Unsigned values of C (a filter's parameters) as an integer array: its
    size and values, in their order."""
    fdecl = "integer, intent(in) :: {n}(:)"
    cdecls = ["integer(c_size_t), value :: n_{n}", "type(c_ptr), value :: {n}"]
    locals = ["integer(c_int), allocatable, target :: c_{n}(:)"]
    pre = ["allocate(c_{n}(max(1, size({n}))))", "c_{n}(1:size({n})) = int({n}, c_int)"]
    actuals = ["size({n}, kind=c_size_t)", "c_loc(c_{n})"]


class FilterIdsOut(ListOut):
    """The filter ids of a variable's pipeline, in pipeline order."""
    count_call = "filter_count({tlid}, {varid}, n_{n})"
    convert = "int(c_{n}(1:n_{n}))"


class FilterParamsOut(FilterIdsOut):
    """The parameters of one filter of a variable's pipeline, in order."""
    count_call = "filter_param_count({tlid}, {varid}, {filter_id}, n_{n})"


class VlenInOut(Arg):
    fdecl = "type(tl_vlen_t), intent(inout), target :: {n}"
    cdecls = ["type(c_ptr), value :: {n}"]
    actuals = ["c_loc({n})"]


class VlensInOut(Arg):
    fdecl = "type(tl_vlen_t), intent(inout), target, contiguous :: {n}(:)"
    cdecls = ["integer(c_size_t), value :: n_{n}", "type(c_ptr), value :: {n}"]
    actuals = ["size({n}, kind=c_size_t)", "first_vlen({n})"]


ARG_KINDS = {
    "int": IntIn, "id": IdIn, "real": RealIn, "int64": Int64In, "str": StrIn, "ptr": PtrIn,
    "int_out": IntOut, "id_out": IdOut, "unlim_out": UnlimitedOut, "real_out": RealOut,
    "name_out": NameOut, "size": SizeIn, "dimlen": DimLength, "size_out": SizeOut,
    "size_inout": SizeInOut, "align": AlignIn,
    "dimids": DimidsIn, "field_sizes": FieldSizesIn, "dimids_out": DimidsOut,
    "chunks": ChunksIn, "chunks_out": ChunksOut, "field_sizes_out": FieldSizesOut,
    "vlen": VlenInOut, "vlens": VlensInOut, "uint": UintIn, "uints": UintsIn,
    "filter_ids_out": FilterIdsOut, "filter_params_out": FilterParamsOut,
}


class Entry:
    """A plain entry: generic `name` over the C call `target` (the name by
    default).  Arguments "name:kind", "name:kind?" for an optional one."""

    def __init__(self, name, args, target=None):
        self.name = name
        self.target = target or name
        self.args = []
        for a in args.split():
            n, form = a.split(":")
            optional = form.endswith("?")
            self.args.append((n, ARG_KINDS[form.rstrip("?")](optional)))

    @property
    def sized(self):
        """Whether the entry has a 64-bit form beside the default one: when
        it takes a size that is not optional (optional arguments alone cannot
        tell the two forms apart)."""
        return any(a.sized and not a.optional for _, a in self.args)


E = Entry

DATASETS = [
    E("tl_close", "tlid:int"),
    E("tl_abort", "tlid:int"),
    E("tl_redef", "tlid:int"),
    E("tl_sync", "tlid:int"),
    E("tl_set_fill", "tlid:int fillmode:int old_mode:int_out?"),
    E("tl_inq", "tlid:int ndims:int_out? nvars:int_out? natts:int_out? unlimdimid:unlim_out?"),
    E("tl_inq_ndims", "tlid:int ndims:int_out"),
    E("tl_inq_nvars", "tlid:int nvars:int_out"),
    E("tl_inq_natts", "tlid:int natts:int_out"),
    E("tl_inq_format", "tlid:int format:int_out"),
    # The forms with the file's layout: an initial size, a block-size hint
    # (0 for the default; the size chosen is stored back), free space and
    # alignments of the data (-1: TL_ALIGN_TO_CHUNK).
    E("tl__create", "path:str cmode:int initialsz:size chunksizehint:size_inout tlid:int_out"),
    E("tl__create_mp",
      "path:str cmode:int initialsz:size basepe:int chunksizehint:size_inout tlid:int_out"),
    E("tl__open", "path:str mode:int chunksizehint:size_inout tlid:int_out"),
    E("tl__open_mp", "path:str mode:int basepe:int chunksizehint:size_inout tlid:int_out"),
    E("tl__enddef", "tlid:int h_minfree:size v_align:align v_minfree:size r_align:align"),
    E("tl_set_base_pe", "tlid:int pe:int"),
    E("tl_inq_base_pe", "tlid:int pe:int_out"),
    E("tl_delete", "path:str"),
    E("tl_delete_mp", "path:str basepe:int"),
    E("tl_recover", "path:str"),
    E("tl_inq_num_omitted", "tlid:int count:int_out"),
    E("tl_set_default_format", "format:int old_format:int_out?"),
    # The parallel forms with MPI's Fortran integer handles (MPI_COMM_WORLD of
    # `use mpi`); module telvar_par adds those of mpi_f08 to the same
    # generics.  The serial library acts as tl_create and tl_open.
    E("tl_create_par", "path:str cmode:int comm:int info:int tlid:int_out"),
    E("tl_open_par", "path:str mode:int comm:int info:int tlid:int_out"),
]

DIMENSIONS = [
    E("tl_def_dim", "tlid:int name:str len:dimlen dimid:id_out"),
    E("tl_inq_dimid", "tlid:int name:str dimid:id_out"),
    E("tl_inq_dim", "tlid:int dimid:id name:name_out? len:size_out?"),
    E("tl_inq_dimname", "tlid:int dimid:id name:name_out"),
    E("tl_inq_dimlen", "tlid:int dimid:id len:size_out"),
    E("tl_rename_dim", "tlid:int dimid:id name:str"),
    E("tl_inq_unlimdim", "tlid:int unlimdimid:unlim_out"),
]

VARIABLES = [
    E("tl_def_var", "tlid:int name:str xtype:int dimids:dimids varid:id_out"),
    E("tl_inq_var", "tlid:int varid:id name:name_out? xtype:int_out? ndims:int_out? "
      "dimids:dimids_out? natts:int_out?"),
    E("tl_inq_varid", "tlid:int name:str varid:id_out"),
    E("tl_inq_varname", "tlid:int varid:id name:name_out"),
    E("tl_inq_vartype", "tlid:int varid:id xtype:int_out"),
    E("tl_inq_varndims", "tlid:int varid:id ndims:int_out"),
    E("tl_inq_vardimid", "tlid:int varid:id dimids:dimids_out"),
    E("tl_inq_varnatts", "tlid:int varid:id natts:int_out"),
    E("tl_rename_var", "tlid:int varid:id name:str"),
    E("tl_copy_var", "tlid_in:int varid:id tlid_out:int"),
    E("tl_var_par_access", "tlid:int varid:id access:int"),
    E("tl_def_var_chunking", "tlid:int varid:id storage:int chunksizes:chunks?"),
    E("tl_inq_var_chunking", "tlid:int varid:id storage:int_out? chunksizes:chunks_out?"),
    E("tl_def_var_deflate", "tlid:int varid:id shuffle:int deflate:int deflate_level:int"),
    E("tl_inq_var_deflate",
      "tlid:int varid:id shuffle:int_out? deflate:int_out? deflate_level:int_out?"),
    E("tl_inq_var_szip", "tlid:int varid:id options_mask:int_out? pixels_per_block:int_out?"),
    E("tl_def_var_fletcher32", "tlid:int varid:id fletcher32:int"),
    E("tl_inq_var_fletcher32", "tlid:int varid:id fletcher32:int_out"),
    E("tl_def_var_endian", "tlid:int varid:id endianness:int"),
    E("tl_inq_var_endian", "tlid:int varid:id endianness:int_out"),
    E("tl_set_var_chunk_cache", "tlid:int varid:id size:size nelems:size preemption:real"),
    E("tl_get_var_chunk_cache",
      "tlid:int varid:id size:size_out? nelems:size_out? preemption:real_out?"),
    E("tl_def_var_filter", "tlid:int varid:id filter_id:uint params:uints"),
    E("tl_inq_var_filter_ids", "tlid:int varid:id nfilters:size_out? ids:filter_ids_out?"),
    E("tl_inq_var_filter_info",
      "tlid:int varid:id filter_id:uint nparams:size_out? params:filter_params_out?"),
    E("tl_inq_filter_avail", "tlid:int filter_id:uint"),
    E("tl_def_var_quantize", "tlid:int varid:id mode:int nsd:int"),
    E("tl_inq_var_quantize", "tlid:int varid:id mode:int_out? nsd:int_out?"),
    E("tl_set_chunk_cache", "size:size nelems:size preemption:real"),
    E("tl_get_chunk_cache", "size:size_out? nelems:size_out? preemption:real_out?"),
]

ATTRIBUTES = [
    E("tl_inq_att", "tlid:int varid:id name:str xtype:int_out? len:size_out?"),
    E("tl_inq_atttype", "tlid:int varid:id name:str xtype:int_out"),
    E("tl_inq_attlen", "tlid:int varid:id name:str len:size_out"),
    E("tl_inq_attid", "tlid:int varid:id name:str attnum:id_out"),
    E("tl_inq_attname", "tlid:int varid:id attnum:id name:name_out"),
    E("tl_copy_att", "tlid_in:int varid_in:id name:str tlid_out:int varid_out:id"),
    E("tl_rename_att", "tlid:int varid:id name:str newname:str"),
    E("tl_del_att", "tlid:int varid:id name:str"),
]

GROUPS = [
    E("tl_def_grp", "parent_tlid:int name:str new_tlid:int_out"),
    E("tl_inq_tlid", "tlid:int name:str grp_tlid:int_out"),
    E("tl_inq_grp_tlid", "tlid:int grp_name:str grp_tlid:int_out"),
    E("tl_inq_grp_full_tlid", "tlid:int full_name:str grp_tlid:int_out"),
    E("tl_inq_grpname", "tlid:int name:name_out"),
    E("tl_inq_grp_parent", "tlid:int parent_tlid:int_out"),
    E("tl_inq_typeid", "tlid:int name:str xtype:int_out"),
]

TYPES = [
    E("tl_def_compound", "tlid:int size:size name:str xtype:int_out"),
    E("tl_insert_compound", "tlid:int xtype:int name:str offset:size field_typeid:int"),
    E("tl_insert_array_compound",
      "tlid:int xtype:int name:str offset:size field_typeid:int dim_sizes:field_sizes"),
    E("tl_inq_compound", "tlid:int xtype:int name:name_out? size:size_out? nfields:size_out?"),
    E("tl_inq_compound_name", "tlid:int xtype:int name:name_out"),
    E("tl_inq_compound_size", "tlid:int xtype:int size:size_out"),
    E("tl_inq_compound_nfields", "tlid:int xtype:int nfields:size_out"),
    E("tl_inq_compound_field",
      "tlid:int xtype:int fieldid:id name:name_out? offset:size_out? field_typeid:int_out? "
      "ndims:int_out? dim_sizes:field_sizes_out?"),
    E("tl_inq_compound_fieldname", "tlid:int xtype:int fieldid:id name:name_out"),
    E("tl_inq_compound_fieldindex", "tlid:int xtype:int name:str fieldid:id_out"),
    E("tl_inq_compound_fieldoffset", "tlid:int xtype:int fieldid:id offset:size_out"),
    E("tl_inq_compound_fieldtype", "tlid:int xtype:int fieldid:id field_typeid:int_out"),
    E("tl_inq_compound_fieldndims", "tlid:int xtype:int fieldid:id ndims:int_out"),
    E("tl_inq_compound_fielddim_sizes", "tlid:int xtype:int fieldid:id dim_sizes:field_sizes_out"),
    E("tl_def_vlen", "tlid:int name:str base_typeid:int xtype:int_out"),
    E("tl_inq_vlen", "tlid:int xtype:int name:name_out? datum_size:size_out? base_typeid:int_out?"),
    E("tl_def_opaque", "tlid:int size:size name:str xtype:int_out"),
    E("tl_inq_opaque", "tlid:int xtype:int name:name_out? size:size_out?"),
    E("tl_def_enum", "tlid:int base_typeid:int name:str xtype:int_out"),
    E("tl_inq_enum", "tlid:int xtype:int name:name_out? base_typeid:int_out? base_size:size_out? "
      "num_members:size_out?"),
    E("tl_inq_enum_ident", "tlid:int xtype:int value:int64 name:name_out"),
    E("tl_inq_type_equal", "tlid1:int typeid1:int tlid2:int typeid2:int equal:int_out"),
    E("tl_inq_type", "tlid:int xtype:int name:name_out? size:size_out?"),
    E("tl_inq_user_type", "tlid:int xtype:int name:name_out? size:size_out? base_typeid:int_out? "
      "nfields:size_out? class:int_out?"),
    E("tl_free_vlen", "vlen:vlen"),
    E("tl_free_vlens", "vlens:vlens"),
    E("tl_put_vlen_element", "tlid:int xtype:int element:ptr len:size data:ptr"),
    E("tl_get_vlen_element", "tlid:int xtype:int element:ptr len:size_out data:ptr"),
]

ENTRIES = DATASETS + DIMENSIONS + VARIABLES + ATTRIBUTES + GROUPS + TYPES

# The counts the module asks for before it allocates a list: name of the
# function, the C call, the call's arguments before the count (C values),
# the C type of the count, and whether a list follows it (given as null).
COUNTS = [
    ("var_rank", "tl_inq_varndims", "tlid varid", "c_int", False),
    ("field_rank", "tl_inq_compound_fieldndims", "tlid xtype fieldid", "c_int", False),
    ("filter_count", "tl_inq_var_filter_ids", "tlid varid", "c_size_t", True),
    ("filter_param_count", "tl_inq_var_filter_info", "tlid varid filter_id", "c_size_t", True),
]

# The C calls that list ids, of the form (tlid, countp, idsp[, flag]): the
# entry asks for the count first, then for the ids into room for it, and
# hands them back allocated to it.  Row: the call, the names of the count
# and of the list, what is added to each id (1 for the ids Fortran counts
# from 1: dimensions and variables; group and type ids are C's), and the
# optional flag the call takes after the list (0 when absent), or None.
ID_LISTS = [
    ("tl_inq_unlimdims", "nunlimdims", "unlimdimids", 1, None),
    ("tl_inq_grps", "numgrps", "grp_tlids", 0, None),
    ("tl_inq_varids", "nvars", "varids", 1, None),
    # include_parents /= 0: the dimensions of the groups above as well.
    ("tl_inq_dimids", "ndims", "dimids", 1, "include_parents"),
    ("tl_inq_typeids", "ntypes", "typeids", 0, None),
]

# The C calls the hand-written part of the module makes, beside those of
# the entries and of the typed families: name -> C dummies.
OTHER_C_CALLS = {
    "tl_create": ["character(kind=c_char), intent(in) :: path(*)", "integer(c_int), value :: mode",
                  "type(c_ptr), value :: tlidp"],
    "tl_open": ["character(kind=c_char), intent(in) :: path(*)", "integer(c_int), value :: mode",
                "type(c_ptr), value :: tlidp"],
    "tl_enddef": ["integer(c_int), value :: tlid"],
    "tl_inq_grpname_len": ["integer(c_int), value :: tlid", "type(c_ptr), value :: lenp"],
    "tl_inq_grpname_full": ["integer(c_int), value :: tlid", "type(c_ptr), value :: lenp",
                            "type(c_ptr), value :: full_name"],
    "tl_inq_omitted": ["integer(c_int), value :: tlid", "integer(c_int), value :: idx",
                       "type(c_ptr), value :: path_lenp", "type(c_ptr), value :: path",
                       "type(c_ptr), value :: reason_lenp", "type(c_ptr), value :: reason"],
    "tl_def_var_fill": ["integer(c_int), value :: tlid", "integer(c_int), value :: varid",
                        "integer(c_int), value :: no_fill", "type(c_ptr), value :: fill_value"],
    "tl_inq_var_fill": ["integer(c_int), value :: tlid", "integer(c_int), value :: varid",
                        "type(c_ptr), value :: no_fillp", "type(c_ptr), value :: fill_valuep"],
    "tl_insert_enum": ["integer(c_int), value :: tlid", "integer(c_int), value :: xtype",
                       "character(kind=c_char), intent(in) :: name(*)",
                       "type(c_ptr), value :: value"],
    "tl_inq_enum_member": ["integer(c_int), value :: tlid", "integer(c_int), value :: xtype",
                           "integer(c_int), value :: idx", "type(c_ptr), value :: name",
                           "type(c_ptr), value :: value"],
    "tl_inq_var_storage": ["integer(c_int), value :: tlid", "integer(c_int), value :: varid",
                           "type(c_ptr), value :: stored_bytesp", "type(c_ptr), value :: nfiltersp",
                           "type(c_ptr), value :: filter_idsp"],
    "tl_free_string": ["integer(c_size_t), value :: count", "type(c_ptr), value :: strings"],
    "tl_put_att": ["integer(c_int), value :: tlid", "integer(c_int), value :: varid",
                   "character(kind=c_char), intent(in) :: name(*)", "integer(c_int), value :: xtype",
                   "integer(c_size_t), value :: len", "type(c_ptr), value :: op"],
    "tl_get_att": ["integer(c_int), value :: tlid", "integer(c_int), value :: varid",
                   "character(kind=c_char), intent(in) :: name(*)", "type(c_ptr), value :: ip"],
    "tl_put_att_string": ["integer(c_int), value :: tlid", "integer(c_int), value :: varid",
                          "character(kind=c_char), intent(in) :: name(*)",
                          "integer(c_size_t), value :: len", "type(c_ptr), value :: op"],
    "tl_get_att_string": ["integer(c_int), value :: tlid", "integer(c_int), value :: varid",
                          "character(kind=c_char), intent(in) :: name(*)",
                          "type(c_ptr), value :: ip"],
}
POINTER_RESULTS = {"tl_strerror": ["integer(c_int), value :: status"],
                   "tl_errmsg": ["integer(c_int), value :: status"], "tl_inq_libvers": [],
                   "tl_errcause": ["type(c_ptr), value :: errnop"]}

# The data calls: shape, C vectors before the values.
SHAPES = [
    ("vara", ["startp", "countp"]),
    ("vars", ["startp", "countp", "stridep"]),
    ("varm", ["startp", "countp", "stridep", "imapp"]),
]
# The typed suffixes the data calls are made with: the kinds', and strings.
DATA_SUFFIXES = [k.suffix for k in KINDS] + ["string"]

# ---------------------------------------------------------------------------
# Writing Fortran
# ---------------------------------------------------------------------------

HEADER = ["! Generated by fortran/gen_module.py from the library's table of types and",
          "! its table of entries; do not edit."]


def wrap(line, indent):
    """A free-form line of at most 100 columns, continued with &."""
    out, width = [], 100
    text = indent + line
    while len(text) > width:
        cut = text.rfind(", ", 0, width - 2)
        if cut <= len(indent):
            break
        out.append(text[:cut + 1] + " &")
        text = indent + "    " + text[cut + 2:]
    out.append(text)
    return out


def block(lines, indent):
    out = []
    for line in lines:
        out += wrap(line, indent) if line else [""]
    return out


def c_interface(name, dummies, result="integer(c_int)"):
    names = [re.search(r"::\s*(\w+)", d).group(1) for d in dummies]
    lines = [f"function c_{name}({', '.join(names)}) bind(C, name='{name}') result(r)",
             "  import"]
    lines += [f"  {d}" for d in dummies]
    lines += [f"  {result} :: r", f"end function c_{name}"]
    return lines


def entry_c_dummies(entry):
    dummies = []
    for name, arg in entry.args:
        dummies += [d.format(n=name) for d in arg.cdecls]
    return dummies


def specific_name(entry, size_kind):
    base = "m_" + entry.name[3:]
    return base + ("_i64" if size_kind == "int64" else "") if entry.sized else base


def entry_specific(entry, size_kind):
    names = [n for n, _ in entry.args]
    context = {"tlid": "int(tlid, c_int)" if "tlid" in names else "",
               "varid": "int(varid - 1, c_int)" if "varid" in names else "",
               "xtype": "int(xtype, c_int)" if "xtype" in names else "",
               "fieldid": "int(fieldid - 1, c_int)" if "fieldid" in names else "",
               "filter_id": "int(filter_id, c_int)" if "filter_id" in names else "",
               "K": size_kind if entry.sized else "int32"}
    fmt = lambda s, n: s.format(n=n, **context)  # noqa: E731
    specific = specific_name(entry, size_kind)
    lines = [f"function {specific}({', '.join(names)}) result(status)"]
    for n, a in entry.args:
        lines.append("  " + fmt(a.fdecl, n))
    lines.append("  integer :: status")
    for n, a in entry.args:
        lines += ["  " + fmt(loc, n) for loc in a.locals]
        if a.optional and isinstance(a, Out):
            lines.append(f"  type(c_ptr) :: p_{n}")
    body = []
    for n, a in entry.args:
        body += [fmt(s, n) for s in a.pre]
    actuals = []
    for n, a in entry.args:
        actuals += [fmt(s, n) for s in a.actuals]
    body.append(f"status = c_{entry.target}({', '.join(actuals)})")
    post = []
    for n, a in entry.args:
        post += [fmt(s, n) for s in a.post]
    if post:
        body.append("if (status /= TL_OK) return")
        body += post
    lines += block(body, "  ")
    lines.append(f"end function {specific}")
    return lines


def entry_specifics(entry):
    return [specific_name(entry, k) for k in (["int32", "int64"] if entry.sized else ["int32"])]


# ---------------------------------------------------------------------------
# The typed families over kinds and ranks
# ---------------------------------------------------------------------------


def dims(rank):
    return "" if rank == 0 else "(" + ",".join(":" * rank) + ")"


def element(rank, index=None):
    """values(1,...,1), or with dimension `index` at min(2, its extent)."""
    if rank == 0:
        return "values"
    subs = []
    for d in range(1, rank + 1):
        subs.append(f"min(2, size(values, {d}))" if d == index else "1")
    return f"values({', '.join(subs)})"


def layout_call(kind, rank):
    size = "len(values)" if kind.is_text else "c_sizeof(values)" if rank == 0 else \
        f"c_sizeof({element(rank)})"
    nexts = ", ".join(f"c_loc({element(rank, d)})" for d in range(1, rank + 1))
    nexts = f"[{nexts}]" if rank else "[c_ptr ::]"
    first = f"c_loc({element(rank)})"
    return f"layout_of(shape(values, kind=c_intptr_t), {first}, {nexts}, int({size}, c_intptr_t))"


def value_decl(kind, intent, rank, extra=""):
    return f"{kind.ftype}, intent({intent}), target{extra} :: values{dims(rank)}"


def data_specific(direction, kind, rank):
    name = f"{direction}_var_{kind.name}_{rank}"
    intent = "in" if direction == "put" else "inout"
    empties = (["len(values) == 0"] if kind.is_text else []) + (["size(values) == 0"] if rank else [])
    empty = " .or. ".join(empties)
    worker = f"{direction}_{kind.name}"
    lines = [f"function {name}(tlid, varid, values, start, count, stride, map) result(status)",
             "  integer, intent(in) :: tlid, varid",
             "  " + value_decl(kind, intent, rank),
             "  integer, intent(in), optional :: start(:), count(:), stride(:), map(:)",
             "  integer :: status"]
    if rank > 0:
        packed = f"{kind.ftype.replace('len=*', 'len=len(values)')}, allocatable, target :: packed(:)"
        lines.append("  " + packed)
    lines.append("  type(layout_t) :: at")
    if empty:
        body = [f"if ({empty}) then",
                "  at = empty_layout(shape(values, kind=c_intptr_t))",
                "else",
                "  at = " + layout_call(kind, rank),
                "end if"]
    else:
        body = ["at = " + layout_call(kind, rank)]
    body.append(f"status = {worker}(tlid, varid, at, start, count, stride, map)")
    if rank > 0:
        # A section whose layout the mapped call cannot express is copied
        # once into a contiguous array of the same values.
        body += ["if (status /= NEEDS_COPY) return",
                 "packed = pack(values, .true.)",
                 "at = packed_layout(at, c_loc(packed))",
                 f"status = {worker}(tlid, varid, at, start, count, stride, map)"]
        if direction == "get":
            body.append("values = reshape(packed, shape(values))")
    lines += block(body, "  ")
    lines.append(f"end function {name}")
    return lines


def c_data_call(direction, shape, suffix):
    """The C data call of a shape, typed by suffix (None: untyped)."""
    return f"c_tl_{direction}_{shape}" + (f"_{suffix}" if suffix else "")


def data_worker(direction, kind):
    """The transfer of one kind for every rank: the plan, then the C call of
    the plan's shape.  Characters go to a variable of strings as one string
    per element, to any other as text (the characters of an element its
    first, fastest varying dimension)."""
    name = f"{direction}_{kind.name}"
    lines = [f"function {name}(tlid, varid, at, start, count, stride, map) result(status)",
             "  integer, intent(in) :: tlid, varid",
             "  type(layout_t), intent(in) :: at",
             "  integer, intent(in), optional :: start(:), count(:), stride(:), map(:)",
             "  integer :: status",
             "  type(plan_t) :: plan"]
    layout = "at"
    body = []
    if kind.is_text:
        lines += ["  integer(c_int), target :: xtype", "  integer :: ndims"]
        body += ["status = c_tl_inq_vartype(int(tlid, c_int), int(varid - 1, c_int), c_loc(xtype))",
                 "if (status /= TL_OK) return",
                 "if (xtype == TL_STRING) then",
                 "  status = NEEDS_COPY  ! strings are made of contiguous elements",
                 f"  if (at%contiguous) status = {direction}_strings(tlid, varid, at, start, count, "
                 "stride, map)",
                 "  return",
                 "end if",
                 "status = var_rank(int(tlid, c_int), int(varid - 1, c_int), ndims)",
                 "if (status /= TL_OK) return"]
        layout = "text_layout(at, ndims)"
    body += [f"status = plan_transfer(tlid, varid, {layout}, start, count, stride, map, plan)",
             "if (status /= TL_OK) return"]
    body += typed_dispatch(direction, kind.suffix)
    lines += block(body, "  ")
    lines.append(f"end function {name}")
    return lines


def untyped_data(direction):
    """Values of any type through a type(c_ptr), in the variable's own type
    as the untyped C calls take them: without start, count, stride and map
    the whole variable."""
    name = f"{direction}_var_ptr"
    lines = [f"function {name}(tlid, varid, values, start, count, stride, map) result(status)",
             "  integer, intent(in) :: tlid, varid",
             "  type(c_ptr), intent(in) :: values",
             "  integer, intent(in), optional :: start(:), count(:), stride(:), map(:)",
             "  integer :: status",
             "  type(plan_t) :: plan"]
    body = ["if (.not. (present(start) .or. present(count) .or. present(stride) .or. present(map))) "
            "then",
            f"  status = c_tl_{direction}_var(int(tlid, c_int), int(varid - 1, c_int), values)",
            "  return",
            "end if",
            "status = plan_untyped(tlid, varid, values, start, count, stride, map, plan)",
            "if (status /= TL_OK) return"]
    body += typed_dispatch(direction, None)
    lines += block(body, "  ")
    lines.append(f"end function {name}")
    return lines


def typed_dispatch(direction, suffix, values="plan%first"):
    """The select over the plan's shape: the typed C call of each."""
    lines = ["select case (plan%shape)"]
    vectors = {"vara": "plan%c_start, plan%c_count",
               "vars": "plan%c_start, plan%c_count, plan%c_stride",
               "varm": "plan%c_start, plan%c_count, plan%c_stride, plan%c_map"}
    for shape, case in (("vara", "case (SHAPE_BOX)"), ("vars", "case (SHAPE_STRIDED)"),
                        ("varm", "case default  ! SHAPE_MAPPED")):
        lines.append(case)
        lines.append(f"  status = {c_data_call(direction, shape, suffix)}(plan%tlid, plan%varid, "
                     f"{vectors[shape]}, {values})")
    lines.append("end select")
    return lines


def string_dispatch():
    """The typed C calls of strings, by the plan's shape, for the
    hand-written transfers of strings."""
    out = []
    for direction in ("put", "get"):
        name = f"call_{direction}_string"
        out.append(f"function {name}(plan) result(status)")
        out.append("  type(plan_t), intent(in) :: plan")
        out.append("  integer :: status")
        out += block(typed_dispatch(direction, "string"), "  ")
        out.append(f"end function {name}")
    return out


def id_list_specific(call, count, ids, offset, flag):
    """One entry of ID_LISTS."""
    args = ["tlid", count, ids] + ([flag] if flag else [])
    lines = [f"function {call}({', '.join(args)}) result(status)",
             "  integer, intent(in) :: tlid",
             f"  integer, intent(out) :: {count}",
             f"  integer, allocatable, intent(out), optional :: {ids}(:)"]
    if flag:
        lines.append(f"  integer, intent(in), optional :: {flag}")
    lines += ["  integer :: status",
              "  integer(c_int), allocatable, target :: c_ids(:)",
              "  integer(c_int), target :: c_n"]
    body = []
    tail = ""
    if flag:
        lines.append(f"  integer(c_int) :: c_{flag}")
        body += [f"c_{flag} = 0", f"if (present({flag})) c_{flag} = int({flag}, c_int)"]
        tail = f", c_{flag}"
    body += [f"status = c_{call}(int(tlid, c_int), c_loc(c_n), c_null_ptr{tail})",
             "if (status /= TL_OK) return",
             "allocate(c_ids(max(1, c_n)))",
             f"status = c_{call}(int(tlid, c_int), c_loc(c_n), c_loc(c_ids){tail})",
             "if (status /= TL_OK) return",
             f"{count} = int(c_n)",
             f"if (present({ids})) {ids} = int(c_ids(1:c_n))" + (f" + {offset}" if offset else "")]
    lines += block(body, "  ")
    lines.append(f"end function {call}")
    return lines


def count_specific(name, call, args, ctype, list_follows):
    """One entry of COUNTS: the count, 0 when the call fails."""
    args = args.split()
    actuals = args + ["c_loc(c_n)"] + (["c_null_ptr"] if list_follows else [])
    return [f"function {name}({', '.join(args)}, n) result(status)",
            f"  integer(c_int), intent(in) :: {', '.join(args)}",
            "  integer, intent(out) :: n",
            "  integer :: status",
            f"  integer({ctype}), target :: c_n",
            f"  status = c_{call}({', '.join(actuals)})",
            "  n = 0",
            "  if (status == TL_OK) n = int(c_n)",
            f"end function {name}"]


def id_list_c_dummies(flag):
    dummies = ["integer(c_int), value :: tlid", "type(c_ptr), value :: countp",
               "type(c_ptr), value :: idsp"]
    return dummies + ([f"integer(c_int), value :: {flag}"] if flag else [])


def att_specifics(kind):
    out = []
    if kind.is_text:
        return out  # character attributes are hand-written (allocatable results)
    for rank in range(MAX_RANK + 1):
        contiguous = ", contiguous" if rank else ""
        name = f"put_att_{kind.name}_{rank}"
        out += [f"function {name}(tlid, varid, name, values, xtype) result(status)",
                "  integer, intent(in) :: tlid, varid",
                "  character(len=*), intent(in) :: name",
                "  " + value_decl(kind, "in", rank, contiguous),
                "  integer, intent(in), optional :: xtype",
                "  integer :: status",
                "  type(c_ptr) :: first",
                "  first = c_loc(zero_values)"]
        guard = "if (size(values) > 0) " if rank else ""
        out.append(f"  {guard}first = c_loc(values)")
        out += wrap(f"status = c_tl_put_att_{kind.suffix}(int(tlid, c_int), int(varid - 1, c_int), "
                    f"c_string(name), file_type(xtype, {kind.code}), "
                    f"{'size(values, kind=c_size_t)' if rank else '1_c_size_t'}, first)", "  ")
        out.append(f"end function {name}")
        name = f"get_att_{kind.name}_{rank}"
        out += [f"function {name}(tlid, varid, name, values) result(status)",
                "  integer, intent(in) :: tlid, varid",
                "  character(len=*), intent(in) :: name",
                "  " + value_decl(kind, "inout", rank, contiguous),
                "  integer :: status",
                "  type(c_ptr) :: first",
                "  first = c_loc(zero_values)"]
        out.append(f"  {guard}first = c_loc(values)")
        out += wrap(f"status = att_fits(tlid, varid, name, {'size(values)' if rank else '1'})", "  ")
        out.append("  if (status /= TL_OK) return")
        out += wrap(f"status = c_tl_get_att_{kind.suffix}(int(tlid, c_int), int(varid - 1, c_int), "
                    "c_string(name), first)", "  ")
        out.append(f"end function {name}")
    return out


def fill_specifics(kind):
    if kind.is_text:
        return []  # hand-written: a character of text, or a string
    out = []
    codes = kind.code + (f", {kind.unsigned_code}" if kind.unsigned_code else "")
    name = f"def_var_fill_{kind.name}"
    out += [f"function {name}(tlid, varid, no_fill, fill_value) result(status)",
            "  integer, intent(in) :: tlid, varid, no_fill",
            f"  {kind.ftype}, intent(in), target :: fill_value",
            "  integer :: status",
            f"  status = var_type_is(tlid, varid, [{codes}])",
            "  if (status /= TL_OK) return"]
    out += wrap("status = c_tl_def_var_fill(int(tlid, c_int), int(varid - 1, c_int), "
                "int(no_fill, c_int), c_loc(fill_value))", "  ")
    out.append(f"end function {name}")
    name = f"inq_var_fill_{kind.name}"
    out += [f"function {name}(tlid, varid, no_fill, fill_value) result(status)",
            "  integer, intent(in) :: tlid, varid",
            "  integer, intent(out) :: no_fill",
            f"  {kind.ftype}, intent(out), target :: fill_value",
            "  integer :: status",
            "  integer(c_int), target :: c_no_fill",
            f"  status = var_type_is(tlid, varid, [{codes}])",
            "  if (status /= TL_OK) return"]
    out += wrap("status = c_tl_inq_var_fill(int(tlid, c_int), int(varid - 1, c_int), "
                "c_loc(c_no_fill), c_loc(fill_value))", "  ")
    out.append("  if (status == TL_OK) no_fill = int(c_no_fill)")
    out.append(f"end function {name}")
    return out


def enum_specifics(kind):
    """Enumeration values of an integer kind, handed on as 64-bit values."""
    out = [f"function insert_enum_{kind.name}(tlid, xtype, name, value) result(status)",
           "  integer, intent(in) :: tlid, xtype",
           "  character(len=*), intent(in) :: name",
           f"  {kind.ftype}, intent(in) :: value",
           "  integer :: status",
           "  status = insert_enum_value(tlid, xtype, name, int(value, int64))",
           f"end function insert_enum_{kind.name}",
           f"function inq_enum_member_{kind.name}(tlid, xtype, idx, name, value) result(status)",
           "  integer, intent(in) :: tlid, xtype, idx",
           "  character(len=:), allocatable, intent(out) :: name",
           f"  {kind.ftype}, intent(out) :: value",
           "  integer :: status",
           "  integer(int64) :: wide",
           "  status = enum_member_value(tlid, xtype, idx, name, wide)",
           "  if (status /= TL_OK) return",
           "  if (wide < int(-huge(value), int64) - 1 .or. wide > int(huge(value), int64)) then",
           "    status = TL_ERR_RANGE",
           "  else",
           "    value = int(wide, kind(value))",
           "  end if",
           f"end function inq_enum_member_{kind.name}"]
    if kind.name == "int64":
        return out
    out += [f"function inq_enum_ident_{kind.name}(tlid, xtype, value, name) result(status)",
           "  integer, intent(in) :: tlid, xtype",
           f"  {kind.ftype}, intent(in) :: value",
           "  character(len=:), allocatable, intent(out) :: name",
           "  integer :: status",
           "  status = m_inq_enum_ident(tlid, xtype, int(value, int64), name)",
           f"end function inq_enum_ident_{kind.name}"]
    return out


# ---------------------------------------------------------------------------
# Constants of the public header
# ---------------------------------------------------------------------------

def fill_kinds():
    """Fortran type of each default fill value, by the C type of its row of
    the type table."""
    out = {}
    for _code, _name, ctype, _classic, fill, *_columns in table_rows(ATOMIC_TYPES):
        if ctype in FORTRAN_OF_C:
            out[fill] = FORTRAN_OF_C[ctype][0].replace("len=*", "len=1")
        elif ctype in ("unsigned char", "unsigned short"):
            out[fill] = "integer"
        elif ctype == "unsigned int":
            out[fill] = "integer(int64)"
    return out


def constant_value(c_name, text, ftype):
    """The Fortran value of a constant of the header, or None."""
    if ftype and ftype.startswith("real"):
        kind = ftype[5:-1]
        return re.sub(r"[()f]", "", text) + "_" + kind
    if ftype and ftype.startswith("character"):
        return "achar(0)" if "char" in text else None
    if re.search(r"\((size_t|long long|unsigned long long)\)", text) and ftype is None:
        return None
    value = c_integer(text, ("signed char", "short", "long long"))
    if value is None:
        return None
    if c_name == "TL_GLOBAL":
        value = 0
    wide = ftype == "integer(int64)"
    if not wide and not -2**31 <= value < 2**31:
        return None
    if ftype and ftype.startswith("integer(int") and ftype != "integer(int32)":
        return f"{value}_{ftype[8:-1]}" if value >= 0 else f"-{-value}_{ftype[8:-1]}"
    return str(value)


def constants(header_text):
    fills = fill_kinds()
    out = []
    for line in header_text.splitlines():
        m = DEFINE.match(line)
        if not m:
            continue
        c_name, text = m.groups()
        ftype = fills.get(c_name)
        value = constant_value(c_name, text, ftype)
        if value is None:
            continue
        out.append(f"{ftype or 'integer'}, parameter, public :: {c_name} = {value}")
    return out


# ---------------------------------------------------------------------------
# The two files
# ---------------------------------------------------------------------------


def generics():
    """name -> specifics, in order."""
    g = {}

    def add(name, specific):
        g.setdefault(name, []).append(specific)

    for e in ENTRIES:
        for s in entry_specifics(e):
            add(e.name, s)
    for direction in ("put", "get"):
        for k in KINDS:
            for rank in range(MAX_RANK + 1):
                add(f"tl_{direction}_var", f"{direction}_var_{k.name}_{rank}")
        add(f"tl_{direction}_var", f"{direction}_var_ptr")
    for k in NUMERIC:
        for rank in range(MAX_RANK + 1):
            add("tl_put_att", f"put_att_{k.name}_{rank}")
            add("tl_get_att", f"get_att_{k.name}_{rank}")
        add("tl_def_var_fill", f"def_var_fill_{k.name}")
        add("tl_inq_var_fill", f"inq_var_fill_{k.name}")
    for k in INTEGERS:
        add("tl_insert_enum", f"insert_enum_{k.name}")
        add("tl_inq_enum_member", f"inq_enum_member_{k.name}")
        if k.name != "int64":  # the entry itself takes 64-bit values
            add("tl_inq_enum_ident", f"inq_enum_ident_{k.name}")
    return g


def decls_file(header_text):
    lines = HEADER + ["", "! Constants of include/telvar.h (TL_GLOBAL is 0: the varid of global",
                      "! attributes, counted from 1 as every id of a variable, dimension,",
                      "! attribute, field and member is in Fortran)."]
    lines += constants(header_text)
    lines += ["", "! The generic procedures", ""]
    for name, specifics in generics().items():
        lines.append(f"public :: {name}")
        lines.append(f"interface {name}")
        lines += wrap("module procedure " + ", ".join(specifics), "  ")
        lines.append(f"end interface {name}")
    lines += ["", "! The lists of ids", ""]
    lines += [f"public :: {row[0]}" for row in ID_LISTS]
    lines += ["", "! The C calls", "", "interface"]
    seen = set()
    calls = []
    for e in ENTRIES:
        if e.target not in seen:
            seen.add(e.target)
            calls.append((e.target, entry_c_dummies(e)))
    for direction in ("put", "get"):
        for shape, vectors in SHAPES:
            for suffix in DATA_SUFFIXES:
                dummies = ["integer(c_int), value :: tlid", "integer(c_int), value :: varid"]
                dummies += [f"type(c_ptr), value :: {v}" for v in vectors]
                dummies.append(f"type(c_ptr), value :: {'op' if direction == 'put' else 'ip'}")
                calls.append((f"tl_{direction}_{shape}_{suffix}", dummies))
            untyped = ["integer(c_int), value :: tlid", "integer(c_int), value :: varid"]
            untyped += [f"type(c_ptr), value :: {v}" for v in vectors]
            untyped.append(f"type(c_ptr), value :: {'op' if direction == 'put' else 'ip'}")
            calls.append((f"tl_{direction}_{shape}", untyped))
        calls.append((f"tl_{direction}_var", ["integer(c_int), value :: tlid",
                                              "integer(c_int), value :: varid",
                                              f"type(c_ptr), value :: {'op' if direction == 'put' else 'ip'}"]))
        calls.append((f"tl_{direction}_var1", ["integer(c_int), value :: tlid",
                                               "integer(c_int), value :: varid",
                                               "type(c_ptr), value :: indexp",
                                               f"type(c_ptr), value :: {'op' if direction == 'put' else 'ip'}"]))
    for k in NUMERIC:
        calls.append((f"tl_put_att_{k.suffix}",
                      ["integer(c_int), value :: tlid", "integer(c_int), value :: varid",
                       "character(kind=c_char), intent(in) :: name(*)",
                       "integer(c_int), value :: xtype", "integer(c_size_t), value :: len",
                       "type(c_ptr), value :: op"]))
        calls.append((f"tl_get_att_{k.suffix}",
                      ["integer(c_int), value :: tlid", "integer(c_int), value :: varid",
                       "character(kind=c_char), intent(in) :: name(*)",
                       "type(c_ptr), value :: ip"]))
    calls.append((f"tl_put_att_{TEXT.suffix}",
                  ["integer(c_int), value :: tlid", "integer(c_int), value :: varid",
                   "character(kind=c_char), intent(in) :: name(*)",
                   "integer(c_size_t), value :: len", "type(c_ptr), value :: op"]))
    calls.append((f"tl_get_att_{TEXT.suffix}",
                  ["integer(c_int), value :: tlid", "integer(c_int), value :: varid",
                   "character(kind=c_char), intent(in) :: name(*)", "type(c_ptr), value :: ip"]))
    calls += [(call, id_list_c_dummies(flag)) for call, _, _, _, flag in ID_LISTS]
    calls += list(OTHER_C_CALLS.items())
    for name, dummies in calls:
        lines += block(c_interface(name, dummies), "  ")
    for name, dummies in POINTER_RESULTS.items():
        lines += block(c_interface(name, dummies, "type(c_ptr)"), "  ")
    lines.append("end interface")
    return "\n".join(lines) + "\n"


def procs_file():
    lines = HEADER + ["", "! The plain entries", ""]
    for e in ENTRIES:
        for k in (["int32", "int64"] if e.sized else ["int32"]):
            lines += entry_specific(e, k)
    lines += ["", "! The counts before a list, and the lists of ids", ""]
    for row in COUNTS:
        lines += count_specific(*row)
    for row in ID_LISTS:
        lines += id_list_specific(*row)
    lines += ["", "! Variable data, per kind and rank, and through a type(c_ptr)", ""]
    for direction in ("put", "get"):
        for k in KINDS:
            lines += data_worker(direction, k)
            for rank in range(MAX_RANK + 1):
                lines += data_specific(direction, k, rank)
        lines += untyped_data(direction)
    lines += string_dispatch()
    lines += ["", "! Attributes, fill values and enumeration values, per kind", ""]
    for k in KINDS:
        lines += att_specifics(k)
        lines += fill_specifics(k)
    for k in INTEGERS:
        lines += enum_specifics(k)
    return "\n".join(lines) + "\n"


def main(argv):
    root, check = root_and_check(argv, __doc__)
    header = (root / "include" / "telvar.h").read_text()
    outputs = {
        root / "fortran" / "telvar_module_decls.inc": decls_file(header),
        root / "fortran" / "telvar_module_procs.inc": procs_file(),
    }
    return write_or_check(outputs, check, "fortran/gen_module.py")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
