"""The extension daveda._zal: the library's records. The daveda package builds on it."""

from typing import Any, List, Optional

import numpy as np
import numpy.typing as npt

from ._axis import Axis
from ._records import ChunkStart, ColumnSpec, Rounding, State

library_version: str

class Core:
    """One data set, owned; numpy columns keep it alive."""

    @property
    def points(self) -> int: ...
    @property
    def dimensions(self) -> int: ...
    @property
    def version(self) -> float: ...
    def axis(self, index: int) -> Axis:
        """The axis, every field from the record: extent and cell radius too."""
    def column(self, index: int) -> npt.NDArray[Any]:
        """The column sharing the record's memory: float32 on Real axes, int32 otherwise."""
    def centres(self, index: int) -> npt.NDArray[np.float32]:
        """The values as floats, bin centres (ZALBinCentre) on binned axes (GIL released)."""
    def axis_index(self, label: str) -> int:
        """The first axis with this label in any letter case (ZALGetAxis), or -1."""
    def layout(self) -> Core:
        """The axes alone: no points, no context."""
    def copy(self) -> Core:
        """An independent copy: axes, columns (GIL released) and context (ZALCopyContext)."""
    def compare_axes(self, other: Core) -> Optional[tuple[int, str]]:
        """Where the axes first differ (ZALCompareAxes after their number): None, or (axis index, "count",
        "label", "class", "type", "modifiers", "origin" or "step")."""
    def context_value(self, name: str) -> Optional[str]:
        """The value of the first variable of this name in any letter case (ZALSameName), or None, found
        without walking the list."""
    def flatten(self) -> npt.NDArray[np.float32]:
        """(N, D) points as ZALFlattenPoint gives them (GIL released)."""
    def context_items(self) -> list[tuple[str, str]]: ...
    def set_context(self, name: str, value: str) -> None:
        """Replaces the first variable of this name or adds one; refuses names that would not read back."""
    def delete_context(self, name: str) -> bool:
        """Removes every variable of this name; False when there was none."""
    def write_path(self, path: bytes, shown: str, message: bytes, threads: int) -> None:
        """Writes to a path, gzip-compressed when the name ends in ".gz", replacing the file only
        once all was written (GIL released)."""
    def write_file(self, file: Any, message: bytes, threads: int) -> None:
        """Writes through file.write (GIL released between its calls)."""
    def set_column(self, index: int, values: npt.ArrayLike, accept_hint: str, scale_hint: str) -> None:
        """Replaces the column's values (float32 or float64 on a Real axis, int32 otherwise, one per
        point) when every one is taken: Real values judged by ZALRealFate as build judges them,
        rounding refused (the hints as in build), then the axis checked as ZALCheck checks it;
        ZALError otherwise, and the column is left as it was (GIL released while judged)."""
    def get_state(self) -> State:
        """The record's fields and columns exactly, for pickling (version 1)."""

class ChunkSource:
    """A data set read in chunks from a path, gzip or not; each chunk read without the GIL.
    Opening the path and reading the header fail as read_path does."""
    def __init__(self, path: bytes, max_points: int, threads: int, start: Optional[ChunkStart] = None,
                 limit: int = -1) -> None:
        """From the data's start, or from start (as starts() gave it; a refused start raises
        ZALError), at most limit points (-1: to the end of the data)."""
    def starts(self, points_apart: int, bytes_apart: int) -> List[ChunkStart]:
        """The lines where points start, at least points_apart points and bytes_apart bytes apart
        (ZALIndexChunks); ZALError for a file that cannot seek (compressed); ValueError once
        the last chunk was read."""
    @property
    def header(self) -> Core:
        """The axes and context as a data set of no points (a copy)."""
    @property
    def declared(self) -> int:
        """The count of points the file declares."""
    @property
    def trailing(self) -> bool:
        """Whether bytes after compressed data were ignored (known after the last chunk)."""
    def next(self) -> Optional[Core]:
        """The next chunk of at most max_points points, or None after the last; raises ZALError
        as read_path would, and again at every later call."""

