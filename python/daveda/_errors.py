"""The error raised for what the library refuses, and the warning for what it lets pass."""

from __future__ import annotations

from typing import Literal, Optional

ErrorKind = Literal["syntax", "limit", "geometry", "value", "memory", "stream", "record"]

KINDS: tuple[ErrorKind, ...] = ("syntax", "limit", "geometry", "value", "memory", "stream", "record")


class ZALError(ValueError):
    """A file or a data set that the library refuses.

    Attributes:
        message: the library's message, e.g. ``"ZAL error: invalid bounding box data in line 7."``.
        kind: what went wrong: ``"syntax"`` (an unexpected token or end of input, an unknown type
            or modifier), ``"limit"`` (a name or token that is too long), ``"geometry"`` (an invalid
            range, bounding box, step size or bin origin), ``"value"`` (a value outside its box or
            one the format cannot hold, a count out of bounds), ``"memory"`` (a failed allocation),
            ``"stream"`` (a failed read or write), ``"record"`` (a data set the writer refuses).
        line: the input line the message names, or None.
        path: the file the message is about, or None; ``str(error)`` begins with it.
    """

    message: str
    kind: ErrorKind
    line: Optional[int]
    path: Optional[str]

    def __init__(self, message: str, kind: ErrorKind = "record", line: Optional[int] = None,
                 path: Optional[str] = None) -> None:
        super().__init__(message, kind, line, path)
        self.message = message
        self.kind = kind
        self.line = line
        self.path = path

    def __str__(self) -> str:
        return self.message if self.path is None else f"{self.path}: {self.message}"


class ZALWarning(UserWarning):
    """Something the library let pass while reading, such as bytes after gzip-compressed data that
    begin no member (zero padding, say), which are ignored as common decompressors ignore them."""
