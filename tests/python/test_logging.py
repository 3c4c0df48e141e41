import logging

from velmora import _velmora


def test_log_events_reach_logging(caplog):
    caplog.set_level(1)
    _velmora._emit_log_event("velmora_engine::database", "error", "Error closing database: disk gone")
    _velmora._emit_log_event("velmora_adapters::storage::wal::recovery", "trace", "50% done")
    records = [(r.name, r.levelno, r.getMessage()) for r in caplog.records]
    assert records == [
        ("velmora_engine::database", logging.ERROR, "Error closing database: disk gone"),
        ("velmora_adapters::storage::wal::recovery", 5, "50% done"),
    ]


def test_levels_map_to_logging_levels(caplog):
    caplog.set_level(1)
    for level in ("error", "warn", "info", "debug", "trace"):
        _velmora._emit_log_event("velmora_test", level, level)
    assert [r.levelno for r in caplog.records] == [40, 30, 20, 10, 5]


def test_logger_level_filters_events(caplog):
    caplog.set_level(logging.WARNING, logger="velmora_test")
    _velmora._emit_log_event("velmora_test", "info", "hidden")
    _velmora._emit_log_event("velmora_test", "warn", "shown")
    assert [r.getMessage() for r in caplog.records] == ["shown"]

