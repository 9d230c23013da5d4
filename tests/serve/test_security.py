"""Who may talk to the server and how much: the Host check against DNS
rebinding, the Origin check for changes, the token for all but the page's
files, the limits on bodies, and hostile clients that send slowly or too
much, which must not hold the server. Every hostile loop is bounded in count and time."""

from __future__ import annotations

import os
import socket
import subprocess
import threading
import time
from collections.abc import Iterator
from pathlib import Path

import pytest

from served import SERIALS, Api, Server, Simulator

FIRST = SERIALS[0]
NICKNAME = f"/api/v1/devices/{FIRST}/nickname"


def hosts(port: int) -> list[tuple[str | None, int]]:
    return [
        (f"127.0.0.1:{port}", 200),
        (f"localhost:{port}", 200),
        (f"LocalHost:{port}", 200),
        (f"[::1]:{port}", 200),
        ("127.0.0.1", 200),
        (f"evil.example:{port}", 403),
        ("evil.example", 403),
        (f"127.0.0.1.evil.example:{port}", 403),
        (f"localhost:{port + 1}", 403),
        (f"[::1:{port}", 403),
        (f"127.0.0.1:{port}:{port}", 403),
        (None, 403),
    ]


def test_host_must_name_the_server(api: Api, server: Server) -> None:
    for host, status in hosts(server.port):
        for method, path, body in (("GET", "/api/v1/devices", None), ("GET", "/", None),
                                   ("PUT", NICKNAME, {"nickname": "x"})):
            answer = api.request(method, path, body, {"Host": host})
            assert answer.status == status, (host, method, path)
            if status == 403:
                assert answer.document["error"]["kind"] == "Forbidden"


def test_changes_need_a_same_origin(api: Api, server: Server) -> None:
    cases = [
        (None, 200),
        (f"http://127.0.0.1:{server.port}", 200),
        (f"http://localhost:{server.port}", 200),
        ("http://evil.example", 403),
        (f"http://evil.example:{server.port}", 403),
        (f"https://127.0.0.1:{server.port}", 403),
        (f"http://127.0.0.1:{server.port}/path", 403),
        (f"http://user@127.0.0.1:{server.port}", 403),
        ("null", 403),
    ]
    for origin, status in cases:
        for method, path, body in (("PUT", NICKNAME, {"nickname": "y"}),
                                   ("POST", f"/api/v1/devices/{FIRST}/identify", None)):
            assert api.request(method, path, body, {"Origin": origin}).status == status, (origin, path)
    # Reading is no change: a page of another origin cannot read the answer anyway.
    assert api.get("/api/v1/devices", headers={"Origin": "http://evil.example"}).status == 200


TOKEN = "0123456789abcdef0123"


@pytest.fixture
def guarded(simulator: Simulator, tmp_path: Path) -> Iterator[Server]:
    """A server given a token file: the token it asks for."""
    (tmp_path / "token").write_text(TOKEN + "\n")
    server = Server(simulator.addresses, "--token-file", str(tmp_path / "token"))
    Api(server).until_listed(2, {"Authorization": f"Bearer {TOKEN}"})
    yield server
    assert server.stop() == 0


def test_a_token_file_guards_every_change(guarded: Server) -> None:
    api = Api(guarded)
    cases = [
        (None, 401),
        ("Bearer wrong", 401),
        (f"Bearer {TOKEN}x", 401),
        (f"Bearer {TOKEN[:-1]}", 401),
        (f"Basic {TOKEN}", 401),
        (f"Bearer {TOKEN}", None),  # passes the guard: the device decides
    ]
    for authorization, status in cases:
        answer = api.request("POST", f"/api/v1/devices/{FIRST}/identify", headers={"Authorization": authorization})
        if status is None:
            assert answer.status != 401, answer.document
        else:
            assert (answer.status, answer.document["error"]["kind"]) == (status, "Unauthorized")


def head_status(server: Server, target: str, headers: dict[str, str]) -> int:
    """The status of a GET, read from the answer's head alone: the event
    stream's answer has no end."""
    lines = [f"GET {target} HTTP/1.1", f"Host: {server.host}", "Connection: close"]
    lines += [f"{name}: {value}" for name, value in headers.items()]
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as connection:
        connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        deadline = time.monotonic() + 5
        while b"\r\n" not in head and time.monotonic() < deadline:
            chunk = connection.recv(4096)
            if not chunk:
                break
            head += chunk
    return int(head.split(b" ", 2)[1])


