#!/usr/bin/env python3
"""Writes the Fortran entries of the library and the Fortran include file.

One table below lists every Fortran entry: its name, its arguments (each of
an argument kind) and the call it makes.  From it this script writes

    fortran/tf_entries.cpp    the binding (TF_...), over the C interface
    fortran/v2f_entries.cpp   the version-2 routines (TL....), over v2f.h
    fortran/telvar.inc        the constants of include/telvar.h under TF_
                              names, and the type of every function

applying gfortran's calling convention (fortran/tf_abi.h): arguments by
reference, the hidden lengths of CHARACTER arguments after all the others.

    fortran/gen_entries.py ROOT           rewrite the three files
    fortran/gen_entries.py --check ROOT   fail if any of them is out of date
"""
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
from generated_files import DEFINE, c_integer, root_and_check, write_or_check  # noqa: E402
from type_table import ATOMIC_TYPES, table_rows  # noqa: E402

# ---------------------------------------------------------------------------
# Argument kinds of the binding: the parameter as the entry receives it,
# whether it has a hidden length, and the converter of fortran/tf_args.h
# that turns it into the C argument.  {n} is the argument's name; other
# fields name the converted value of another argument ({tlid} is
# a_tlid.c()).  in(T) and out(T) are values at the caller's address.
# ---------------------------------------------------------------------------

KINDS = {
    "int": ("const int *{n}", False, "Value<> a_{n}({n});"),
    "int64": ("const int *{n}", False, "Widened a_{n}({n});"),
    "mpi_handle": ("const int *{n}", False, "MpiHandle a_{n}({n});"),
    "id": ("const int *{n}", False, "OneBased a_{n}({n});"),
    "uint": ("const int *{n}", False, "Unsigned a_{n}({n});"),
    "int_out": ("int *{n}", False, "Address<int> a_{n}({n});"),
    "id_out": ("int *{n}", False, "IdOut a_{n}({n}, false);"),
    "id_out_m1": ("int *{n}", False, "IdOut a_{n}({n}, true);"),
    "unlim_out": ("int *{n}", False, "UnlimitedOut a_{n}({n});"),
    "dimlen": ("const int *{n}", False, "DimLength a_{n}({n});"),
    "count": ("const int *{n}", False, "Count a_{n}({n});"),
    "align": ("const int *{n}", False, "Alignment a_{n}({n});"),
    "size_out": ("int *{n}", False, "SizeOut a_{n}({n});"),
    "size_inout": ("int *{n}", False, "SizeInOut a_{n}({n});"),
    "str": ("const char *{n}", True, "InString a_{n}({n}, {n}_len);"),
    "str_out": ("char *{n}", True, "OutString a_{n}({n}, {n}_len);"),
    "chars": ("char *{n}", True, "CharsArg a_{n}({n}, {n}_len);"),
    "coords": ("const int *{n}", False, "Coords a_{n}({n}, {tlid}, {varid});"),
    "counts": ("const int *{n}", False, "Counts a_{n}({n}, {tlid}, {varid});"),
    "strides": ("const int *{n}", False, "Strides a_{n}({n}, {tlid}, {varid});"),
    "maps": ("const int *{n}", False, "Maps a_{n}({n}, {tlid}, {varid});"),
    "chunks_in": ("const int *{n}", False, "ChunksIn a_{n}({n}, {tlid}, {varid});"),
    "chunks_out": ("int *{n}", False, "ChunksOut a_{n}({n}, {tlid}, {varid});"),
    "dimids_in": ("const int *{n}", False, "DimidsIn a_{n}({n}, *ndims);"),
    "dimids_out": ("int *{n}", False, "DimidsOut a_{n}({n}, {tlid}, {varid});"),
    "field_sizes_in": ("const int *{n}", False, "FieldSizesIn a_{n}({n}, *ndims);"),
    "field_sizes_out": ("int *{n}", False,
                        "FieldSizesOut a_{n}({n}, {tlid}, {xtype}, {fieldid});"),
}

# C types of in(T) and out(T).
C_TYPES = {
    "void": "void", "char": "char", "schar": "signed char", "short": "short", "int": "int",
    "uint": "unsigned int", "float": "float", "double": "double", "longlong": "long long",
    "vlen": "tl_vlen_t",
    "charp": "char *",
}


def kind_of(form):
    """(parameter, has hidden length, converter) of one argument kind."""
    m = re.fullmatch(r"(in|out)\((\w+)\)", form)
    if m:
        const = "const " if m.group(1) == "in" else ""
        ctype = const + C_TYPES[m.group(2)]
        return (f"{ctype} *{{n}}", False, f"Address<{ctype}> a_{{n}}({{n}});")
    return KINDS[form]


