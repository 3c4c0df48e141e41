"""A writer killed at random moments loses nothing it acknowledged and leaves
nothing half applied (see crash_writer.py). VELMORA_CRASH_CYCLES sets the
number of kills (200 by default; the long run uses 5000)."""

import os
import pathlib
import subprocess
import sys

CYCLES = int(os.environ.get("VELMORA_CRASH_CYCLES", "200"))
SEED = int(os.environ.get("VELMORA_CRASH_SEED", "1"))


def test_killed_writers_lose_nothing_they_acknowledged(tmp_path):
    driver = pathlib.Path(__file__).with_name("crash_writer.py")
    run = subprocess.run(
        [sys.executable, str(driver), str(tmp_path / "db"), str(CYCLES), str(SEED)],
        capture_output=True,
        text=True,
        timeout=max(600, CYCLES),
    )
    assert run.returncode == 0, run.stdout + run.stderr
    assert f"{CYCLES} cycles" in run.stdout
