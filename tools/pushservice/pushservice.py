#!/usr/bin/python3
"""Local HTTPS stand-in of the vendor's push-message service and of the crash-report server.

    pushservice.py --cert PEM --key PEM --port N --state-dir DIR
                   [--answers FILE | --script FILE] [--rsa-private-key PEM]
                   [--push-path PATH] [--upload-path PATH]
                   [--upload-status N] [--upload-body TEXT] [--discard-uploads]
                   [--hold-uploads] [--upload-chunked-answer BYTES]

Binds 127.0.0.1 (port 0 picks a free one) and, once listening, writes the port to DIR/port
(atomically, so a reader never sees half a number). Ends cleanly on SIGTERM or SIGINT, and by
itself when its parent process goes away.

GET (on --push-path, or on any path without it): the push endpoint. Answers the entries of
the answers file in turn, the last one repeating. The file is a JSON array of objects:
    {"status": 200, "body": <text, or any JSON value sent as compact JSON>,
     "delay_ms": <wait before answering, optional>, "drop": <true: close without answer>}
With --script the answers come in phases instead, for long runs that change what they send:
    {"phases": [{"name": "<text>", "polls": <requests>, "answers": [<answer>, ...]}, ...]}
Within a phase its answers (entries as above) are given in turn and start over after the last;
after "polls" requests the next phase begins. The last phase goes on for good ("polls" may be
left out there). The request's record then also carries phase (the name) and answer (the
index of the entry given within its phase).
Each request becomes one JSON line in DIR/requests.jsonl, written before the answer goes out:
    time, method, path, query (raw), token_present, token_sha256 (hex SHA-256 of the "token"
    header's bytes, or null), status (answered; null when dropped), and with --rsa-private-key
    protected_ok plus either envelope_b64 (the opened envelope's exact bytes), envelope (the
    parsed JSON, or null) and key_sha256 (hex SHA-256 of the recovered symmetric key) or
    rejected (the reason the query text was refused).

POST (on --upload-path, or on any path without it): the upload endpoint. Reads a
multipart/form-data body as a stream, stores every part as DIR/uploads/<n>-<safe name> (not
with --discard-uploads) and writes one JSON line per request to DIR/uploads.jsonl: time, path,
query, token_present, token_sha256, status, and parts (name, filename, size, sha256, stored:
the path below DIR or null; disposition: the part's Content-Disposition as it came; quoted
values are read the way HTML forms write them: %22, %0D and %0A decoded, no backslash
escapes), or error when the body was not valid multipart. Answers
--upload-status with --upload-body (400 for a malformed body).

--hold-uploads: once an upload's head has arrived, and before any of its body is read, the
service writes DIR/held and waits until DIR/release exists (at most HOLD_LIMIT_S seconds), then
removes DIR/release and goes on; so a test can change the client's files while the client
waits for the server to read, one upload at a time (the test removes DIR/held once seen).

--upload-chunked-answer BYTES: the upload endpoint's answer is --upload-status with a chunked
body of BYTES bytes ("x") in many small chunks, and then no closing chunk: the connection stays
open until the client goes (or the socket timeout), so only a client that counts what it
received can tell that the answer is too large.

Neither the token nor any symmetric key is ever written in the clear.
"""

import argparse
import base64
import hashlib
import itertools
import json
import os
import re
import signal
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

# Below malloc's mmap threshold: larger reads fault in fresh pages on every call and run
# several times slower.
READ_CHUNK = 64 * 1024
MAX_PART_HEADERS = 16 * 1024
DEFAULT_ANSWERS = [{"status": 200, "body": {"code": 100, "message": "ok", "data": {}}}]
HOLD_LIMIT_S = 60
FLOOD_CHUNK = 256  # bytes of data per chunk of --upload-chunked-answer
FLOOD_CHUNKS_PER_WRITE = 64


class MultipartError(ValueError):
    pass


def _unescape_form_value(quoted):
    """A quoted parameter the way HTML forms (and libcurl by default) write it: '"', CR and LF
    percent-encoded, everything else (backslashes too) as it is."""
    return re.sub(r"%(22|0[dD]|0[aA])", lambda match: chr(int(match.group(1), 16)), quoted)