class Entry:
    """A binding entry TF_...: INTEGER function returning the C status."""

    def __init__(self, name, target, args):
        self.name = name
        self.target = target
        self.args = [tuple(a.split(":")) for a in args.split()]


E = Entry

# ---------------------------------------------------------------------------
# The binding
# ---------------------------------------------------------------------------

DATASETS = [
    E("TF_CREATE", "tl_create", "path:str cmode:int tlid:int_out"),
    E("TF__CREATE", "tl__create",
      "path:str cmode:int initialsz:count chunksizehint:size_inout tlid:int_out"),
    E("TF__CREATE_MP", "tl__create_mp",
      "path:str cmode:int initialsz:count basepe:int chunksizehint:size_inout tlid:int_out"),
    E("TF_OPEN", "tl_open", "path:str mode:int tlid:int_out"),
    E("TF__OPEN", "tl__open", "path:str mode:int chunksizehint:size_inout tlid:int_out"),
    E("TF__OPEN_MP", "tl__open_mp",
      "path:str mode:int basepe:int chunksizehint:size_inout tlid:int_out"),
    E("TF_CREATE_PAR", "tl_create_par_for_fortran",
      "path:str cmode:int comm:mpi_handle info:mpi_handle tlid:int_out"),
    E("TF_OPEN_PAR", "tl_open_par_for_fortran",
      "path:str mode:int comm:mpi_handle info:mpi_handle tlid:int_out"),
    E("TF_DELETE", "tl_delete", "path:str"),
    E("TF_DELETE_MP", "tl_delete_mp", "path:str basepe:int"),
    E("TF_RECOVER", "tl_recover", "path:str"),
    E("TF_SET_FILL", "tl_set_fill", "tlid:int fillmode:int old_mode:int_out"),
    E("TF_SET_DEFAULT_FORMAT", "tl_set_default_format", "format:int old_format:int_out"),
    E("TF_REDEF", "tl_redef", "tlid:int"),
    E("TF_ENDDEF", "tl_enddef", "tlid:int"),
    E("TF__ENDDEF", "tl__enddef",
      "tlid:int h_minfree:count v_align:align v_minfree:count r_align:align"),
    E("TF_SYNC", "tl_sync", "tlid:int"),
    E("TF_ABORT", "tl_abort", "tlid:int"),
    E("TF_CLOSE", "tl_close", "tlid:int"),
    E("TF_SET_BASE_PE", "tl_set_base_pe", "tlid:int pe:int"),
    E("TF_INQ_BASE_PE", "tl_inq_base_pe", "tlid:int pe:int_out"),
    E("TF_INQ", "tl_inq", "tlid:int ndims:int_out nvars:int_out natts:int_out unlimdimid:unlim_out"),
    E("TF_INQ_NDIMS", "tl_inq_ndims", "tlid:int ndims:int_out"),
    E("TF_INQ_NVARS", "tl_inq_nvars", "tlid:int nvars:int_out"),
    E("TF_INQ_NATTS", "tl_inq_natts", "tlid:int natts:int_out"),
    E("TF_INQ_FORMAT", "tl_inq_format", "tlid:int format:int_out"),
    E("TF_INQ_NUM_OMITTED", "tl_inq_num_omitted", "tlid:int count:int_out"),
    E("TF_INQ_OMITTED", "special::inq_omitted", "tlid:int index:id path:chars reason:chars"),
]

DIMENSIONS = [
    E("TF_DEF_DIM", "tl_def_dim", "tlid:int name:str len:dimlen dimid:id_out_m1"),
    E("TF_INQ_DIMID", "tl_inq_dimid", "tlid:int name:str dimid:id_out_m1"),
    E("TF_INQ_DIM", "tl_inq_dim", "tlid:int dimid:id name:str_out len:size_out"),
    E("TF_INQ_DIMNAME", "tl_inq_dimname", "tlid:int dimid:id name:str_out"),
    E("TF_INQ_DIMLEN", "tl_inq_dimlen", "tlid:int dimid:id len:size_out"),
    E("TF_RENAME_DIM", "tl_rename_dim", "tlid:int dimid:id name:str"),
    E("TF_INQ_UNLIMDIM", "tl_inq_unlimdim", "tlid:int unlimdimid:unlim_out"),
    E("TF_INQ_UNLIMDIMS", "special::inq_unlimdims", "tlid:int nunlimdims:int_out dimids:out(int)"),
]

