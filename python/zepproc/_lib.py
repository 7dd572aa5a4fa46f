"""Finding and loading libzepproc.so, and the C shapes of zepproc.h in ctypes.

The library is looked for, in this order: the file that ZEPPROC_LIBRARY names
(and nothing else when it is set), beside this package, in the build folder
of the checkout when the package is used in place, under the installed prefix
of this Python and the usual system prefixes, and on the dynamic loader's own
path. What was tried, and why each failed, is in the ImportError.
"""
from __future__ import annotations

import ctypes
import os
import sys
from ctypes import (CFUNCTYPE, POINTER, Structure, Union, c_char_p, c_double, c_float,
                    c_int16, c_int32, c_uint16, c_uint32, c_void_p)
# Type names only: importing typing costs every host's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import List, Optional, Tuple

# The library line this package speaks to: same major version, at least this minor.
LIBRARY_MAJOR = 0
LIBRARY_MINOR = 2
SONAME = "libzepproc.so.%d" % LIBRARY_MAJOR

VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8 = 0, 1, 2, 3, 4, 5
VT_DATE, VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL, VT_VARIANT = 7, 8, 9, 10, 11, 12
VT_BYREF = 0x4000

DISPATCH_METHOD, DISPATCH_PROPERTYGET = 1, 2
DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF = 4, 8


def hresult(value: int) -> int:
    """The signed 32-bit form of a result code written as 0x8xxxxxxx."""
    return value - (1 << 32) if value >= 0x80000000 else value


S_OK, S_FALSE = 0, 1
E_NOTIMPL = hresult(0x80004001)
E_FAIL = hresult(0x80004005)
E_POINTER = hresult(0x80004003)
DISP_E_MEMBERNOTFOUND = hresult(0x80020003)
DISP_E_PARAMNOTFOUND = hresult(0x80020004)
DISP_E_TYPEMISMATCH = hresult(0x80020005)
DISP_E_UNKNOWNNAME = hresult(0x80020006)
DISP_E_EXCEPTION = hresult(0x80020009)
DISP_E_BADPARAMCOUNT = hresult(0x8002000E)
RPC_E_WRONG_THREAD = hresult(0x8001010E)
REGDB_E_CLASSNOTREG = hresult(0x80040154)


class _VariantValue(Union):
    _fields_ = [("iVal", c_int16), ("lVal", c_int32), ("fltVal", c_float),
                ("dblVal", c_double), ("date", c_double), ("boolVal", c_int16),
                ("scode", c_int32),
                # Texts and objects as plain addresses: a text is counted and
                # may hold NUL characters, so c_char_p would cut it.
                ("bstrVal", c_void_p), ("pdispVal", c_void_p), ("byref", c_void_p)]


class Variant(Structure):
    _anonymous_ = ("u",)
    _fields_ = [("vt", c_uint16), ("u", _VariantValue)]


class ExcepInfo(Structure):
    _fields_ = [("scode", c_int32), ("source", c_void_p), ("description", c_void_p),
                ("helpfile", c_void_p), ("helpcontext", c_uint32)]


class MemberInfo(Structure):
    _fields_ = [("name", c_char_p), ("dispid", c_int32), ("kind", c_uint16),
                ("param_count", c_uint16), ("optional_count", c_uint16)]


ADDREF = CFUNCTYPE(c_uint32, c_void_p)
RELEASE = CFUNCTYPE(c_uint32, c_void_p)
GETIDSOFNAMES = CFUNCTYPE(c_int32, c_void_p, c_char_p, POINTER(c_int32))
INVOKE = CFUNCTYPE(c_int32, c_void_p, c_int32, c_uint16, POINTER(Variant), c_uint32,
                   POINTER(Variant), POINTER(ExcepInfo))


class DispatchVtbl(Structure):
    _fields_ = [("AddRef", ADDREF), ("Release", RELEASE),
                ("GetIDsOfNames", GETIDSOFNAMES), ("Invoke", INVOKE)]


class DispatchStruct(Structure):
    _fields_ = [("vtbl", POINTER(DispatchVtbl))]


