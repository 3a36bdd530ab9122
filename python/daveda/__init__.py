"""daveda: point sets in a typed multi-dimensional space, and the ZAL text format.

    import daveda
    ds = daveda.read("cells.zal")           # a path, a binary file object or bytes; gzip too
    x = ds["x"]                              # a numpy column sharing the record's memory
    frame = ds.to_pandas()                   # one column per axis; axes and context in attrs
    built = daveda.DataSet.from_columns({"x": [0.5, 1.25], "n": [3, 7]}, context={"run": "7"})
    built.write("points.zal", "made in Python")
    built.write("points.zal.gz")             # a name ending in .gz: gzip-compressed
    for chunk in daveda.read("big.zal", chunksize=100_000):   # files larger than memory
        ...

``daveda.dask`` reads and writes many files at once as a Dask DataFrame.
"""

from ._axis import Axis
from ._dataset import Chunks, ChunkWriter, Context, DataSet, read
from ._records import ChunkStart
from ._errors import ZALError, ZALWarning
from ._zal import library_version as __version__

__all__ = ["Axis", "ChunkStart", "ChunkWriter", "Chunks", "Context", "DataSet", "ZALError", "ZALWarning", "read", "__version__"]