def test_a_token_file_guards_every_read_but_the_page(guarded: Server) -> None:
    bearer = {"Authorization": f"Bearer {TOKEN}"}
    wrong = {"Authorization": f"Bearer {TOKEN[:-1]}x"}
    reads = ["/api/v1/devices", f"/api/v1/devices/{FIRST}/status", "/api/v1/events", "/metrics"]
    cases = [(path, {}, 401) for path in reads]
    cases += [(path, wrong, 401) for path in reads]
    cases += [(path, bearer, 200) for path in reads]
    cases += [
        (f"/api/v1/events?access_token={TOKEN}", {}, 200),
        (f"/api/v1/events?access_token={TOKEN[:-1]}x", {}, 401),
        (f"/api/v1/events?access_token={TOKEN}x", {}, 401),
        ("/api/v1/events?access_token=", {}, 401),
        (f"/api/v1/events?access_token={TOKEN[:-1]}x", bearer, 200),
        # Only the event stream takes the token in its address.
        (f"/api/v1/devices?access_token={TOKEN}", {}, 401),
        (f"/metrics?access_token={TOKEN}", {}, 401),
        # A path no route serves is no page file either.
        ("/api/v1/unknown", {}, 401),
        ("/api/v1/unknown", bearer, 404),
        ("/", {}, 200),
        ("/app.js", {}, 200),
        ("/style.css", {}, 200),
        ("/app.js", wrong, 200),
    ]
    for target, headers, status in cases:
        assert head_status(guarded, target, headers) == status, (target, headers)
    # The answers themselves are the documented ones.
    api = Api(guarded)
    refused = api.get("/api/v1/devices")
    assert (refused.status, refused.document["error"]["kind"]) == (401, "Unauthorized")
    assert api.get("/metrics", headers=bearer).status == 200


def test_short_token_file_is_refused(simulator: Simulator, tmp_path: Path) -> None:
    (tmp_path / "token").write_text("short\n")
    with pytest.raises(RuntimeError):
        Server(simulator.addresses, "--token-file", str(tmp_path / "token"))


def raw(server: Server, request: bytes, seconds: float = 10) -> bytes:
    """The whole answer to a request sent as it is, up to the server's close."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=seconds) as connection:
        connection.sendall(request)
        answer = b""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            chunk = connection.recv(65536)
            if not chunk:
                return answer
            answer += chunk
        raise AssertionError(f"the server kept the connection open: {answer[:200]!r}")


def test_bodies_beyond_their_limit_are_refused_unread(api: Api, server: Server) -> None:
    host = server.host.encode()
    # Only the head is sent: the answer comes without the body and the
    # connection is closed.
    cases = [
        (b"PUT " + NICKNAME.encode() + b" HTTP/1.1\r\nHost: " + host + b"\r\nContent-Length: 65537\r\n\r\n", b" 413 "),
        (b"POST /api/v1/firmware-updates?devices=1 HTTP/1.1\r\nHost: " + host +
         b"\r\nContent-Type: application/octet-stream\r\nContent-Length: 267911169\r\n\r\n", b" 413 "),
        (b"PUT " + NICKNAME.encode() + b" HTTP/1.1\r\nHost: " + host +
         b"\r\nTransfer-Encoding: chunked\r\n\r\n", b" 411 "),
        (b"PUT " + NICKNAME.encode() + b" HTTP/1.1\r\nHost: " + host + b"\r\nContent-Length: 12x\r\n\r\n", b" 400 "),
        (b"GET /api/v1/devices HTTP/1.1\r\nHost: " + host + b"\r\nX-Big: " + b"a" * 9000 + b"\r\n\r\n", b" 400 "),
        (b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: " + host + b"\r\n\r\n", b" 414 "),
    ]
    for request, status in cases:
        # Well within the 5 s an idle connection is kept.
        answer = raw(server, request, seconds=2)
        assert answer.split(b"\r\n")[0].find(status) > 0, (request[:60], answer[:200])
    assert api.get("/api/v1/devices").status == 200


def test_slow_clients_cannot_hold_the_server(api: Api, server: Server) -> None:
    """More slow-loris clients than the server has threads, each sending a
    byte of its head every half second: the server cuts each off within its
    10 s for a head, and a plain request made meanwhile is answered."""
    clients = 40
    closed_after: list[float] = []
    lock = threading.Lock()
    started = time.monotonic()

    def slow() -> None:
        request = b"GET /api/v1/devices HTTP/1.1\r\nHost: " + server.host.encode() + b"\r\nX-Slow: " + b"a" * 100
        with socket.create_connection(("127.0.0.1", server.port), timeout=30) as connection:
            for byte in request:  # bounded: 150 bytes at 0.5 s each at most
                try:
                    connection.sendall(bytes([byte]))
                    connection.settimeout(0.5)
                    if connection.recv(4096) == b"":
                        break
                except socket.timeout:
                    continue
                except OSError:
                    break
                else:
                    break
        with lock:
            closed_after.append(time.monotonic() - started)

    threads = [threading.Thread(target=slow) for _ in range(clients)]
    for thread in threads:
        thread.start()
    time.sleep(1)
    asked = time.monotonic()
    answer = api.get("/api/v1/devices", timeout=20)
    answered_after = time.monotonic() - asked
    for thread in threads:
        thread.join(30)
    assert answer.status == 200
    assert answered_after < 15, answered_after
    assert len(closed_after) == clients
    assert max(closed_after) < 15, sorted(closed_after)


def test_a_second_server_cannot_share_the_port(server: Server) -> None:
    """Else the two would split the connections between them."""
    second = subprocess.run([os.environ["OV_CLIENT"], "serve", "--listen", server.host], capture_output=True,
                            timeout=10)
    assert second.returncode == 1
    assert f"Cannot listen on {server.host}".encode() in second.stderr
