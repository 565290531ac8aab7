#!/usr/bin/python3
"""The local service's streaming multipart reader, fed in awkward pieces, and how it records
protected query texts."""

import argparse
import base64
import hashlib
import io
import json
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing lands in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tools", "pushservice"))
import pushservice  # noqa: E402

BOUNDARY = b"XyZ-boundary"


class MemorySink:
    def __init__(self, headers):
        self.headers = headers
        self.data = bytearray()

    def write(self, data):
        self.data.extend(data)

    def close(self):
        return (self.headers.get("content-disposition"), bytes(self.data))


def body_of(*parts, preamble=b"", epilogue=b""):
    body = preamble
    for disposition, content in parts:
        body += (b"--" + BOUNDARY + b"\r\nContent-Disposition: " + disposition +
                 b"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + b"\r\n")
    return body + b"--" + BOUNDARY + b"--\r\n" + epilogue


def reader_in_pieces(data, piece):
    stream = io.BytesIO(data)
    return lambda size: stream.read(min(size, piece))


def parse(data, piece):
    return pushservice.parse_multipart(reader_in_pieces(data, piece), BOUNDARY, MemorySink)


class MultipartTest(unittest.TestCase):
    CASES = {
        "two parts": [(b'form-data; name="file"; filename="a.dmp"', b"alpha"),
                      (b'form-data; name="file"; filename="b.dmp"', b"\x00\x01" * 50)],
        "no parts": [],
        "empty part": [(b'form-data; name="file"; filename="e"', b"")],
        "content that almost closes": [(b'form-data; name="file"; filename="t"',
                                        b"\r\n--XyZ-bound\r\n--XyZ\r\n-" + b"\r\n--")],
    }

    def test_every_piece_size(self):
        for name, parts in self.CASES.items():
            for extra in ({}, {"preamble": b"ignored\r\n", "epilogue": b"trailing"}):
                data = body_of(*parts, **extra)
                for piece in (1, 2, 3, 7, 64, len(data)):
                    with self.subTest(case=name, piece=piece, extra=bool(extra)):
                        records = parse(data, piece)
                        self.assertEqual([content for _, content in records],
                                         [content for _, content in parts])
                        self.assertEqual([d for d, _ in records],
                                         [d.decode() for d, _ in parts])

    def test_malformed_bodies_are_refused(self):
        whole = body_of((b'form-data; name="file"; filename="a"', b"abcdef"))
        cases = {
            "no boundary at all": b"just some bytes",
            "cut inside a part": whole[:whole.index(b"abcdef") + 3],
            "cut inside the headers": whole[:len(BOUNDARY) + 10],
            "text after a boundary": b"--" + BOUNDARY + b"junk\r\n\r\n--" + BOUNDARY + b"--",
        }
        for name, data in cases.items():
            for piece in (1, 5, len(data) or 1):
                with self.subTest(case=name, piece=piece):
                    with self.assertRaises(pushservice.MultipartError):
                        parse(data, piece)

    def test_part_sink_hashes_and_stores(self):
        disposition = 'form-data; name="file"; filename="a %22q%22.dmp"'
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "part")
            sink = pushservice.PartSink({"content-disposition": disposition}, target, "uploads/1-a")
            sink.write(b"abc")
            sink.write(b"def")
            record = sink.close()
            with open(target, "rb") as stored:
                self.assertEqual(stored.read(), b"abcdef")
        self.assertEqual(record, {"name": "file", "filename": 'a "q".dmp',
                                  "disposition": disposition, "size": 6,
                                  "sha256": hashlib.sha256(b"abcdef").hexdigest(),
                                  "stored": "uploads/1-a"})

    def test_quoted_values_read_as_forms_write_them(self):
        cases = {
            'filename="a%22b%0D%0Ac.dmp"': 'a"b\r\nc.dmp',
            'filename="lower%0d%0a"': "lower\r\n",
            'filename="back\\slash"': "back\\slash",
            'filename="100%25 and %41"': "100%25 and %41",
            'filename=bare.dmp': "bare.dmp",
        }
        for param, expected in cases.items():
            with self.subTest(param=param):
                _, params = pushservice._header_params('form-data; name="file"; ' + param)
                self.assertEqual(params["filename"], expected)
                self.assertEqual(params["name"], "file")

    def test_chunked_body(self):
        data = body_of((b'form-data; name="file"; filename="c"', b"chunked content"))
        chunked = b""
        for start in range(0, len(data), 10):
            piece = data[start:start + 10]
            chunked += b"%x\r\n" % len(piece) + piece + b"\r\n"
        chunked += b"0\r\n\r\n"
        reader = pushservice.BodyReader(io.BytesIO(chunked), chunked=True)
        records = pushservice.parse_multipart(reader.read, BOUNDARY, MemorySink)
        self.assertEqual([content for _, content in records], [b"chunked content"])

    def test_stored_names_cannot_leave_the_folder(self):
        for name, expected in (("../../etc/passwd", "passwd"), ("a\\..\\b.dmp", "b.dmp"),
                               ("", "part"), (None, "part"), ("é x.dmp", "__x.dmp")):
            with self.subTest(name=name):
                self.assertEqual(pushservice._safe_name(name), expected)


