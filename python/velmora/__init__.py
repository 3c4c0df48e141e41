"""velmora: an embedded graph database for Python with a C++ core.

Open a database in memory with ``VelmoraDB()``, store nodes (labels and
properties) and directed typed edges, and query them with GQL.
"""

from velmora import _velmora
from velmora._velmora import *  # noqa: F401,F403
from velmora._velmora import __version__

__all__ = [name for name in dir(_velmora) if not name.startswith("_")] + ["__version__"]

# The classes live in the private extension module; present them as velmora's.
for _name in __all__:
    _value = getattr(_velmora, _name)
    if isinstance(_value, type):
        _value.__module__ = "velmora"
del _name, _value