def _header_params(value):
    """Splits 'form-data; name="a"; filename="b"' into ('form-data', {'name': 'a', ...})."""
    params = {}
    main, _, rest = value.partition(";")
    pos = 0
    while pos < len(rest):
        match = re.compile(r'\s*([^=;\s]+)\s*=\s*').match(rest, pos)
        if not match:
            break
        key = match.group(1).lower()
        pos = match.end()
        if pos < len(rest) and rest[pos] == '"':
            end = rest.find('"', pos + 1)
            end = len(rest) if end < 0 else end
            params[key] = _unescape_form_value(rest[pos + 1:end])
            pos = end + 1
        else:
            end = rest.find(";", pos)
            end = len(rest) if end < 0 else end
            params[key] = rest[pos:end].strip()
            pos = end
        semicolon = rest.find(";", pos)
        if semicolon < 0:
            break
        pos = semicolon + 1
    return main.strip().lower(), params


def _parse_part_headers(block):
    headers = {}
    for line in block.split(b"\r\n"):
        if not line:
            continue
        name, colon, value = line.partition(b":")
        if not colon:
            raise MultipartError("part header line without a colon")
        headers[name.strip().decode("latin-1").lower()] = value.strip().decode("utf-8", "replace")
    return headers


def parse_multipart(read, boundary, open_part):
    """Parses a multipart body from read(n) (b"" at its end) without holding a part in memory.

    open_part(headers) returns a sink with write(bytes-like) and close() -> record; the records
    are returned in order. Raises MultipartError when the body is not well-formed.
    """
    delimiter = b"--" + boundary
    marker = b"\r\n" + delimiter
    buf = b""  # bytes, not bytearray: each read is copied once, not grown and shifted
    eof = False

    def fill():
        nonlocal buf, eof
        chunk = b"" if eof else read(READ_CHUNK)
        if chunk:
            buf = buf + chunk if buf else chunk
        else:
            eof = True

    # Preamble, up to the first delimiter at the start of a line.
    while True:
        if buf.startswith(delimiter):
            buf = buf[len(delimiter):]
            break
        found = buf.find(marker)
        if found >= 0:
            buf = buf[found + len(marker):]
            break
        if eof:
            raise MultipartError("no opening boundary")
        if len(buf) > len(marker):
            buf = buf[len(buf) - len(marker):]
        fill()

    records = []
    while True:
        while len(buf) < 2 and not eof:
            fill()
        if buf[:2] == b"--":
            return records  # closing delimiter; the epilogue is ignored
        while True:
            line_end = buf.find(b"\r\n")
            if line_end >= 0:
                break
            if eof or len(buf) > 1024:
                raise MultipartError("boundary line cut short")
            fill()
        if buf[:line_end].strip(b" \t"):
            raise MultipartError("text after a boundary")
        buf = buf[line_end + 2:]

        while True:
            if buf.startswith(b"\r\n"):
                block = b""
                buf = buf[2:]
                break
            end = buf.find(b"\r\n\r\n")
            if end >= 0:
                block = buf[:end]
                buf = buf[end + 4:]
                break
            if len(buf) > MAX_PART_HEADERS:
                raise MultipartError("part headers too long")
            if eof:
                raise MultipartError("part headers cut short")
            fill()
        sink = open_part(_parse_part_headers(block))

        while True:
            found = buf.find(marker)
            if found >= 0:
                sink.write(memoryview(buf)[:found])
                buf = buf[found + len(marker):]
                break
            if eof:
                sink.close()
                raise MultipartError("part body cut short")
            # Keep what could be the start of a delimiter split across reads.
            safe = len(buf) - (len(marker) - 1)
            if safe > 0:
                sink.write(memoryview(buf)[:safe])
                buf = buf[safe:]
            fill()
        records.append(sink.close())


