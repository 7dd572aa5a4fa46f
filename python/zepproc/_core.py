"""Late-bound objects: counted references to zep_dispatch objects (Dispatch),
and variants in both directions. Every reference belongs to a Session
(_session.py), which releases it deterministically."""
from __future__ import annotations

import ctypes
import datetime
from ctypes import byref, c_double, c_float, c_int16, c_int32, c_void_p

from . import _lib, errors
from ._rows import rows
from ._session import Session, defer_release, drain_pending, functions, has_pending
from ._values import (MISSING, NOTHING, NULL, ByRef, ErrorValue, date_to_days,
                      days_to_date)
from ._lib import (DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT,
                   DISPATCH_PROPERTYPUTREF, VT_BOOL, VT_BSTR, VT_BYREF, VT_DATE, VT_DISPATCH,
                   VT_EMPTY, VT_ERROR, VT_I2, VT_I4, VT_NULL, VT_R4, VT_R8, VT_VARIANT,
                   ExcepInfo, Variant, lib)

# Type names only: importing typing costs every host's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple, TypeVar


# ---- variants ---------------------------------------------------------------------

_I4_MIN, _I4_MAX = -(2**31), 2**31 - 1
_EXACT_DOUBLE = 2**53


def pack(value: Any, v: Variant) -> None:
    """Stores `value` into the empty variant `v`; the variant then owns what it
    holds (texts, object references). TypeError for a value with no variant
    form, OverflowError for an integer a double cannot hold exactly."""
    if value is None:
        v.vt = VT_EMPTY
    elif isinstance(value, bool):
        v.vt, v.boolVal = VT_BOOL, -1 if value else 0
    elif isinstance(value, ErrorValue):
        v.vt, v.scode = VT_ERROR, _lib.hresult(int(value) & 0xFFFFFFFF)
    elif isinstance(value, int):
        if _I4_MIN <= value <= _I4_MAX:
            v.vt, v.lVal = VT_I4, value
        elif -_EXACT_DOUBLE <= value <= _EXACT_DOUBLE:
            v.vt, v.dblVal = VT_R8, float(value)
        else:
            raise OverflowError("zepproc: %d does not fit a variant (a 32-bit integer or an "
                                "exact double)" % value)
    elif isinstance(value, float):
        v.vt, v.dblVal = VT_R8, value
    elif isinstance(value, str):
        v.bstrVal = _lib.new_text(value)
        v.vt = VT_BSTR
    elif isinstance(value, datetime.date):
        v.vt, v.date = VT_DATE, date_to_days(value)
    elif isinstance(value, Dispatch):
        address = value._require()
        value._fns[0](address)
        v.vt, v.pdispVal = VT_DISPATCH, address
    elif value is NOTHING:
        v.vt, v.pdispVal = VT_DISPATCH, None
    elif value is NULL:
        v.vt = VT_NULL
    elif value is MISSING:
        v.vt, v.scode = VT_ERROR, _lib.DISP_E_PARAMNOTFOUND
    else:
        raise TypeError("zepproc: a %s cannot be passed as a variant (use bool, int, float, "
                        "str, datetime, None, a zepproc object or ByRef)"
                        % type(value).__name__)


def check_packable(value: Any) -> None:
    """TypeError now for what `pack` would refuse, before anything is made."""
    if isinstance(value, ByRef):
        value = value.value
    if value is None or isinstance(value, (bool, int, float, str, datetime.date, Dispatch)) \
            or value is MISSING or value is NULL or value is NOTHING:
        if isinstance(value, Dispatch):
            value._require()
        return
    pack(value, Variant())  # raises the TypeError


def unpack(v: Variant, session: Session) -> Any:
    """The Python value of a variant (read through a by-reference one). The
    variant keeps what it owns; objects come back with a reference of their own."""
    vt = v.vt
    if vt & VT_BYREF:
        return _unpack_ref(vt & ~VT_BYREF, v.byref, session)
    if vt == VT_BSTR:
        return _lib.text_of(v.bstrVal)
    if vt == VT_I4:
        return v.lVal
    if vt == VT_BOOL:
        return v.boolVal != 0
    if vt == VT_EMPTY or vt == VT_NULL:
        return None
    if vt == VT_R8:
        return v.dblVal
    if vt == VT_DISPATCH:
        return wrap(v.pdispVal, session, add_ref=True) if v.pdispVal else None
    if vt == VT_I2:
        return v.iVal
    if vt == VT_R4:
        return v.fltVal
    if vt == VT_DATE:
        return days_to_date(v.dblVal)
    if vt == VT_ERROR:
        return MISSING if v.scode == _lib.DISP_E_PARAMNOTFOUND else ErrorValue(v.scode)
    raise TypeError("zepproc: variant type %d is not supported" % vt)