VARIABLES = [
    E("TF_DEF_VAR", "tl_def_var",
      "tlid:int name:str xtype:int ndims:int dimids:dimids_in varid:id_out"),
    E("TF_INQ_VAR", "tl_inq_var",
      "tlid:int varid:id name:str_out xtype:int_out ndims:int_out dimids:dimids_out "
      "natts:int_out"),
    E("TF_INQ_VARID", "tl_inq_varid", "tlid:int name:str varid:id_out"),
    E("TF_INQ_VARNAME", "tl_inq_varname", "tlid:int varid:id name:str_out"),
    E("TF_INQ_VARTYPE", "tl_inq_vartype", "tlid:int varid:id xtype:int_out"),
    E("TF_INQ_VARNDIMS", "tl_inq_varndims", "tlid:int varid:id ndims:int_out"),
    E("TF_INQ_VARDIMID", "tl_inq_vardimid", "tlid:int varid:id dimids:dimids_out"),
    E("TF_INQ_VARNATTS", "tl_inq_varnatts", "tlid:int varid:id natts:int_out"),
    E("TF_RENAME_VAR", "tl_rename_var", "tlid:int varid:id name:str"),
    E("TF_COPY_VAR", "tl_copy_var", "tlid_in:int varid:id tlid_out:int"),
    E("TF_VAR_PAR_ACCESS", "tl_var_par_access", "tlid:int varid:id access:int"),
    E("TF_DEF_VAR_CHUNKING", "tl_def_var_chunking_int",
      "tlid:int varid:id storage:int chunksizes:chunks_in"),
    E("TF_INQ_VAR_CHUNKING", "tl_inq_var_chunking_int",
      "tlid:int varid:id storage:int_out chunksizes:chunks_out"),
    E("TF_DEF_VAR_DEFLATE", "tl_def_var_deflate",
      "tlid:int varid:id shuffle:int deflate:int deflate_level:int"),
    E("TF_INQ_VAR_DEFLATE", "tl_inq_var_deflate",
      "tlid:int varid:id shuffle:int_out deflate:int_out deflate_level:int_out"),
    E("TF_INQ_VAR_SZIP", "tl_inq_var_szip",
      "tlid:int varid:id options_mask:int_out pixels_per_block:int_out"),
    E("TF_DEF_VAR_FLETCHER32", "tl_def_var_fletcher32", "tlid:int varid:id fletcher32:int"),
    E("TF_INQ_VAR_FLETCHER32", "tl_inq_var_fletcher32", "tlid:int varid:id fletcher32:int_out"),
    E("TF_DEF_VAR_ENDIAN", "tl_def_var_endian", "tlid:int varid:id endianness:int"),
    E("TF_INQ_VAR_ENDIAN", "tl_inq_var_endian", "tlid:int varid:id endianness:int_out"),
    E("TF_DEF_VAR_FILL", "tl_def_var_fill",
      "tlid:int varid:id no_fill:int fill_value:in(void)"),
    E("TF_INQ_VAR_FILL", "tl_inq_var_fill",
      "tlid:int varid:id no_fill:int_out fill_value:out(void)"),
    E("TF_DEF_VAR_FILTER", "tl_def_var_filter",
      "tlid:int varid:id filter_id:uint nparams:count params:in(uint)"),
    E("TF_INQ_VAR_FILTER_IDS", "tl_inq_var_filter_ids",
      "tlid:int varid:id nfilters:size_out ids:out(uint)"),
    E("TF_INQ_VAR_FILTER_INFO", "tl_inq_var_filter_info",
      "tlid:int varid:id filter_id:uint nparams:size_out params:out(uint)"),
    E("TF_INQ_FILTER_AVAIL", "tl_inq_filter_avail", "tlid:int filter_id:uint"),
    E("TF_DEF_VAR_QUANTIZE", "tl_def_var_quantize", "tlid:int varid:id mode:int nsd:int"),
    E("TF_INQ_VAR_QUANTIZE", "tl_inq_var_quantize",
      "tlid:int varid:id mode:int_out nsd:int_out"),
    E("TF_SET_CHUNK_CACHE", "tl_set_chunk_cache_int", "size:int nelems:int preemption:int"),
    E("TF_GET_CHUNK_CACHE", "tl_get_chunk_cache_int",
      "size:int_out nelems:int_out preemption:int_out"),
    E("TF_SET_VAR_CHUNK_CACHE", "tl_set_var_chunk_cache_int",
      "tlid:int varid:id size:int nelems:int preemption:int"),
    E("TF_GET_VAR_CHUNK_CACHE", "tl_get_var_chunk_cache_int",
      "tlid:int varid:id size:int_out nelems:int_out preemption:int_out"),
]

def table_data_types():
    """The data families' types from the table of atomic types
    (libsrc/common/type_table.h): the word of the Fortran calls, the suffix
    of the C calls and the value kind of fortran/tf_args.h, for the rows
    that have a Fortran word, characters first."""
    types = [(row[6], row[5], "char" if row[5] == "text" else row[5])
             for row in table_rows(ATOMIC_TYPES) if row[6] != "NONE"]
    return sorted(types, key=lambda t: t[0] != "TEXT")


DATA_TYPES = table_data_types()