class BodyReader:
    """read(n) over a request body of known length, or sent in chunked transfer coding."""

    def __init__(self, stream, length=None, chunked=False):
        self._stream = stream
        self._left = length if length is not None else 0
        self._chunked = chunked
        self._done = False

    def read(self, size):
        if self._done:
            return b""
        if self._chunked and self._left == 0:
            line = self._stream.readline(1024)
            try:
                self._left = int(line.split(b";")[0].strip(), 16)
            except ValueError:
                raise MultipartError("bad chunk size line") from None
            if self._left == 0:
                while self._stream.readline(1024) not in (b"\r\n", b"\n", b""):
                    pass
                self._done = True
                return b""
        if self._left == 0:
            self._done = True
            return b""
        data = self._stream.read(min(size, self._left))
        if not data:
            raise MultipartError("connection closed inside the body")
        self._left -= len(data)
        if self._chunked and self._left == 0:
            self._stream.readline(16)  # the CRLF after a chunk
        return data


class PartSink:
    def __init__(self, headers, target_path, stored_name):
        self.disposition = headers.get("content-disposition", "")
        _, params = _header_params(self.disposition)
        self.name = params.get("name")
        self.filename = params.get("filename")
        self._hash = hashlib.sha256()
        self._size = 0
        self._stored = stored_name
        self._file = open(target_path, "wb") if target_path else None

    def write(self, data):
        self._hash.update(data)
        self._size += len(data)
        if self._file:
            self._file.write(data)

    def close(self):
        if self._file:
            self._file.close()
            self._file = None
        return {"name": self.name, "filename": self.filename, "disposition": self.disposition,
                "size": self._size, "sha256": self._hash.hexdigest(), "stored": self._stored}


def _safe_name(name):
    base = re.split(r"[\\/]", name or "")[-1]
    return re.sub(r"[^A-Za-z0-9._-]", "_", base)[:100] or "part"


class ScriptedAnswers:
    """The phases of a --script file; next() gives (phase name, answer index, answer)."""

    def __init__(self, path):
        with open(path, "rb") as script_file:
            script = json.load(script_file)
        phases = script.get("phases") if isinstance(script, dict) else None
        if not isinstance(phases, list) or not phases:
            raise SystemExit("a script needs a non-empty list of phases")
        for number, phase in enumerate(phases):
            answers = phase.get("answers") if isinstance(phase, dict) else None
            if not isinstance(answers, list) or not answers:
                raise SystemExit("phase %d needs a non-empty list of answers" % number)
            if number + 1 < len(phases) and not (isinstance(phase.get("polls"), int)
                                                 and phase["polls"] > 0):
                raise SystemExit("phase %d needs a positive number of polls" % number)
        self._phases = phases
        self._phase = 0
        self._in_phase = 0  # requests answered in the current phase

    def next(self):
        """Not thread-safe: the caller holds the service's lock."""
        phase = self._phases[self._phase]
        if self._phase + 1 < len(self._phases) and self._in_phase >= phase["polls"]:
            self._phase += 1
            self._in_phase = 0
            phase = self._phases[self._phase]
        index = self._in_phase % len(phase["answers"])
        self._in_phase += 1
        return phase.get("name", str(self._phase)), index, phase["answers"][index]


