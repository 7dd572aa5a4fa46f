"""Errors of zepproc as Python exceptions.

Every failure that comes back through the C interface becomes a `zepproc.Error`
(or one of its subclasses) with the automation error's fields: `number` (the
signed 32-bit error number, as zepproc's documentation lists it), `source` (the
lines of its source text, innermost first), `description`, `help_file` and
`help_context`.
"""
from __future__ import annotations

# Type names only: importing typing costs every host's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Dict, List, Optional, Sequence, Type

from . import _lib

# zepproc's own error numbers (docs/errors.md).
ERR_EXTERNAL_TABLE = _lib.hresult(0x80040001)
ERR_TASK = _lib.hresult(0x80040002)
ERR_COMPACT = _lib.hresult(0x80040003)
ERR_NO_INI = _lib.hresult(0x80040004)
# Failures of the calling convention itself.
WRONG_THREAD = _lib.RPC_E_WRONG_THREAD
CLASS_NOT_REGISTERED = _lib.REGDB_E_CLASSNOTREG
MEMBER_NOT_FOUND = _lib.DISP_E_MEMBERNOTFOUND
UNKNOWN_NAME = _lib.DISP_E_UNKNOWNNAME
TYPE_MISMATCH = _lib.DISP_E_TYPEMISMATCH
BAD_PARAM_COUNT = _lib.DISP_E_BADPARAMCOUNT


class Error(Exception):
    """An automation error that reached Python."""

    def __init__(self, number: int, source: Sequence[str] = (), description: str = "",
                 help_file: str = "", help_context: int = 0) -> None:
        self.number: int = number
        self.source: List[str] = list(source)
        self.description: str = description
        self.help_file: str = help_file
        self.help_context: int = help_context
        super().__init__(number, self.source, description)

    def __str__(self) -> str:
        where = " / ".join(self.source)
        text = "%s (%d, 0x%08X)" % (self.description or "zepproc error", self.number,
                                    self.number & 0xFFFFFFFF)
        return "%s [%s]" % (text, where) if where else text


class TaskError(Error):
    """A task failed (zepProcessErrTask)."""


class ExternalTableError(Error):
    """A linked table could not be re-pointed (zepProcessErrExternalTable)."""


class CompactError(Error):
    """A database could not be compacted (zepProcessErrCompact)."""


class NoDefinitionFileError(Error):
    """The definition file does not exist (ZEPProcessErrNoINI)."""


class WrongThreadError(Error):
    """A call from a thread other than the one that created the object."""


class ClassNotRegisteredError(Error):
    """No class is registered under the programmatic identifier."""


class UnknownMemberError(Error, AttributeError):
    """The object has no member of that name, or none that answers that call."""


class ArgumentError(Error, TypeError):
    """The object refused the arguments: their number or their types."""


_BY_NUMBER: Dict[int, Type[Error]] = {
    ERR_TASK: TaskError,
    ERR_EXTERNAL_TABLE: ExternalTableError,
    ERR_COMPACT: CompactError,
    ERR_NO_INI: NoDefinitionFileError,
    WRONG_THREAD: WrongThreadError,
    CLASS_NOT_REGISTERED: ClassNotRegisteredError,
    MEMBER_NOT_FOUND: UnknownMemberError,
    UNKNOWN_NAME: UnknownMemberError,
    TYPE_MISMATCH: ArgumentError,
    BAD_PARAM_COUNT: ArgumentError,
}

_CALL_FAILURES = {
    _lib.DISP_E_MEMBERNOTFOUND: "no member answers this kind of call",
    _lib.DISP_E_UNKNOWNNAME: "unknown member name",
    _lib.DISP_E_TYPEMISMATCH: "an argument has the wrong type",
    _lib.DISP_E_BADPARAMCOUNT: "wrong number of arguments",
    _lib.RPC_E_WRONG_THREAD: "the object belongs to another thread; call it on the thread "
                             "that created it",
    _lib.REGDB_E_CLASSNOTREG: "class not registered",
    _lib.E_NOTIMPL: "not implemented",
    _lib.E_POINTER: "a required pointer was null",
    _lib.E_FAIL: "unspecified failure",
}


def make_error(number: int, source: Sequence[str] = (), description: str = "",
               help_file: str = "", help_context: int = 0) -> Error:
    """The Error of the right class for `number`."""
    cls = _BY_NUMBER.get(number, Error)
    return cls(number, source, description, help_file, help_context)


def describe(hr: int) -> str:
    """What a failure code of the calling convention means."""
    return _CALL_FAILURES.get(hr, "failed with 0x%08X" % (hr & 0xFFFFFFFF))


def from_result(hr: int, what: str, excepinfo: Optional[_lib.ExcepInfo] = None) -> Error:
    """The Error for a failed call: the exception record when the callee filled
    one, else the meaning of the result code. `what` names the call."""
    if hr == _lib.DISP_E_EXCEPTION and excepinfo is not None:
        err = make_error(excepinfo.scode,
                         _lib.text_of(excepinfo.source).split("\r\n") if excepinfo.source
                         else [],
                         _lib.text_of(excepinfo.description), _lib.text_of(excepinfo.helpfile),
                         excepinfo.helpcontext)
        _lib.lib.zep_excepinfo_clear(excepinfo)
        return err
    return make_error(hr, ["zepproc"], "%s: %s" % (what, describe(hr)))