SHAPES = [
    ("VAR1", "index:coords"),
    ("VARA", "start:coords count:counts"),
    ("VAR", ""),
    ("VARS", "start:coords count:counts stride:strides"),
    ("VARM", "start:coords count:counts stride:strides imap:maps"),
]
UNTYPED_SHAPES = ("VAR1", "VARA", "VAR", "VARS")


def data_family():
    entries = []
    for shape, shape_args in SHAPES:
        for word, suffix, ctype in [(None, None, "void")] + DATA_TYPES:
            if word is None and shape not in UNTYPED_SHAPES:
                continue
            for direction, access in (("PUT", "in"), ("GET", "out")):
                name = f"TF_{direction}_{shape}" + (f"_{word}" if word else "")
                target = f"tl_{direction.lower()}_{shape.lower()}" + (f"_{suffix}" if suffix else "")
                entries.append(E(name, target,
                                 f"tlid:int varid:id {shape_args} values:{access}({ctype})"))
    return entries


def attribute_family():
    entries = [
        E("TF_PUT_ATT_TEXT", "tl_put_att_text", "tlid:int varid:id name:str len:count text:in(char)"),
        E("TF_GET_ATT_TEXT", "special::get_att_text", "tlid:int varid:id name:str text:chars"),
    ]
    for word, suffix, ctype in DATA_TYPES[1:]:
        entries.append(E(f"TF_PUT_ATT_{word}", f"tl_put_att_{suffix}",
                         f"tlid:int varid:id name:str xtype:int len:count values:in({ctype})"))
        entries.append(E(f"TF_GET_ATT_{word}", f"tl_get_att_{suffix}",
                         f"tlid:int varid:id name:str values:out({ctype})"))
    entries += [
        E("TF_PUT_ATT", "tl_put_att", "tlid:int varid:id name:str xtype:int len:count values:in(void)"),
        E("TF_GET_ATT", "tl_get_att", "tlid:int varid:id name:str values:out(void)"),
        E("TF_INQ_ATT", "tl_inq_att", "tlid:int varid:id name:str xtype:int_out len:size_out"),
        E("TF_INQ_ATTID", "tl_inq_attid", "tlid:int varid:id name:str attnum:id_out"),
        E("TF_INQ_ATTTYPE", "tl_inq_atttype", "tlid:int varid:id name:str xtype:int_out"),
        E("TF_INQ_ATTLEN", "tl_inq_attlen", "tlid:int varid:id name:str len:size_out"),
        E("TF_INQ_ATTNAME", "tl_inq_attname", "tlid:int varid:id attnum:id name:str_out"),
        E("TF_COPY_ATT", "tl_copy_att",
          "tlid_in:int varid_in:id name:str tlid_out:int varid_out:id"),
        E("TF_RENAME_ATT", "tl_rename_att", "tlid:int varid:id name:str newname:str"),
        E("TF_DEL_ATT", "tl_del_att", "tlid:int varid:id name:str"),
    ]
    return entries


GROUPS = [
    E("TF_INQ_TLID", "tl_inq_tlid", "tlid:int name:str grp_tlid:int_out"),
    E("TF_INQ_GRPS", "tl_inq_grps", "tlid:int numgrps:int_out grp_tlids:out(int)"),
    E("TF_INQ_GRPNAME", "tl_inq_grpname", "tlid:int name:str_out"),
    E("TF_INQ_GRPNAME_FULL", "special::inq_grpname_full", "tlid:int len:size_out full_name:chars"),
    E("TF_INQ_GRPNAME_LEN", "tl_inq_grpname_len", "tlid:int len:size_out"),
    E("TF_INQ_GRP_PARENT", "tl_inq_grp_parent", "tlid:int parent_tlid:int_out"),
    E("TF_INQ_GRP_TLID", "tl_inq_grp_tlid", "tlid:int grp_name:str grp_tlid:int_out"),
    E("TF_INQ_GRP_FULL_TLID", "tl_inq_grp_full_tlid", "tlid:int full_name:str grp_tlid:int_out"),
    E("TF_INQ_VARIDS", "special::inq_varids", "tlid:int nvars:int_out varids:out(int)"),
    E("TF_INQ_DIMIDS", "special::inq_dimids",
      "tlid:int ndims:int_out dimids:out(int) include_parents:int"),
    E("TF_INQ_TYPEIDS", "tl_inq_typeids", "tlid:int ntypes:int_out typeids:out(int)"),
    E("TF_INQ_TYPEID", "tl_inq_typeid", "tlid:int name:str type_id:int_out"),
    E("TF_DEF_GRP", "tl_def_grp", "parent_tlid:int name:str new_tlid:int_out"),
]