class Service:
    def __init__(self, args):
        self.state_dir = args.state_dir
        self.uploads_dir = os.path.join(self.state_dir, "uploads")
        os.makedirs(self.uploads_dir, exist_ok=True)
        self.push_path = args.push_path
        self.upload_path = args.upload_path
        self.upload_status = args.upload_status
        self.upload_body = args.upload_body.encode("utf-8")
        self.keep_uploads = not args.discard_uploads
        # Optional for callers that build the arguments themselves.
        self.hold_uploads = getattr(args, "hold_uploads", False)
        self.chunked_answer_bytes = getattr(args, "upload_chunked_answer", 0)
        self.answers = DEFAULT_ANSWERS
        if args.answers:
            with open(args.answers, "rb") as answers_file:
                self.answers = json.load(answers_file)
            if not isinstance(self.answers, list) or not self.answers:
                raise SystemExit("answers must be a non-empty JSON array")
        script = getattr(args, "script", None)  # callers that build their own arguments
        self.script = ScriptedAnswers(script) if script else None
        self.private_key = None
        self.open_protected_query = None
        if args.rsa_private_key:
            with open(args.rsa_private_key, "rb") as key_file:
                self.private_key = key_file.read()
            sys.dont_write_bytecode = True  # nothing lands in the source tree
            sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
            from protected_query import open_protected_query
            self.open_protected_query = open_protected_query
        self._lock = threading.Lock()
        self._answer_index = 0
        self._part_numbers = itertools.count(1)

    def next_answer(self):
        with self._lock:
            answer = self.answers[min(self._answer_index, len(self.answers) - 1)]
            self._answer_index += 1
        return answer

    def next_scripted_answer(self):
        with self._lock:
            return self.script.next()

    def append_record(self, file_name, record):
        line = json.dumps(record, sort_keys=True, separators=(",", ":")) + "\n"
        with self._lock:
            with open(os.path.join(self.state_dir, file_name), "a", encoding="utf-8") as out:
                out.write(line)

    def hold(self):
        """Announces a held upload and waits for the test to let it go."""
        with open(os.path.join(self.state_dir, "held"), "w", encoding="ascii") as out:
            out.write("held\n")
        release = os.path.join(self.state_dir, "release")
        deadline = time.monotonic() + HOLD_LIMIT_S
        while not os.path.exists(release):
            if time.monotonic() > deadline:
                return
            time.sleep(0.02)
        os.remove(release)

    def new_part_target(self, filename):
        with self._lock:
            number = next(self._part_numbers)
        if not self.keep_uploads:
            return None, None
        stored = "uploads/%d-%s" % (number, _safe_name(filename))
        return os.path.join(self.state_dir, stored), stored

    def open_query(self, query, record):
        try:
            opened = self.open_protected_query(query, self.private_key)
        except ValueError as error:
            record.update(protected_ok=False, rejected=str(error))
            return
        envelope = opened["envelope"]
        # The key's digest, never the key: enough for a test to tell which key the client used.
        record.update(protected_ok=True, envelope_b64=base64.b64encode(envelope).decode("ascii"),
                      key_sha256=hashlib.sha256(opened["key"]).hexdigest())
        try:
            record["envelope"] = json.loads(envelope.decode("utf-8"))
        except ValueError:
            record["envelope"] = None


