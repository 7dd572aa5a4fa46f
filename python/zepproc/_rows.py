"""Recordsets as Python rows: each row a tuple that also answers by column name."""
from __future__ import annotations

# Type names only: importing typing costs every host's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, Iterator, Tuple

    from ._core import Dispatch


class Row(tuple):  # type: ignore[type-arg]
    """One row of a recordset: a tuple that also answers by column name
    (`row["total"]`, `row.total`, without regard to case)."""

    _columns: Dict[str, int] = {}
    _names: Tuple[str, ...] = ()

    def __getitem__(self, key: Any) -> Any:
        if isinstance(key, str):
            try:
                return tuple.__getitem__(self, self._columns[key.lower()])
            except KeyError:
                raise KeyError(key) from None
        return tuple.__getitem__(self, key)

    def __getattr__(self, name: str) -> Any:
        try:
            return tuple.__getitem__(self, self._columns[name.lower()])
        except KeyError:
            raise AttributeError(name) from None

    def keys(self) -> Tuple[str, ...]:
        """The column names, in order."""
        return self._names

    def asdict(self) -> Dict[str, Any]:
        return dict(zip(self._names, self))


def rows(recordset: Dispatch) -> Iterator[Row]:
    """The rows of a recordset from the current one on, as Row tuples."""
    count = recordset._get("FieldCount")
    names = tuple(recordset._get("Fields", i)._get("Name") for i in range(count))
    row_type = type("Row", (Row,), {"_columns": {n.lower(): i for i, n in enumerate(names)},
                                    "_names": names, "__slots__": ()})
    while not recordset._get("EOF"):
        values = []
        for i in range(count):
            field = recordset._get("Fields", i)
            values.append(field._get("Value"))
            field.close()
        yield row_type(values)
        recordset._call("MoveNext")


# Classes that wrap objects of a known kind; everything else is a Dispatch.