def _unpack_ref(base: int, address: Optional[int], session: Session) -> Any:
    if not address:
        return None
    if base == VT_VARIANT:
        return unpack(Variant.from_address(address), session)
    if base == VT_BOOL:
        return c_int16.from_address(address).value != 0
    if base == VT_I4 or base == VT_ERROR:
        return c_int32.from_address(address).value
    if base == VT_I2:
        return c_int16.from_address(address).value
    if base == VT_R4:
        return c_float.from_address(address).value
    if base == VT_R8:
        return c_double.from_address(address).value
    if base == VT_DATE:
        return days_to_date(c_double.from_address(address).value)
    if base == VT_BSTR:
        return _lib.text_of(c_void_p.from_address(address).value)
    if base == VT_DISPATCH:
        p = c_void_p.from_address(address).value
        return wrap(p, session, add_ref=True) if p else None
    raise TypeError("zepproc: by-reference variant type %d is not supported" % base)


def store_ref(v: Variant, value: Any) -> None:
    """Writes `value` through the by-reference variant `v`, in its type."""
    base, address = v.vt & ~VT_BYREF, v.byref
    if not address:
        raise ValueError("zepproc: a by-reference argument without storage")
    if base == VT_VARIANT:
        fresh = Variant()
        pack(value, fresh)
        target = Variant.from_address(address)
        lib.zep_variant_clear(target)
        ctypes.memmove(address, ctypes.addressof(fresh), ctypes.sizeof(Variant))
    elif base == VT_BOOL:
        c_int16.from_address(address).value = -1 if value else 0
    elif base in (VT_I4, VT_I2):
        if not isinstance(value, int) or isinstance(value, bool):
            raise TypeError("zepproc: this argument takes an int")
        (c_int32 if base == VT_I4 else c_int16).from_address(address).value = value
    elif base in (VT_R4, VT_R8):
        if not isinstance(value, (int, float)) or isinstance(value, bool):
            raise TypeError("zepproc: this argument takes a float")
        (c_double if base == VT_R8 else c_float).from_address(address).value = value
    elif base == VT_DATE:
        if not isinstance(value, datetime.date):
            raise TypeError("zepproc: this argument takes a datetime")
        c_double.from_address(address).value = date_to_days(value)
    elif base == VT_BSTR:
        if not isinstance(value, str):
            raise TypeError("zepproc: this argument takes a str")
        slot = c_void_p.from_address(address)
        fresh_text = _lib.new_text(value)
        lib.zep_string_free(slot.value)
        slot.value = fresh_text
    elif base == VT_DISPATCH:
        if value is not None and not isinstance(value, Dispatch):
            raise TypeError("zepproc: this argument takes a zepproc object or None")
        slot = c_void_p.from_address(address)
        fresh_obj = None
        if value is not None:
            fresh_obj = value._require()
            value._fns[0](fresh_obj)
        old = slot.value
        slot.value = fresh_obj
        if old:
            functions(old)[1](old)
    else:
        raise TypeError("zepproc: by-reference variant type %d is not supported" % base)


# ---- objects -------------------------------------------------------------------------

_KIND_GET, _KIND_METHOD, _KIND_INDEXED = 1, 2, 3


def _member_name(name: str) -> str:
    return name.replace("_", "")


