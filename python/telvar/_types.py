"""The numpy dtypes of the library's types, and user-defined types made
from dtypes.

The numeric types come from the extension's one table of types; text is
``S1``; strings are objects holding ``str``; compound types are structured
dtypes (nested and array fields included); enumerations are integer dtypes
whose ``metadata["enum"]`` maps member names to values; variable-length
types are objects whose ``metadata["vlen"]`` is the dtype of the elements;
opaque types are ``V`` dtypes.
"""
import numpy as np

from . import _core

NUMERIC_DTYPES = {code: np.dtype(dtype) for code, dtype in _core.numeric_dtypes().items()}
CHAR = _core.TYPE_CHAR
STRING = _core.TYPE_STRING
LAST_CLASSIC = _core.LAST_CLASSIC_TYPE


def string_dtype():
    """The dtype of string values: objects holding ``str``."""
    return np.dtype("O", metadata={"vlen": str})


def vlen_dtype(base):
    """The dtype of variable-length sequences of ``base`` values (``str``
    for sequences of strings)."""
    base = string_dtype() if base is str else np.dtype(base)
    return np.dtype("O", metadata={"vlen": base})


def enum_dtype(members, base="i4"):
    """The dtype of an enumeration over the integer dtype ``base``:
    ``members`` maps member names to values."""
    base = np.dtype(base)
    if base.kind not in "iu":
        raise TypeError(f"an enumeration's base must be an integer dtype, not {base}")
    return np.dtype(base, metadata={"enum": dict(members)})


def enum_members(dtype):
    """The members of an enumeration dtype (name -> value), or None."""
    metadata = np.dtype(dtype).metadata
    return dict(metadata["enum"]) if metadata and "enum" in metadata else None


def vlen_base(dtype):
    """The element dtype of a variable-length dtype (``str`` for strings),
    or None."""
    dtype = np.dtype(dtype)
    if dtype.kind != "O":
        return None
    base = (dtype.metadata or {}).get("vlen")
    if base is None or base is str or base is bytes:
        return str
    return np.dtype(base)


def same_type(a, b):
    """Whether two dtypes describe the same type: the same class, fields
    (names, in order, of the same types and shapes), members or elements.
    Offsets and padding may differ: a compound type read from a file has
    the layout of the platform, whatever layout defined it."""
    a, b = np.dtype(a), np.dtype(b)
    if enum_members(a) != enum_members(b):
        return False
    if a.fields or b.fields:
        if a.names != b.names:
            return False
        return all(same_type(a.fields[name][0], b.fields[name][0]) for name in a.names)
    if a.subdtype or b.subdtype:
        return (a.subdtype is not None and b.subdtype is not None
                and a.subdtype[1] == b.subdtype[1] and same_type(a.subdtype[0], b.subdtype[0]))
    if a.kind == "O" and b.kind == "O":
        base_a, base_b = vlen_base(a), vlen_base(b)
        if base_a is str or base_b is str:
            return base_a is base_b
        return same_type(base_a, base_b)
    return a == b


def integer_array(value):
    """Python ints (a number or nested sequences of them) as an int64 or
    uint64 array, or None for other values.  numpy makes floats of a list
    that mixes ints beyond int64 with others (``[2**64 - 1, 0]``), which
    would lose their low bits; ints beyond 64 bits are a ValueError."""
    array = np.array(value, dtype=object)
    if array.size == 0 or not all(type(item) is int for item in array.flat):
        return None
    low, high = min(array.flat), max(array.flat)
    if low >= -(1 << 63) and high < (1 << 63):
        return array.astype(np.int64)
    if low >= 0 and high < (1 << 64):
        return array.astype(np.uint64)
    raise ValueError(f"{high if high >= 1 << 63 else low} is beyond the 64-bit integers "
                     f"of the library")


def atomic_code(dtype):
    """The library's code of an atomic dtype, or 0 for a user-defined one."""
    if dtype is str:
        return STRING
    dtype = np.dtype(dtype)
    if enum_members(dtype) is not None or dtype.fields or dtype.subdtype:
        return 0
    if dtype.kind == "O" and vlen_base(dtype) is not str:
        return 0
    return _core.atomic_code(dtype)


def type_of(group, dtype, name):
    """The type id of a dtype in ``group``: an atomic code, a user-defined
    type of that name or of the same dtype visible from the group, or a new
    type called ``name`` defined in the group."""
    if isinstance(dtype, str):
        found = group._find_type(dtype)
        if found is not None:
            return found[0]
    if dtype is str:
        return STRING
    dtype = np.dtype(dtype)
    code = atomic_code(dtype)
    if code:
        return code
    if dtype.kind in "SU":
        raise TypeError(
            f"{dtype} is not a type of the library: use 'S1' characters along an axis, or str"
        )
    for type_id, known in group._visible_types():
        if same_type(known, dtype):
            return type_id
    return define_type(group, name, dtype)


def has_no_type(dtype):
    """Whether no type of the library, atomic or user-defined, holds values
    of the dtype (half floats, complex numbers, times ...)."""
    dtype = np.dtype(dtype)
    return not atomic_code(dtype) and dtype.kind in "biufcmM" and not dtype.fields \
        and enum_members(dtype) is None and dtype.subdtype is None


def define_type(group, name, dtype):
    """Defines the user-defined type of ``dtype`` called ``name`` in the
    group and returns its id; types of fields and elements that are not yet
    defined are defined first, called NAME_FIELD and NAME_base."""
    dtype = np.dtype(dtype)
    file, tlid = group._file, group._tlid
    members = enum_members(dtype)
    if members is not None:
        base = _core.atomic_code(np.dtype(dtype.str))
        type_id = _core.define_enum(file, tlid, name, base)
        for member, value in members.items():
            _core.insert_member(file, tlid, type_id, member, np.array(value, dtype=dtype.str))
        return type_id
    if dtype.fields:
        type_id = _core.define_compound(file, tlid, name, dtype.itemsize)
        for field in dtype.names:
            field_dtype, offset = dtype.fields[field][:2]
            base, shape = field_dtype.subdtype or (field_dtype, ())
            field_type = type_of(group, base, f"{name}_{field}")
            _core.insert_field(file, tlid, type_id, field, offset, field_type, list(shape))
        return type_id
    if dtype.kind == "O":
        base = vlen_base(dtype)
        base_type = STRING if base is str else type_of(group, base, f"{name}_base")
        return _core.define_vlen(file, tlid, name, base_type)
    if dtype.kind == "V":
        return _core.define_opaque(file, tlid, name, dtype.itemsize)
    raise TypeError(f"no type of the library holds values of {dtype}")