def _token_fields(handler):
    token = handler.headers.get("token")
    if token is None:
        return {"token_present": False, "token_sha256": None}
    return {"token_present": True,
            "token_sha256": hashlib.sha256(token.encode("latin-1")).hexdigest()}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuilloLocalService/1"
    timeout = 30

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass  # request lines carry query texts; the records are the log

    def _answer(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        service = self.server.service
        url = urlsplit(self.path)
        record = {"time": time.time(), "method": "GET", "path": url.path, "query": url.query}
        record.update(_token_fields(self))
        if service.push_path and url.path != service.push_path:
            record["status"] = 404
            service.append_record("requests.jsonl", record)
            self._answer(404, b'{"error":"not found"}')
            return
        if service.private_key is not None:
            service.open_query(url.query, record)
        if service.script is not None:
            record["phase"], record["answer"], answer = service.next_scripted_answer()
        else:
            answer = service.next_answer()
        dropped = bool(answer.get("drop"))
        record["status"] = None if dropped else int(answer.get("status", 200))
        service.append_record("requests.jsonl", record)
        if answer.get("delay_ms"):
            time.sleep(answer["delay_ms"] / 1000.0)
        if dropped:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        body = answer.get("body", "")
        if not isinstance(body, str):
            body = json.dumps(body, separators=(",", ":"))
        self._answer(record["status"], body.encode("utf-8"))

    def do_POST(self):
        service = self.server.service
        url = urlsplit(self.path)
        record = {"time": time.time(), "method": "POST", "path": url.path, "query": url.query,
                  "content_type": self.headers.get("Content-Type")}
        record.update(_token_fields(self))
        if service.upload_path and url.path != service.upload_path:
            record["status"] = 404
            try:
                reader = self._body_reader()
                while reader.read(READ_CHUNK):
                    pass  # read, so that the client sees the answer and not a reset
            except MultipartError:
                self.close_connection = True
            service.append_record("uploads.jsonl", record)
            self._answer(404, b'{"error":"not found"}')
            return
        if service.hold_uploads:
            service.hold()
        try:
            record["parts"] = self._read_parts(service)
            record["status"] = service.upload_status
            body = service.upload_body
        except MultipartError as error:
            self.close_connection = True
            record["error"] = str(error)
            record["status"] = 400
            body = json.dumps({"error": str(error)}).encode("utf-8")
        service.append_record("uploads.jsonl", record)
        if service.chunked_answer_bytes and "error" not in record:
            self._answer_unending_chunks(record["status"], service.chunked_answer_bytes)
            return
        self._answer(record["status"], body)

    def _answer_unending_chunks(self, status, total):
        self.close_connection = True
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"%x\r\n" % FLOOD_CHUNK + b"x" * FLOOD_CHUNK + b"\r\n"
        sent = 0
        while sent < total:
            count = min(FLOOD_CHUNKS_PER_WRITE, -(-(total - sent) // FLOOD_CHUNK))
            self.wfile.write(chunk * count)
            sent += count * FLOOD_CHUNK
        # No closing chunk: wait for the client to give up on the answer.
        self.rfile.read(1)

    def _body_reader(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            return BodyReader(self.rfile, chunked=True)
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            raise MultipartError("no Content-Length") from None
        if length < 0:
            raise MultipartError("negative Content-Length")
        return BodyReader(self.rfile, length=length)

    def _read_parts(self, service):
        kind, params = _header_params(self.headers.get("Content-Type", ""))
        if kind != "multipart/form-data" or not params.get("boundary"):
            raise MultipartError("not multipart/form-data with a boundary")
        reader = self._body_reader()

        def open_part(headers):
            _, disposition = _header_params(headers.get("content-disposition", ""))
            path, stored = service.new_part_target(disposition.get("filename"))
            return PartSink(headers, path, stored)

        parts = parse_multipart(reader.read, params["boundary"].encode("latin-1"), open_part)
        while reader.read(READ_CHUNK):
            pass  # an epilogue
        return parts


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, ssl_context, service):
        super().__init__(address, Handler)
        self.ssl_context = ssl_context
        self.service = service

    def finish_request(self, request, client_address):
        # The TLS handshake happens here, in the connection's own thread, so that a client
        # that never completes it cannot hold up the others.
        request.settimeout(Handler.timeout)
        # Headers and body go out in separate writes; without this, Nagle and delayed ACKs
        # add 40 ms to every answer.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            connection = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # e.g. a client that refuses our certificate
        try:
            Handler(connection, client_address, self)
        finally:
            connection.close()

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, ssl.SSLError, socket.timeout, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def write_port_file(state_dir, port):
    temporary = os.path.join(state_dir, "port.tmp")
    with open(temporary, "w", encoding="ascii") as out:
        out.write("%d\n" % port)
    os.replace(temporary, os.path.join(state_dir, "port"))


def main(argv):
    parser = argparse.ArgumentParser(description="Local HTTPS push and upload service for tests.")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--answers")
    parser.add_argument("--script")
    parser.add_argument("--rsa-private-key")
    parser.add_argument("--push-path")
    parser.add_argument("--upload-path")
    parser.add_argument("--upload-status", type=int, default=200)
    parser.add_argument("--upload-body", default='{"code":0,"message":"ok"}')
    parser.add_argument("--discard-uploads", action="store_true")
    parser.add_argument("--hold-uploads", action="store_true")
    parser.add_argument("--upload-chunked-answer", type=int, default=0)
    args = parser.parse_args(argv)

    os.makedirs(args.state_dir, exist_ok=True)
    service = Service(args)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", args.port), context, service)

    stop = threading.Event()
    for signal_number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signal_number, lambda *_: stop.set())
    parent = os.getppid()
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                              daemon=True)
    thread.start()
    write_port_file(args.state_dir, server.server_address[1])
    while not stop.wait(0.5):
        if os.getppid() != parent:
            break  # the process that started us is gone
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