TYPES = [
    E("TF_DEF_COMPOUND", "tl_def_compound", "tlid:int size:count name:str type_id:int_out"),
    E("TF_INSERT_COMPOUND", "tl_insert_compound",
      "tlid:int xtype:int name:str offset:count field_typeid:int"),
    E("TF_INSERT_ARRAY_COMPOUND", "tl_insert_array_compound",
      "tlid:int xtype:int name:str offset:count field_typeid:int ndims:int "
      "dim_sizes:field_sizes_in"),
    E("TF_INQ_TYPE", "tl_inq_type", "tlid:int xtype:int name:str_out size:size_out"),
    E("TF_INQ_COMPOUND", "tl_inq_compound",
      "tlid:int xtype:int name:str_out size:size_out nfields:size_out"),
    E("TF_INQ_COMPOUND_NAME", "tl_inq_compound_name", "tlid:int xtype:int name:str_out"),
    E("TF_INQ_COMPOUND_SIZE", "tl_inq_compound_size", "tlid:int xtype:int size:size_out"),
    E("TF_INQ_COMPOUND_NFIELDS", "tl_inq_compound_nfields", "tlid:int xtype:int nfields:size_out"),
    E("TF_INQ_COMPOUND_FIELD", "tl_inq_compound_field",
      "tlid:int xtype:int fieldid:id name:str_out offset:size_out field_type_id:int_out "
      "ndims:int_out dim_sizes:field_sizes_out"),
    E("TF_INQ_COMPOUND_FIELDNAME", "tl_inq_compound_fieldname",
      "tlid:int xtype:int fieldid:id name:str_out"),
    E("TF_INQ_COMPOUND_FIELDINDEX", "tl_inq_compound_fieldindex",
      "tlid:int xtype:int name:str fieldid:id_out"),
    E("TF_INQ_COMPOUND_FIELDOFFSET", "tl_inq_compound_fieldoffset",
      "tlid:int xtype:int fieldid:id offset:size_out"),
    E("TF_INQ_COMPOUND_FIELDTYPE", "tl_inq_compound_fieldtype",
      "tlid:int xtype:int fieldid:id field_type_id:int_out"),
    E("TF_INQ_COMPOUND_FIELDNDIMS", "tl_inq_compound_fieldndims",
      "tlid:int xtype:int fieldid:id ndims:int_out"),
    E("TF_INQ_COMPOUND_FIELDDIM_SIZES", "tl_inq_compound_fielddim_sizes",
      "tlid:int xtype:int fieldid:id dim_sizes:field_sizes_out"),
    E("TF_DEF_VLEN", "tl_def_vlen", "tlid:int name:str base_typeid:int xtype:int_out"),
    E("TF_INQ_VLEN", "tl_inq_vlen",
      "tlid:int xtype:int name:str_out datum_size:size_out base_type_id:int_out"),
    E("TF_INQ_USER_TYPE", "tl_inq_user_type",
      "tlid:int xtype:int name:str_out size:size_out base_type_id:int_out nfields:size_out "
      "typeclass:int_out"),
    E("TF_DEF_ENUM", "tl_def_enum", "tlid:int base_typeid:int name:str type_id:int_out"),
    E("TF_INSERT_ENUM", "tl_insert_enum", "tlid:int xtype:int name:str value:in(void)"),
    E("TF_INQ_ENUM", "tl_inq_enum",
      "tlid:int xtype:int name:str_out base_type_id:int_out base_size:size_out "
      "num_members:size_out"),
    E("TF_INQ_ENUM_MEMBER", "tl_inq_enum_member",
      "tlid:int xtype:int index:id name:str_out value:out(void)"),
    E("TF_INQ_ENUM_IDENT", "tl_inq_enum_ident", "tlid:int xtype:int value:int64 name:str_out"),
    E("TF_DEF_OPAQUE", "tl_def_opaque", "tlid:int size:count name:str xtype:int_out"),
    E("TF_INQ_OPAQUE", "tl_inq_opaque", "tlid:int xtype:int name:str_out size:size_out"),
    E("TF_INQ_TYPE_EQUAL", "tl_inq_type_equal",
      "tlid1:int typeid1:int tlid2:int typeid2:int equal:int_out"),
    E("TF_PUT_VLEN_ELEMENT", "tl_put_vlen_element",
      "tlid:int xtype:int element:out(void) len:count data:in(void)"),
    E("TF_GET_VLEN_ELEMENT", "tl_get_vlen_element",
      "tlid:int xtype:int element:in(void) len:size_out data:out(void)"),
    E("TF_FREE_VLEN", "tl_free_vlen", "vlen:out(vlen)"),
    E("TF_FREE_VLENS", "tl_free_vlens", "len:count vlens:out(vlen)"),
    E("TF_FREE_STRING", "tl_free_string", "len:count strings:out(charp)"),
]