def protect(envelope, public_key, key=b"0123456789abcdef"):
    """Builds a protected query text the way the client does."""
    from cryptography.hazmat.primitives import padding as sym_padding
    from cryptography.hazmat.primitives.asymmetric import padding as asym_padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    key_hex = public_key.encrypt(key, asym_padding.PKCS1v15()).hex()
    text_hex = ""
    if envelope:
        padder = sym_padding.PKCS7(128).padder()
        padded = padder.update(envelope) + padder.finalize()
        encryptor = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
        text_hex = (encryptor.update(padded) + encryptor.finalize()).hex()
    context_hex = base64.b64encode(("key=%s&text=%s" % (key_hex, text_hex)).encode()).hex()
    return "mcontext=%s&sign=%s" % (context_hex, hashlib.sha256(context_hex.encode()).hexdigest())


class ProtectedQueryRecordTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from cryptography.hazmat.primitives import serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
        cls.private_key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
        cls.folder = tempfile.TemporaryDirectory()
        key_file = os.path.join(cls.folder.name, "rsa-private.pem")
        with open(key_file, "wb") as out:
            out.write(cls.private_key.private_bytes(serialization.Encoding.PEM,
                                                    serialization.PrivateFormat.PKCS8,
                                                    serialization.NoEncryption()))
        args = argparse.Namespace(state_dir=cls.folder.name, push_path=None, upload_path=None,
                                  upload_status=200, upload_body="", discard_uploads=True,
                                  answers=None, rsa_private_key=key_file)
        cls.service = pushservice.Service(args)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_records(self):
        public_key = self.private_key.public_key()
        envelope = json.dumps({"model": "LP", "version": "1.0"}).encode()
        good = protect(envelope, public_key)
        cases = {
            "JSON envelope": (good, True, {"model": "LP", "version": "1.0"}, envelope),
            "envelope that is not JSON": (protect(b"not json", public_key), True, None, b"not json"),
            "empty envelope": (protect(b"", public_key), True, None, b""),
            "sign does not match": (good[:-1] + ("0" if good[-1] != "0" else "1"), False, None, None),
            "no query": ("", False, None, None),
        }
        for name, (query, ok, parsed, raw) in cases.items():
            with self.subTest(case=name):
                record = {}
                self.service.open_query(query, record)
                self.assertEqual(record["protected_ok"], ok)
                self.assertNotIn("key", record)
                self.assertNotIn("0123456789abcdef", json.dumps(record))
                if ok:
                    self.assertEqual(base64.b64decode(record["envelope_b64"]), raw)
                    self.assertEqual(record["envelope"], parsed)
                    self.assertEqual(record["key_sha256"],
                                     hashlib.sha256(b"0123456789abcdef").hexdigest())
                else:
                    self.assertTrue(record["rejected"])
                    self.assertNotIn("envelope_b64", record)
                    self.assertNotIn("key_sha256", record)


class ScriptedAnswersTest(unittest.TestCase):
    def script(self, content):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = os.path.join(folder.name, "script.json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump(content, out)
        return path

    def test_phases_rotate_in_turn_and_the_last_goes_on(self):
        script = pushservice.ScriptedAnswers(self.script({"phases": [
            {"name": "one", "polls": 3, "answers": [{"body": "a"}, {"body": "b"}]},
            {"name": "two", "polls": 1, "answers": [{"body": "c"}]},
            {"name": "last", "answers": [{"body": "d"}, {"body": "e"}]}]}))
        given = [script.next() for _ in range(8)]
        self.assertEqual([(phase, index, answer["body"]) for phase, index, answer in given],
                         [("one", 0, "a"), ("one", 1, "b"), ("one", 0, "a"), ("two", 0, "c"),
                          ("last", 0, "d"), ("last", 1, "e"), ("last", 0, "d"),
                          ("last", 1, "e")])

    def test_scripts_that_cannot_run_are_refused(self):
        cases = {
            "no phases": {"phases": []},
            "not an object": [{"answers": [{}]}],
            "phase without answers": {"phases": [{"name": "x", "answers": []}]},
            "phase before the last without polls": {"phases": [{"answers": [{}]},
                                                               {"answers": [{}]}]},
        }
        for name, content in cases.items():
            with self.subTest(case=name), self.assertRaises(SystemExit):
                pushservice.ScriptedAnswers(self.script(content))


if __name__ == "__main__":
    unittest.main()