class ChunkSink:
    """A data set written in chunks to a path (gzip by a ".gz" name); the file is replaced only
    by a clean close(). A failure gives the writer up. With first (0 or more), a part of one:
    the data lines alone of its points from first on (ZALWritePart), never compressed."""
    def __init__(self, path: bytes, header: Core, points: int, message: bytes, threads: int,
                 first: int = -1) -> None: ...
    @property
    def open(self) -> bool:
        """Whether the writer takes more."""
    def write(self, chunk: Core) -> None:
        """Writes the chunk's points; ZALError for a refused chunk, OSError for a failed write."""
    def join(self, path: bytes, points: int) -> None:
        """Copies the part file at path in as the next points (ZALJoinPart); ZALError, OSError."""
    def close(self) -> None:
        """Writes the end and replaces the file."""
    def abandon(self) -> None:
        """Gives up, leaving what stood at the path."""

def read_path(path: bytes, shown: Optional[str], threads: int) -> tuple[Core, bool]:
    """Reads a file, inflated when it holds gzip and checked to the end of its data (GIL
    released): the data set, and whether bytes after the compressed data were ignored. OSError
    when it cannot be opened, ZALError when refused (damaged gzip data too).
    threads: the library's thread setting for this read (ZALSetThreads), -1 for the thread's own."""

def read_buffer(data: Any, shown: Optional[str], threads: int) -> tuple[Core, bool]:
    """Reads a buffer: bytes, bytearray, memoryview, as read_path reads a file (GIL released)."""

def threads() -> int:
    """The calling thread's setting for the library's threads (0: automatic)."""

def build(columns: list[ColumnSpec], context: list[tuple[str, str]], round: bool, accept_hint: str,
          scale_hint: str) -> tuple[Core, list[Rounding]]:
    """A certified data set from column descriptions and (name, value) context pairs, by
    zal::DataSet::build: Real values (float32, else float64) judged by ZALRealFate, rounding accepted
    when round is true, refusals giving the hints. Also a Rounding for each column rounded."""

def from_state(state: Any) -> Core:
    """The data set of a get_state() state, or of the plain tuples a pickle holds it as;
    ValueError saying what is wrong for a damaged one."""
def check_name(name: str) -> Optional[str]:
    """Why a name would not read back as itself, or None."""
def format_real(value: float) -> str:
    """A Real value as the writer writes it ("%.4f")."""
def format_exact(value: float) -> str:
    """The float32 nearest value as the shortest text that reads back as it (ZALFormatExact): the
    writer's four decimals where those do ("7.3672"), else the fewest digits; "nan", "inf"."""
def type_id(name: str) -> int:
    """The id of a type name in any letter case (ZALAxisType), 0 for none."""
def modifier_label(periodic: bool, uniform: bool) -> str:
    """The modifiers as the format writes them (ZALAxisTypeModifierLabel): "(Periodic,Uniform)", ... or ""."""
def type_label(id: int) -> Optional[str]:
    """The format's name of a type id (ZALAxisTypeLabel), or None."""
def same_name(a: str, b: str) -> bool:
    """Whether the library takes the two for one name (ZALSameName)."""
def escape_controls(text: str) -> str:
    """Control characters written as messages show them (ZALEscapeControls)."""
def real_refusal(fate: int, text: str, held: float, accept_hint: str, scale_hint: str) -> str:
    """Why a value (as text) cannot be held as given on a Real axis, as every layer words it."""
def bin_centres(ids: npt.ArrayLike, zero: float, step: float) -> npt.NDArray[np.float32]:
    """The centres of bins of this origin and step (ZALBinCentre)."""
REAL_ROUNDED: int
REAL_ZEROED: int
REAL_TOO_LARGE: int