class Dispatch:
    """A counted reference to an automation object, reached late-bound.

    Attributes are the object's members, by name without regard to case, in
    either spelling (`obj.RecordCount` or `obj.record_count`): a property
    reads at once, a method (or a property with parameters) comes back as a
    callable. Setting an attribute writes a property. Iterating walks the
    object's enumeration (`NewEnum`) or, for a recordset, its rows. `obj[key]`
    reads the default member with that argument; `obj(...)` calls it.
    """

    __slots__ = ("_ptr", "_fns", "_session", "_members", "_events", "__weakref__")

    def __init__(self, address: int, session: Session) -> None:
        """Adopts one counted reference to `address` (the caller's)."""
        self._ptr = address
        self._fns = functions(address)
        self._session = session
        self._members: Dict[str, Tuple[int, int]] = {}
        self._events: Any = None
        session.objects.add(self)

    # -- lifetime --

    def close(self) -> None:
        """Releases this reference now (on the object's own thread)."""
        if self._ptr:
            self._session.check_thread("close")
            self._release()

    def _release(self) -> None:
        if self._events is not None:
            events, self._events = self._events, None
            events.disconnect(self._ptr)
        address, self._ptr = self._ptr, 0
        if address:
            self._fns[1](address)

    def __del__(self) -> None:
        try:
            if not self._ptr:
                return
            if self._session.on_own_thread():
                self._release()
            else:
                address, self._ptr = self._ptr, 0
                defer_release(self._session.thread, address, self._fns[1])
        except Exception:  # noqa: BLE001 - nothing may escape a finaliser
            pass

    def __enter__(self: "D") -> "D":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        """True once this reference was released."""
        return not self._ptr

    def _require(self) -> int:
        if not self._ptr:
            raise ValueError("zepproc: the object was closed")
        return self._ptr

    # -- calls --

    def _dispid(self, name: str) -> int:
        address = self._require()
        dispid = c_int32()
        hr = self._fns[2](address, name.encode("utf-8"), byref(dispid))
        if hr == _lib.DISP_E_UNKNOWNNAME and "_" in name.strip("_"):
            hr = self._fns[2](address, _member_name(name).encode("utf-8"), byref(dispid))
        if hr < 0:
            raise errors.from_result(hr, "member %r" % name)
        return dispid.value

    def _invoke(self, dispid: int, flags: int, args: Sequence[Any], what: str) -> Any:
        """Calls member `dispid`; returns the converted result. Arguments are
        checked before anything is allocated or called."""
        address = self._require()
        if has_pending():
            drain_pending()
        for a in args:
            check_packable(a)
        n = len(args)
        array = (Variant * n)() if n else None
        holders: List[Tuple[ByRef[Any], Variant]] = []
        result = Variant()
        excepinfo = ExcepInfo()
        try:
            for i, a in enumerate(args):
                if isinstance(a, ByRef):
                    holder = Variant()
                    pack(a.value, holder)
                    holders.append((a, holder))
                    array[i].vt = VT_BYREF | VT_VARIANT  # type: ignore[index]
                    array[i].byref = ctypes.addressof(holder)  # type: ignore[index]
                else:
                    pack(a, array[i])  # type: ignore[index]
            hr = self._fns[3](address, dispid, flags, array, n, byref(result), byref(excepinfo))
            for box, holder in holders:
                box.value = unpack(holder, self._session)
        finally:
            for _, holder in holders:
                lib.zep_variant_clear(holder)
            for i in range(n):
                if not array[i].vt & VT_BYREF:  # type: ignore[index]
                    lib.zep_variant_clear(byref(array[i]))  # type: ignore[index]
        interrupt = self._session.interrupt
        if interrupt is not None:
            self._session.interrupt = None
            lib.zep_variant_clear(result)
            lib.zep_excepinfo_clear(excepinfo)
            raise interrupt
        if hr < 0:
            raise errors.from_result(hr, what, excepinfo)
        try:
            return unpack(result, self._session)
        finally:
            lib.zep_variant_clear(result)

    def _get(self, name: str, *args: Any) -> Any:
        return self._invoke(self._dispid(name), DISPATCH_PROPERTYGET, args, name)

    def _call(self, name: str, *args: Any) -> Any:
        return self._invoke(self._dispid(name), DISPATCH_METHOD, args, name)

    def _put(self, name: str, value: Any) -> None:
        flags = DISPATCH_PROPERTYPUTREF if isinstance(value, Dispatch) or value is NOTHING \
            else DISPATCH_PROPERTYPUT
        self._invoke(self._dispid(name), flags, (value,), name)

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_"):
            raise AttributeError(name)
        known = self._members.get(name)
        if known is None:
            dispid = self._dispid(name)
            try:
                value = self._invoke(dispid, DISPATCH_PROPERTYGET, (), name)
                self._members[name] = (dispid, _KIND_GET)
                return value
            except errors.Error as e:
                if e.number == errors.MEMBER_NOT_FOUND:
                    known = (dispid, _KIND_METHOD)
                elif e.number == errors.BAD_PARAM_COUNT:
                    known = (dispid, _KIND_INDEXED)
                else:
                    raise
            self._members[name] = known
        dispid, kind = known
        if kind == _KIND_GET:
            return self._invoke(dispid, DISPATCH_PROPERTYGET, (), name)
        flags = DISPATCH_METHOD if kind == _KIND_METHOD \
            else DISPATCH_METHOD | DISPATCH_PROPERTYGET
        return _Bound(self, dispid, flags, name)

    def __setattr__(self, name: str, value: Any) -> None:
        if name.startswith("_") or hasattr(type(self), name):
            object.__setattr__(self, name, value)
        else:
            self._put(name, value)

    def __call__(self, *args: Any) -> Any:
        return self._invoke(0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, "default member")

    def __getitem__(self, key: Any) -> Any:
        return self._invoke(0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, (key,), "default member")

    # -- enumeration --

    def _enumerator(self) -> Optional["Dispatch"]:
        """The object's enumerator (NewEnum by its standard id, else by name),
        or None when it has none."""
        for how in (-4, "NewEnum"):
            try:
                dispid = how if isinstance(how, int) else self._dispid(str(how))
                e = self._invoke(dispid, DISPATCH_PROPERTYGET, (), "NewEnum")
            except errors.UnknownMemberError:
                continue
            if isinstance(e, Dispatch):
                return e
        return None

    def _elements(self, make: Callable[[Any], Any] = lambda x: x) -> Iterator[Any]:
        enumerator = self._enumerator()
        if enumerator is None:
            raise TypeError("zepproc: this object has no enumeration")
        try:
            while True:
                item = enumerator._invoke_next()
                if item is _END:
                    return
                yield make(item)
        finally:
            enumerator.close()

    def _invoke_next(self) -> Any:
        address = self._require()
        result = Variant()
        excepinfo = ExcepInfo()
        hr = self._fns[3](address, 1, DISPATCH_METHOD, None, 0, byref(result), byref(excepinfo))
        if hr < 0:
            raise errors.from_result(hr, "Next", excepinfo)
        try:
            return _END if hr == _lib.S_FALSE else unpack(result, self._session)
        finally:
            lib.zep_variant_clear(result)

    def __iter__(self) -> Iterator[Any]:
        try:
            self._dispid("EOF")
            is_recordset = True
        except errors.UnknownMemberError:
            is_recordset = False
        return rows(self) if is_recordset else self._elements()

    # -- identity --

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Dispatch) and other._ptr == self._ptr and bool(self._ptr)

    def __hash__(self) -> int:
        return hash(self._ptr)

    def __bool__(self) -> bool:
        return True

    def __repr__(self) -> str:
        state = "closed" if not self._ptr else "0x%x" % self._ptr
        return "<zepproc.%s %s>" % (type(self).__name__, state)