# Entries that are not INTEGER status functions: (name, Fortran type,
# parameters, body).
MISC = [
    ("TF_INQ_LIBVERS", "CHARACTER*80", "char *result, tf_len result_len",
     "copy_blank_padded(tl_inq_libvers(), result, result_len);"),
    ("TF_STRERROR", "CHARACTER*80", "char *result, tf_len result_len, const int *status",
     "copy_blank_padded(tl_strerror(*status), result, result_len);"),
    ("TF_ERRMSG", "CHARACTER*256", "char *result, tf_len result_len, const int *status",
     "copy_blank_padded(tl_errmsg(*status), result, result_len);"),
    ("TF_ERRCAUSE", "CHARACTER*256", "char *result, tf_len result_len, int *errnum",
     "copy_blank_padded(tl_errcause(errnum), result, result_len);"),
    ("TF_ISSYSERR", "LOGICAL", "const int *status", "return *status > 0 ? 1 : 0;"),
]


def binding_entries():
    return DATASETS + DIMENSIONS + VARIABLES + data_family() + attribute_family() + GROUPS + TYPES


# ---------------------------------------------------------------------------
# The version-2 routines: (name, function or subroutine, arguments).  Kinds:
# in / out (INTEGER read / written), str / str_out (CHARACTER read /
# written), data_in / data_out (values of any type), text_in / text_out
# (characters whose amount another argument sets: no hidden length).
# ---------------------------------------------------------------------------

V2_KINDS = {
    "in": ("const int *{n}", False),
    "out": ("int *{n}", False),
    "str": ("const char *{n}", True),
    "str_out": ("char *{n}", True),
    "data_in": ("const void *{n}", False),
    "data_out": ("void *{n}", False),
    "text_in": ("const char *{n}", False),
    "text_out": ("char *{n}", False),
}

V2 = [
    ("TLCRE", "function", "path:str cmode:in rcode:out"),
    ("TLOPN", "function", "path:str rwmode:in rcode:out"),
    ("TLDDEF", "function", "tlid:in dimname:str dimsize:in rcode:out"),
    ("TLDID", "function", "tlid:in dimname:str rcode:out"),
    ("TLVDEF", "function", "tlid:in varname:str datatype:in nvdims:in vdims:in rcode:out"),
    ("TLVID", "function", "tlid:in varname:str rcode:out"),
    ("TLTLEN", "function", "datatype:in rcode:out"),
    ("TLSFIL", "function", "tlid:in fillmode:in rcode:out"),
    ("TLCLOS", "subroutine", "tlid:in rcode:out"),
    ("TLREDF", "subroutine", "tlid:in rcode:out"),
    ("TLENDF", "subroutine", "tlid:in rcode:out"),
    ("TLSNC", "subroutine", "tlid:in rcode:out"),
    ("TLABOR", "subroutine", "tlid:in rcode:out"),
    ("TLINQ", "subroutine", "tlid:in ndims:out nvars:out natts:out recdim:out rcode:out"),
    ("TLDINQ", "subroutine", "tlid:in dimid:in dimname:str_out dimsize:out rcode:out"),
    ("TLDREN", "subroutine", "tlid:in dimid:in dimname:str rcode:out"),
    ("TLVINQ", "subroutine",
     "tlid:in varid:in varname:str_out datatype:out nvdims:out vdims:out nvatts:out rcode:out"),
    ("TLVREN", "subroutine", "tlid:in varid:in varname:str rcode:out"),
    ("TLVPT1", "subroutine", "tlid:in varid:in mindex:in value:data_in rcode:out"),
    ("TLVP1C", "subroutine", "tlid:in varid:in mindex:in chval:text_in rcode:out"),
    ("TLVPT", "subroutine", "tlid:in varid:in start:in count:in value:data_in rcode:out"),
    ("TLVPTC", "subroutine",
     "tlid:in varid:in start:in count:in string:text_in lenstr:in rcode:out"),
    ("TLVPTG", "subroutine",
     "tlid:in varid:in start:in count:in stride:in imap:in value:data_in rcode:out"),
    ("TLVPGC", "subroutine",
     "tlid:in varid:in start:in count:in stride:in imap:in string:text_in rcode:out"),
    ("TLVGT1", "subroutine", "tlid:in varid:in mindex:in value:data_out rcode:out"),
    ("TLVG1C", "subroutine", "tlid:in varid:in mindex:in chval:text_out rcode:out"),
    ("TLVGT", "subroutine", "tlid:in varid:in start:in count:in value:data_out rcode:out"),
    ("TLVGTC", "subroutine",
     "tlid:in varid:in start:in count:in string:text_out lenstr:in rcode:out"),
    ("TLVGTG", "subroutine",
     "tlid:in varid:in start:in count:in stride:in imap:in value:data_out rcode:out"),
    ("TLVGGC", "subroutine",
     "tlid:in varid:in start:in count:in stride:in imap:in string:text_out rcode:out"),
    ("TLAPT", "subroutine",
     "tlid:in varid:in attname:str attype:in attlen:in value:data_in rcode:out"),
    ("TLAPTC", "subroutine",
     "tlid:in varid:in attname:str attype:in lenstr:in string:text_in rcode:out"),
    ("TLAINQ", "subroutine", "tlid:in varid:in attname:str attype:out attlen:out rcode:out"),
    ("TLAGT", "subroutine", "tlid:in varid:in attname:str value:data_out rcode:out"),
    ("TLAGTC", "subroutine",
     "tlid:in varid:in attname:str string:text_out lenstr:in rcode:out"),
    ("TLACPY", "subroutine",
     "tlid_in:in varid_in:in attname:str tlid_out:in varid_out:in rcode:out"),
    ("TLANAM", "subroutine", "tlid:in varid:in attnum:in attname:str_out rcode:out"),
    ("TLAREN", "subroutine", "tlid:in varid:in attname:str newname:str rcode:out"),
    ("TLADEL", "subroutine", "tlid:in varid:in attname:str rcode:out"),
    ("TLPOPT", "subroutine", "options:in"),
    ("TLGOPT", "subroutine", "options:out"),
]

