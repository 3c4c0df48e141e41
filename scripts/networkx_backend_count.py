"""pytest plugin: counts the tests that ran at least one call on velmora.

Loaded by scripts/test_networkx_backend.sh with VELMORA_NETWORKX_COUNT_CALLS
set, so that the backend counts its calls.
"""

import pytest

from velmora.networkx_backend import calls

_tests = []


@pytest.hookimpl(wrapper=True)
def pytest_runtest_call(item):
    before = sum(calls.values())
    try:
        return (yield)
    finally:
        if sum(calls.values()) > before:
            _tests.append(item.nodeid)


def pytest_terminal_summary(terminalreporter):
    by_function = ", ".join(f"{name} {count}" for name, count in sorted(calls.items()))
    terminalreporter.write_line(
        f"velmora: {len(_tests)} tests ran calls on velmora; {sum(calls.values())} calls ({by_function})"
    )
