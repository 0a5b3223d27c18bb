"""The numpy dtypes of the library's types, and user-defined types made
from dtypes.

The numeric types come from the extension's one table of types; text is
``S1``; strings are objects holding ``str``; compound types are structured
dtypes (nested and array fields included); enumerations are integer dtypes
whose ``metadata["enum"]`` maps member names to values; variable-length
types are objects whose ``metadata["vlen"]`` is the dtype of the elements;
opaque types are ``V`` dtypes.
"""
import operator
import unicodedata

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


def _name_refusal(name):
    """Why the library refuses ``name`` for a member or field, or None: it
    takes a name of valid UTF-8 whose first character is a letter, digit,
    ``_`` or beyond ASCII, with no ``/``, no ASCII control character and no
    ASCII space at its end, in both the form given and its NFC form (the
    one stored), each of at most MAX_NAME bytes."""
    if not isinstance(name, str):
        return f"is not a str but {type(name).__name__}"
    try:
        forms = [(form, form.encode("utf-8"))
                 for form in dict.fromkeys([name, unicodedata.normalize("NFC", name)])]
    except UnicodeError:
        return "is not valid UTF-8"
    for form, raw in forms:
        if not form:
            return "is empty"
        if "/" in form:
            return "holds a '/'"
        if form[0] < "\x80" and not (form[0].isascii() and (form[0].isalnum() or form[0] == "_")):
            return "starts with neither a letter, a digit nor '_'"
        if any(c < " " or c == "\x7f" for c in form):
            return "holds a control character"
        if form[-1] in " \t\n\v\f\r":
            return "ends with a space"
        if len(raw) > _core.MAX_NAME:
            return f"is longer than {_core.MAX_NAME} bytes"
    return None


def _check_part_names(names, what):
    """Refuses (ValueError, TypeError for a name that is no str) names the
    library would refuse, and two names of one stored (NFC) form."""
    stored = set()
    for name in names:
        why = _name_refusal(name)
        if why is not None:
            error = TypeError if not isinstance(name, str) else ValueError
            raise error(f"the {what} name {name!r} {why}")
        key = unicodedata.normalize("NFC", name)
        if key in stored:
            raise ValueError(f"two {what}s are named {name!r}")
        stored.add(key)


def _check_members(dtype, members):
    if not members:
        raise ValueError("an enumeration needs at least one member")
    _check_part_names(members, "member")
    info = np.iinfo(dtype)
    seen = {}
    for name, value in members.items():
        try:
            value = operator.index(value)
        except TypeError:
            raise TypeError(f"the value of member {name!r} is no integer: {value!r}") from None
        if not info.min <= value <= info.max:
            raise ValueError(f"the value {value} of member {name!r} is beyond {dtype}")
        if value in seen:
            raise ValueError(f"members {seen[value]!r} and {name!r} have one value, {value}")
        seen[value] = name


def _check_fields(dtype):
    _check_part_names(dtype.names, "field")
    places = sorted((dtype.fields[f][1], dtype.fields[f][0].itemsize, f) for f in dtype.names)
    for (offset, size, field), (next_offset, _, next_field) in zip(places, places[1:]):
        if offset + size > next_offset:
            raise ValueError(f"the fields {field!r} and {next_field!r} overlap")
    for field in dtype.names:
        field_dtype = dtype.fields[field][0]
        base, shape = field_dtype.subdtype or (field_dtype, ())
        if 0 in shape:
            raise ValueError(f"field {field!r} is an array with an axis of length 0")
        if base.kind in "SU" and not atomic_code(base):
            raise TypeError(f"field {field!r}: {base} is not a type of the library: use "
                            f"'S1' characters along an axis, or str")
        if not atomic_code(base):
            check_definable(base)


def check_definable(dtype):
    """Raises (TypeError, ValueError) what the library would refuse of the
    type of ``dtype`` and of every type inside it, so that a definition
    fails before any part of it is made."""
    dtype = np.dtype(dtype)
    members = enum_members(dtype)
    if members is not None:
        _check_members(dtype, members)
    elif dtype.fields:
        _check_fields(dtype)
    elif dtype.kind == "O":
        base = vlen_base(dtype)
        if base is not str and not atomic_code(base):
            check_definable(base)
    elif dtype.kind != "V":
        raise TypeError(f"no type of the library holds values of {dtype}")


def define_type(group, name, dtype):
    """Defines the user-defined type of ``dtype`` called ``name`` in the
    group and returns its id; types of fields and elements that are not yet
    defined are defined first, called NAME_FIELD and NAME_base.  What the
    library would refuse of any of them is refused before anything is
    defined."""
    dtype = np.dtype(dtype)
    check_definable(dtype)
    file, tlid = group._file, group._tlid
    members = enum_members(dtype)
    if members is not None:
        base = _core.atomic_code(np.dtype(dtype.str))
        type_id = _core.define_enum(file, tlid, name, base)
        for member, value in members.items():
            _core.insert_member(file, tlid, type_id, member, np.array(value, dtype=dtype.str))
        return type_id
    if dtype.fields:
        field_types = []
        for field in dtype.names:
            field_dtype, offset = dtype.fields[field][:2]
            base, shape = field_dtype.subdtype or (field_dtype, ())
            field_types.append((field, offset, type_of(group, base, f"{name}_{field}"), shape))
        type_id = _core.define_compound(file, tlid, name, dtype.itemsize)
        for field, offset, field_type, shape in field_types:
            _core.insert_field(file, tlid, type_id, field, offset, field_type, list(shape))
        return type_id
    if dtype.kind == "O":
        base = vlen_base(dtype)
        base_type = STRING if base is str else type_of(group, base, f"{name}_base")
        return _core.define_vlen(file, tlid, name, base_type)
    if dtype.kind == "V":
        return _core.define_opaque(file, tlid, name, dtype.itemsize)
    raise TypeError(f"no type of the library holds values of {dtype}")