# ---------------------------------------------------------------------------
# Writing the C++ entries
# ---------------------------------------------------------------------------

HEADER = """\
// Generated by fortran/gen_entries.py from its table of entries; do not edit.
// clang-format off
"""


def signature(params, hidden):
    return ", ".join(params + [f"tf_len {n}_len" for n in hidden])


def binding_entry(entry):
    params, hidden, converters = [], [], []
    names = [n for n, _ in entry.args]
    context = {n: f"a_{n}.c()" for n in ("tlid", "varid", "xtype", "fieldid") if n in names}
    for name, form in entry.args:
        param, has_len, converter = kind_of(form)
        params.append(param.format(n=name))
        if has_len:
            hidden.append(name)
        converters.append(converter.format(n=name, **context))
    symbol = entry.name.lower()
    args = ", ".join(["" + entry.target] + [f"a_{n}" for n in names])
    lines = [f"TF_ENTRY int TF_SYMBOL({symbol})({signature(params, hidden)}) {{"]
    # Every argument but the values of a transfer must be given (the C call
    # decides about values, which a transfer that moves none may omit).
    required = [n for n, form in entry.args if not re.fullmatch(r"(in|out)\(\w+\)", form)]
    if required:
        lines.append(f"  if (!given({', '.join(required)})) return TL_ERR_INVALID_ARG;")
    lines.append("  return guarded([&] {")
    lines += [f"    {c}" for c in converters]
    lines += [f"    return invoke({args});", "  });", "}"]
    return lines


def misc_entry(name, ftype, params, body):
    result = "int" if ftype == "LOGICAL" else "void"
    return [f"TF_ENTRY {result} TF_SYMBOL({name.lower()})({params}) {{ {body} }}"]


def binding_file():
    lines = [HEADER.rstrip("\n"),
             "// The Fortran binding: one entry per C call, converting its arguments",
             "// (fortran/tf_args.h) and returning the C status.",
             '#include "fortran/tf_args.h"',
             '#include "fortran/tf_special.h"',
             "",
             "using telvar::bindings::guarded;",
             "using namespace telvar::fortran;",
             ""]
    for entry in binding_entries():
        lines += binding_entry(entry)
    lines.append("")
    for misc in MISC:
        lines += misc_entry(*misc)
    return "\n".join(lines) + "\n"


def v2_entry(name, kind, args):
    args = [tuple(a.split(":")) for a in args.split()]
    params, hidden, prelude, finale, call_args = [], [], [], [], []
    for arg, form in args:
        param, has_len = V2_KINDS[form]
        params.append(param.format(n=arg))
        if has_len:
            hidden.append(arg)
        if form == "str":
            prelude.append(f"tf_in_string s_{arg}({arg}, {arg}_len);")
            call_args.append(f"s_{arg}.c()")
        elif form == "str_out":
            prelude.append(f"tf_out_string s_{arg}({arg}, {arg}_len);")
            finale.append(f"s_{arg}.copy_back();")
            call_args.append(f"s_{arg}.c()")
        else:
            call_args.append(arg)
    result = "int" if kind == "function" else "void"
    call = f"v2::{name.lower()}({', '.join(call_args)})"
    head = f"TF_ENTRY {result} TF_SYMBOL({name.lower()})({signature(params, hidden)}) {{"
    if "rcode" not in [a for a, _ in args]:
        return [head, f"  {call};", "}"]
    # Every argument but data must be given; without rcode nothing can be
    # reported.
    required = [a for a, form in args if not form.startswith(("data", "text")) and a != "rcode"]
    fail = "-1" if kind == "function" else ""
    lines = [head, f"  if (rcode == nullptr) return{' ' + fail if fail else ''};"]
    if required:
        refuse = f"v2::refused(\"{name}\", rcode)"
        lines.append(f"  if (!given({', '.join(required)})) "
                     + (f"return {refuse};" if fail else f"{{\n    (void){refuse};\n    return;\n  }}"))
    lines.append(f"  {'return ' if kind == 'function' else ''}v2::entry(\"{name}\", rcode, [&] {{")
    lines += [f"    {p}" for p in prelude]
    if kind == "function" and not finale:
        lines.append(f"    return {call};")
    elif kind == "function":
        lines += [f"    const int result = {call};"] + [f"    {f}" for f in finale]
        lines.append("    return result;")
    else:
        lines += [f"    {call};"] + [f"    {f}" for f in finale] + ["    return 0;"]
    lines += ["  });", "}"]
    return lines


