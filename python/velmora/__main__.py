"""``python -m velmora``: the velmora shell."""

from velmora.shell import main

raise SystemExit(main())
