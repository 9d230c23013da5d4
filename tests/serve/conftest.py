"""Fixtures of the server's suites: a simulator and a server in front of it,
fresh for each test, inside the private network namespace the suite runs in."""

from __future__ import annotations

from pathlib import Path
from typing import Iterator

import pytest

from served import Api, Server, Simulator


@pytest.fixture
def simulator(tmp_path: Path) -> Iterator[Simulator]:
    sim = Simulator(tmp_path, chunk_latency_ms=2)
    yield sim
    sim.stop()


@pytest.fixture
def server(simulator: Simulator) -> Iterator[Server]:
    serving = Server(simulator.addresses)
    yield serving
    assert serving.stop() == 0


@pytest.fixture
def api(server: Server) -> Api:
    """An Api once the watcher has seen both devices."""
    client = Api(server)
    client.until_listed(2)
    return client