def v2_file():
    lines = [HEADER.rstrip("\n"),
             "// The version-2 Fortran entries: CHARACTER arguments converted, the rest",
             "// handed to the routines of fortran/v2f.h.",
             '#include "fortran/tf_strings.h"',
             '#include "fortran/v2f.h"',
             "",
             "using namespace telvar::fortran;",
             ""]
    for v in V2:
        lines += v2_entry(*v)
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# Writing telvar.inc: fixed-form columns (statements from column 7, at most
# 72 columns), "!" comments; valid in free form as well.
# ---------------------------------------------------------------------------

SECTION = re.compile(r"/\* ([A-Z][^*]*?)\s*\*/$")  # the title below a banner line
REALS = {"TL_FILL_FLOAT": ("REAL", "E"), "TL_FILL_DOUBLE": ("DOUBLE PRECISION", "D")}


def integer_value(text):
    """The value of an integer constant of the header, or None."""
    if re.search(r"\((size_t|char|long long|unsigned long long)\)", text):
        return None
    value = c_integer(text)
    return value if value is not None and -2**31 <= value < 2**31 else None


def constants(header_text):
    """(section title or None, Fortran lines) for each constant, in order."""
    out = []
    section = None
    after_banner = False
    for line in header_text.splitlines():
        m = SECTION.match(line.strip())
        if after_banner and m:
            section = m.group(1)
        after_banner = line.startswith("/* ----")
        if m:
            continue
        m = DEFINE.match(line)
        if not m:
            continue
        c_name, text = m.groups()
        name = "TF_" + c_name[3:]
        if c_name in REALS:
            ftype, exponent = REALS[c_name]
            number = re.sub(r"[()f]", "", text).replace("e", exponent)
            out.append((section, [f"{ftype} {name}", f"PARAMETER ({name} = {number})"]))
            continue
        value = 0 if c_name == "TL_GLOBAL" else integer_value(text)
        if value is not None:
            out.append((section, [f"INTEGER {name}", f"PARAMETER ({name} = {value})"]))
    return out


def inc_file(header_text):
    lines = ["! telvar.inc - constants and function types of Telvar's Fortran",
             "! interfaces, for fixed-form and free-form programs alike.",
             "! Generated by fortran/gen_entries.py from include/telvar.h and",
             "! the table of entries; do not edit.",
             "!",
             "! The constants are the C ones under TF_ names (TF_GLOBAL is 0, the",
             "! varid of global attributes in Fortran)."]
    last = None
    for section, statements in constants(header_text):
        if section != last:
            lines += ["!", f"! {section}"]
            last = section
        lines += [f"      {s}" for s in statements]
    lines += ["!", "! Functions of the binding"]
    for entry in binding_entries():
        lines += [f"      INTEGER {entry.name}", f"      EXTERNAL {entry.name}"]
    for name, ftype, _, _ in MISC:
        lines += [f"      {ftype} {name}", f"      EXTERNAL {name}"]
    lines += ["!", "! The version-2 routines"]
    for name, kind, _ in V2:
        if kind == "function":
            lines.append(f"      INTEGER {name}")
        lines.append(f"      EXTERNAL {name}")
    for line in lines:
        if len(line) > 72:
            raise SystemExit(f"telvar.inc: line beyond column 72: {line}")
    return "\n".join(lines) + "\n"


def main(argv):
    root, check = root_and_check(argv, __doc__)
    header = (root / "include" / "telvar.h").read_text()
    outputs = {
        root / "fortran" / "tf_entries.cpp": binding_file(),
        root / "fortran" / "v2f_entries.cpp": v2_file(),
        root / "fortran" / "telvar.inc": inc_file(header),
    }
    return write_or_check(outputs, check, "fortran/gen_entries.py")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
