#!/usr/bin/env python3
"""Starts host programs for tests that run under Wine.

    host_broker.py --port-file FILE --token-file FILE

A program started from the Windows side of Wine with a host path (Z:/usr/bin/python3) does run,
but Wine hands its Windows parent neither the program's pipes nor its end. The tests of the Wine
lane therefore ask this broker, which runs on the host side, to start the host programs they use
as independent peers: the local HTTPS service (python3), the test CA script (bash) and the openssl
command. Nothing else can be started through it.

Binds 127.0.0.1 on a free port, writes the port to --port-file once it listens, and reads the
shared token that every request must carry from --token-file (so the token never shows up on a
command line). One request per connection, as one JSON line:

    {"token": T, "program": "python3"|"bash"|"openssl", "arguments": [...],
     "input_b64": B, "timeout_ms": N, "serve": false}

Without "serve" the program runs to its end with the given standard input (at most timeout_ms,
then it is killed), and the broker answers one line:
    {"finished": true, "exit_code": N, "stdout_b64": B, "stderr_b64": B}
    or {"finished": false, "error": "..."}

With "serve": true the program is started and the broker answers {"started": true} (or
{"started": false, "error": ...}), then relays what the program writes (standard output and error
together) as {"output_b64": B} lines. The program runs until the client sends "stop" or closes
the connection (it is then sent SIGTERM, and SIGKILL 5 s later), or until it ends by itself.
Either way the last line is {"exit_code": N} (negative: the signal that ended it) and the
connection is closed. Programs still running when the broker ends are stopped the same way.
"""

import argparse
import base64
import hmac
import json
import os
import signal
import socket
import socketserver
import subprocess
import sys
import threading

PROGRAMS = {
    "python3": "/usr/bin/python3",
    "bash": "/bin/bash",
    "openssl": "/usr/bin/openssl",
}
MAX_REQUEST_BYTES = 1 << 20
STOP_GRACE_SECONDS = 5

running = set()
running_lock = threading.Lock()


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(STOP_GRACE_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
    return process.wait()


def b64(data):
    return base64.b64encode(data).decode("ascii")


class Handler(socketserver.StreamRequestHandler):
    def send(self, record):
        with self.send_lock:
            try:
                self.wfile.write(json.dumps(record).encode("utf-8") + b"\n")
                self.wfile.flush()
            except OSError:
                pass  # the client is gone; the program is stopped below all the same

    def handle(self):
        self.send_lock = threading.Lock()
        line = self.rfile.readline(MAX_REQUEST_BYTES)
        try:
            request = json.loads(line)
            token = str(request["token"])
            program = PROGRAMS[request["program"]]
            arguments = [str(a) for a in request.get("arguments", [])]
        except (ValueError, KeyError, TypeError):
            self.send({"finished": False, "started": False, "error": "malformed request"})
            return
        if not hmac.compare_digest(token.encode("utf-8"), self.server.token):
            self.send({"finished": False, "started": False, "error": "wrong token"})
            return
        if request.get("serve"):
            self.serve([program] + arguments)
        else:
            self.run([program] + arguments, base64.b64decode(request.get("input_b64", "")),
                     int(request.get("timeout_ms", 60000)) / 1000.0)

    def run(self, command, data, timeout):
        try:
            done = subprocess.run(command, input=data, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.send({"finished": False, "error": "did not end within %g s" % timeout})
            return
        except OSError as error:
            self.send({"finished": False, "error": str(error)})
            return
        self.send({"finished": True, "exit_code": done.returncode,
                   "stdout_b64": b64(done.stdout), "stderr_b64": b64(done.stderr)})

    def serve(self, command):
        try:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
        except OSError as error:
            self.send({"started": False, "error": str(error)})
            return
        with running_lock:
            running.add(process)
        self.send({"started": True})

        def relay():
            for chunk in iter(lambda: process.stdout.read1(65536), b""):
                self.send({"output_b64": b64(chunk)})
            process.wait()
            # Wakes the reading below when the program ended by itself.
            try:
                self.connection.shutdown(socket.SHUT_RD)
            except OSError:
                pass

        relay_thread = threading.Thread(target=relay, daemon=True)
        relay_thread.start()
        try:
            self.rfile.readline(MAX_REQUEST_BYTES)  # "stop", or the end of the connection
        except OSError:
            pass
        code = stop_process(process)
        relay_thread.join()
        with running_lock:
            running.discard(process)
        self.send({"exit_code": code})


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--token-file", required=True)
    args = parser.parse_args(argv)
    with open(args.token_file, "rb") as source:
        token = source.read().strip()
    if not token:
        sys.exit("host_broker: the token file is empty")

    server = Server(("127.0.0.1", 0), Handler)
    server.token = token

    def finish(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    for signal_number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signal_number, finish)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write("%d\n" % server.server_address[1])
    os.replace(temporary, args.port_file)
    server.serve_forever(poll_interval=0.2)
    server.server_close()
    with running_lock:
        left = list(running)
    for process in left:
        stop_process(process)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