_FUNCTIONS = {
    "zep_create_object": (c_int32, [c_char_p, POINTER(c_void_p)]),
    "zep_advise": (c_int32, [c_void_p, c_void_p, POINTER(c_uint32)]),
    "zep_unadvise": (c_int32, [c_void_p, c_uint32]),
    "zep_typelib_member": (c_int32, [c_char_p, c_uint32, POINTER(MemberInfo)]),
    "zep_typelib_enum": (c_int32, [c_char_p, c_uint32, POINTER(c_char_p), POINTER(c_int32)]),
    "zep_variant_clear": (None, [POINTER(Variant)]),
    "zep_excepinfo_clear": (None, [POINTER(ExcepInfo)]),
    "zep_string_alloc_len": (c_void_p, [c_char_p, c_uint32]),
    "zep_string_len": (c_uint32, [c_void_p]),
    "zep_string_free": (None, [c_void_p]),
    "DllCanUnloadNow": (c_int32, []),
}


def _candidates() -> List[str]:
    named = os.environ.get("ZEPPROC_LIBRARY")
    if named:
        return [named]
    here = os.path.dirname(os.path.realpath(__file__))
    found = [os.path.join(here, "libzepproc.so"), os.path.join(here, SONAME)]
    checkout = os.path.dirname(os.path.dirname(here))
    if os.path.exists(os.path.join(checkout, "include", "zepproc", "zepproc.h")):
        # Used in place from a source checkout: its default build folder.
        found.append(os.path.join(checkout, "build", "libzepproc.so"))
    prefixes: List[str] = []
    for p in (sys.prefix, sys.base_prefix, "/usr/local", "/usr"):
        if p not in prefixes:
            prefixes.append(p)
    multiarch = getattr(sys.implementation, "_multiarch", "")
    for p in prefixes:
        for lib in ("lib", "lib/" + multiarch if multiarch else None, "lib64"):
            if lib:
                found.append(os.path.join(p, lib, SONAME))
    found.append(SONAME)  # the dynamic loader's own search path
    return found


def _load() -> Tuple[ctypes.CDLL, str]:
    tried: List[str] = []
    for path in _candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append("%s (no such file)" % path)
            continue
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            tried.append("%s (%s)" % (path, e))
            continue
        missing = [name for name in _FUNCTIONS if not hasattr(lib, name)]
        if missing:
            tried.append("%s (not a zepproc library: no %s)" % (path, ", ".join(missing)))
            continue
        return lib, path
    raise ImportError(
        "zepproc: cannot load the zepproc library %s; looked for:\n  %s\n"
        "Set ZEPPROC_LIBRARY to the path of libzepproc.so." % (SONAME, "\n  ".join(tried)),
        name="zepproc")


lib, library_path = _load()
for _name, (_res, _args) in _FUNCTIONS.items():
    _f = getattr(lib, _name)
    _f.restype = _res
    _f.argtypes = _args


def text_of(address: Optional[int]) -> str:
    """A counted text of the library as str (empty for a null address)."""
    if not address:
        return ""
    raw = ctypes.string_at(address, lib.zep_string_len(address))
    return raw.decode("utf-8", "surrogateescape")


def new_text(value: str) -> int:
    """A counted text holding `value`; the caller frees it (or a variant owns it)."""
    raw = value.encode("utf-8", "surrogateescape")
    address: Optional[int] = lib.zep_string_alloc_len(raw, len(raw))
    if not address:
        raise MemoryError("zepproc: no memory for a text of %d bytes" % len(raw))
    return address


def typelib_members(interface: str) -> List[Tuple[str, int, int, int]]:
    """(name, dispatch id, kind, parameter count) of an interface's members."""
    out: List[Tuple[str, int, int, int]] = []
    info = MemberInfo()
    index = 0
    while lib.zep_typelib_member(interface.encode(), index, ctypes.byref(info)) == S_OK:
        out.append((info.name.decode(), info.dispid, info.kind, info.param_count))
        index += 1
    return out
