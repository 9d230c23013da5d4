"""Helpers of the server's suites: the simulator with its control lines,
ov_client serve in front of it, an HTTP client whose every answer is checked
against docs/openapi.yaml, and a reader of the event stream."""

from __future__ import annotations

import http.client
import json
import os
import re
import select
import signal
import socket
import subprocess
import time
from pathlib import Path
from urllib.parse import urlsplit

import jsonschema
import yaml

ROOT = Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
START_SECONDS = 10
STOP_SECONDS = 10
SERIALS = (1234567, 1234568)


def _read_lines(process: subprocess.Popen, count: int, seconds: float) -> list[str]:
    assert process.stdout is not None
    lines: list[str] = []
    deadline = time.monotonic() + seconds
    buffered = b""
    while len(lines) < count:
        left = deadline - time.monotonic()
        ready, _, _ = select.select([process.stdout], [], [], max(left, 0))
        chunk = os.read(process.stdout.fileno(), 4096) if ready else b""
        if not chunk:
            raise RuntimeError(f"{process.args[0]} said only {lines!r} {buffered!r}")
        buffered += chunk
        *done, buffered = buffered.split(b"\n")
        lines += [line.decode() for line in done]
    return lines


def _stop(process: subprocess.Popen) -> int:
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(STOP_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise


class Simulator:
    """Two devices, 1234567 and 1234568, steered by control lines."""

    def __init__(self, folder: Path, chunk_latency_ms: int = 0) -> None:
        self.folder = folder
        self.process = subprocess.Popen(
            [os.environ["OV_DEVICE_SIM"], "--devices", "2", "--base-serial", str(SERIALS[0]), "--control",
             "--no-announce", "--chunk-latency", str(chunk_latency_ms), "--firmware-out", "fw-{serial}.bin"],
            cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addresses = [line.split()[0] for line in _read_lines(self.process, len(SERIALS), START_SECONDS)]

    def control(self, line: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        answer = _read_lines(self.process, 1, START_SECONDS)[0]
        assert answer == "ok", f"{line}: {answer}"

    def received(self, serial_number: int) -> bytes:
        return (self.folder / f"fw-{serial_number:07}.bin").read_bytes()

    def stop(self) -> None:
        _stop(self.process)


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    """ov_client serve watching the simulator's addresses."""

    def __init__(self, addresses: list[str], *options: str, interval_ms: int = 200) -> None:
        self.port = free_port()
        self.host = f"127.0.0.1:{self.port}"
        command = [os.environ["OV_CLIENT"]]
        for address in addresses:
            command += ["--address", address]
        command += ["serve", "--listen", self.host, "--interval", str(interval_ms), *options]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE)
        first = _read_lines(self.process, 1, START_SECONDS)[0]
        assert first == f"Listening on http://{self.host}/", first

    def stop(self) -> int:
        return _stop(self.process)


class OpenApi:
    """The schema of each documented answer, its references resolved."""

    def __init__(self) -> None:
        self.document = yaml.safe_load((DOCS / "openapi.yaml").read_text())
        store = {}
        for path in (DOCS / "schemas").glob("*.json"):
            store[path.as_uri()] = json.loads(path.read_text())
        self.resolver = jsonschema.RefResolver((DOCS / "openapi.yaml").as_uri(), self.document, store=store)
        self.paths = []
        for template, item in self.document["paths"].items():
            pattern = "^" + re.sub(r"\{[^}]+\}", "[^/]+", template) + "$"
            self.paths.append((re.compile(pattern), item))

    def operation(self, method: str, path: str) -> dict:
        for pattern, item in self.paths:
            if pattern.match(path):
                assert method.lower() in item, f"{method} {path} is not documented"
                return item[method.lower()]
        raise AssertionError(f"{path} is not documented")

    def validate(self, schema: dict, document: object) -> None:
        jsonschema.Draft202012Validator(schema, resolver=self.resolver).validate(document)

    def check(self, method: str, path: str, status: int, content_type: str, body: bytes) -> object:
        if not any(pattern.match(path) for pattern, _ in self.paths):
            # Anything not documented is an error with the error object.
            assert status >= 400, f"{method} {path} answered {status}"
            responses = {"default": {"$ref": "#/components/responses/Error"}}
        else:
            responses = self.operation(method, path)["responses"]
        response = responses.get(str(status), responses.get("default"))
        assert response is not None, f"{method} {path}: status {status} is not documented"
        if "$ref" in response:
            response = self.resolver.resolve(response["$ref"])[1]
        media = content_type.split(";")[0].strip()
        assert media in response["content"], f"{method} {path} {status}: {content_type} is not documented"
        if media != "application/json":
            return body.decode()
        document = json.loads(body)
        self.validate(response["content"][media]["schema"], document)
        return document


OPENAPI = OpenApi()


class Answer:
    def __init__(self, status: int, headers: http.client.HTTPMessage, document: object) -> None:
        self.status = status
        self.headers = headers
        self.document = document


class Api:
    """Requests to the server; every answer is checked against the OpenAPI
    document before a test sees it."""

    def __init__(self, server: Server) -> None:
        self.server = server

    def request(self, method: str, path: str, body: bytes | dict | None = None,
                headers: dict[str, str] | None = None, timeout: float = 15) -> Answer:
        headers = dict(headers or {})
        if isinstance(body, dict):
            body = json.dumps(body).encode()
            headers.setdefault("Content-Type", "application/json")
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=timeout)
        try:
            connection.putrequest(method, path, skip_host=True)
            headers.setdefault("Host", self.server.host)
            if body is not None:
                headers.setdefault("Content-Length", str(len(body)))
            for name, value in headers.items():
                if value is not None:  # None leaves the header out
                    connection.putheader(name, value)
            connection.endheaders(body)
            response = connection.getresponse()
            raw = response.read()
        finally:
            connection.close()
        document = OPENAPI.check(method, urlsplit(path).path, response.status,
                                 response.getheader("Content-Type", ""), raw)
        return Answer(response.status, response.headers, document)

    def get(self, path: str, **kwargs) -> Answer:
        return self.request("GET", path, **kwargs)

    def until_listed(self, count: int, headers: dict[str, str] | None = None) -> None:
        """Waits until the watcher has opened `count` devices: a server
        answers at once, before it has seen any."""
        deadline = time.monotonic() + 10
        while len(self.get("/api/v1/devices", headers=headers).document["devices"]) < count:
            assert time.monotonic() < deadline, f"the server never listed {count} devices"
            time.sleep(0.05)


class Events:
    """The event stream, each event checked against its schema."""

    def __init__(self, server: Server) -> None:
        self.socket = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        self.socket.sendall(f"GET /api/v1/events HTTP/1.1\r\nHost: {server.host}\r\n\r\n".encode())
        self.buffer = b""
        head = self._until(b"\r\n\r\n", time.monotonic() + 10)
        assert head.startswith(b"HTTP/1.1 200"), head
        assert b"text/event-stream" in head, head
        self.schemas = OPENAPI.operation("get", "/api/v1/events")["responses"]["200"]["x-events"]
        self.pending = b""

    def _until(self, mark: bytes, deadline: float) -> bytes:
        while mark not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no {mark!r} in time")
            self.socket.settimeout(left)
            chunk = self.socket.recv(65536)
            if not chunk:
                raise ConnectionError("the stream ended")
            self.buffer += chunk
        text, _, self.buffer = self.buffer.partition(mark)
        return text

    def _data(self, deadline: float) -> bytes:
        """The stream's bytes without the chunked framing."""
        size = int(self._until(b"\r\n", deadline), 16)
        data = b""
        while len(self.buffer) < size + 2:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("a chunk did not arrive in time")
            self.socket.settimeout(left)
            chunk = self.socket.recv(65536)
            if not chunk:
                raise ConnectionError("the stream ended")
            self.buffer += chunk
        data, self.buffer = self.buffer[:size], self.buffer[size + 2:]
        return data

    def next(self, seconds: float) -> tuple[str, dict]:
        deadline = time.monotonic() + seconds
        while b"\n\n" not in self.pending:
            self.pending += self._data(deadline)
        block, _, self.pending = self.pending.partition(b"\n\n")
        fields = dict(line.split(": ", 1) for line in block.decode().split("\n") if not line.startswith(":"))
        if "event" not in fields:
            return self.next(max(deadline - time.monotonic(), 0.01))
        document = json.loads(fields["data"])
        OPENAPI.validate(self.schemas.get(fields["event"], self.schemas["*"]), document)
        return fields["event"], document

    def wait_for(self, matches, seconds: float) -> tuple[str, dict]:
        """The first event that matches, skipping others."""
        deadline = time.monotonic() + seconds
        seen = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no matching event within {seconds} s; seen: {seen}")
            name, document = self.next(left)
            if matches(name, document):
                return name, document
            seen.append(name)

    def close(self) -> None:
        self.socket.close()