if TYPE_CHECKING:
    D = TypeVar("D", bound=Dispatch)
_END = object()


class _Bound:
    """A method (or a property with parameters) of one object, ready to call."""

    __slots__ = ("_obj", "_dispid", "_flags", "_name")

    def __init__(self, obj: Dispatch, dispid: int, flags: int, name: str) -> None:
        self._obj, self._dispid, self._flags, self._name = obj, dispid, flags, name

    def __call__(self, *args: Any) -> Any:
        return self._obj._invoke(self._dispid, self._flags, args, self._name)

    def __repr__(self) -> str:
        return "<zepproc member %s of %r>" % (self._name, self._obj)


def wrap(address: int, session: Session, add_ref: bool, cls: type = Dispatch) -> Any:
    if add_ref:
        functions(address)[0](address)
    return cls(address, session)


def create_object(progid: str, session: Optional[Session] = None, cls: type = Dispatch) -> Any:
    """A new object of the class registered as `progid` ("ZEPPROC.Task", a
    plugin's identifier), in a session of its own unless one is given."""
    if not isinstance(progid, str):
        raise TypeError("zepproc: progid must be a str, not %s" % type(progid).__name__)
    out = c_void_p()
    hr = lib.zep_create_object(progid.encode("utf-8"), byref(out))
    if hr < 0:
        raise errors.make_error(hr, ["zepproc.create_object"],
                                "cannot create %r: %s" % (progid, errors.describe(hr)))
    return cls(out.value, session or Session())


def can_unload_now() -> bool:
    """True when no object of the library is alive (DllCanUnloadNow)."""
    drain_pending()
    return bool(lib.DllCanUnloadNow() == 0)


__all__ = ["ByRef", "Dispatch", "ErrorValue", "MISSING", "NOTHING", "NULL",
           "Session", "can_unload_now", "create_object"]
