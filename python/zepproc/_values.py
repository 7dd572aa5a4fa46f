"""Python values with no built-in counterpart among variants: the markers
MISSING, NULL and NOTHING, by-reference arguments (ByRef), error values, and
automation dates (days since 30 December 1899) as datetimes."""
from __future__ import annotations

import datetime

# Type names only: importing typing costs every host's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Generic, TypeVar
    T = TypeVar("T")

class _Marker:
    __slots__ = ("_name",)

    def __init__(self, name: str) -> None:
        self._name = name

    def __repr__(self) -> str:
        return "zepproc." + self._name

    def __bool__(self) -> bool:
        return False


#: An omitted optional argument, for leaving out one before a given one.
MISSING: Any = _Marker("MISSING")
#: The Null value (distinct from empty, which is None).
NULL: Any = _Marker("NULL")
#: A null object reference, where None would pass an empty value.
NOTHING: Any = _Marker("NOTHING")


if TYPE_CHECKING:
    class ByRef(Generic[T]):
        """An argument passed by reference: after the call `value` holds what
        the callee left there."""

        value: T

        def __init__(self, value: T = ...) -> None: ...
else:
    class ByRef:
        """An argument passed by reference: after the call `value` holds what
        the callee left there."""

        __slots__ = ("value",)

        def __init__(self, value=None):
            self.value = value

        def __repr__(self):
            return "ByRef(%r)" % (self.value,)

        def __class_getitem__(cls, item):  # ByRef[int] in annotations read at run time
            return cls


class ErrorValue(int):
    """A variant of the error type (an error number held as a value)."""

    def __repr__(self) -> str:
        return "ErrorValue(0x%08X)" % (self & 0xFFFFFFFF)


_EPOCH = datetime.datetime(1899, 12, 30)
_DAY_MS = 86_400_000


def date_to_days(value: datetime.date) -> float:
    """An automation date (days since 30 December 1899, the fraction the time
    of day; before the epoch the fraction still counts forward)."""
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            value = value.astimezone().replace(tzinfo=None)
        day = datetime.datetime(value.year, value.month, value.day)
        ms = (value - day) // datetime.timedelta(milliseconds=1)
    else:
        day = datetime.datetime(value.year, value.month, value.day)
        ms = 0
    days = (day - _EPOCH).days
    fraction = ms / _DAY_MS
    return days - fraction if days < 0 else days + fraction


def days_to_date(days: float) -> datetime.datetime:
    """The datetime of an automation date, to the millisecond."""
    whole = int(days)  # towards zero: the fraction is the time of day either way
    ms = round(abs(days - whole) * _DAY_MS)
    return _EPOCH + datetime.timedelta(days=whole, milliseconds=ms)
