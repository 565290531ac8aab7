#!/usr/bin/python3
"""The manifest of what ships: what cmake/shipped.cmake writes, shipped.py reads back and answers
the packer and the release command, and what either refuses."""

import json
import os
import subprocess
import tempfile
import unittest

import lane_script

shipped = lane_script.load("shipped.py")

SHIPPED_CMAKE = os.path.join(lane_script.SCRIPTS, "..", "..", "cmake", "shipped.cmake")


class ShippedTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.work.cleanup()

    def cmake(self, script):
        """Runs SCRIPT after including cmake/shipped.cmake, in CMake's script mode: its exit code
        and output."""
        path = os.path.join(self.work.name, "script.cmake")
        with open(path, "w", encoding="utf-8") as f:
            f.write("include(%s)\n%s\n" % (SHIPPED_CMAKE, script))
        done = subprocess.run(["cmake", "-P", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True, timeout=60)
        return done.returncode, done.stdout

    def written(self, with_qt):
        path = os.path.join(self.work.name, "shipped-%s.json" % with_qt)
        code, output = self.cmake("qc_write_shipped_manifest(%s VERSION 1.2.3 WITH_QT %s)" % (path, with_qt))
        self.assertEqual(code, 0, output)
        return path

    def test_answers_of_the_written_manifest(self):
        # (the build's QC_WITH_QT, question, the lines it answers)
        cases = [
            ("ON", "version", ["1.2.3"]),
            ("ON", "package", ["quillo-companions-1.2.3-win32"]),
            ("ON", "symbols-package", ["quillo-companions-1.2.3-win32-symbols"]),
            ("ON", "with-qt", ["yes"]),
            ("OFF", "with-qt", ["no"]),
            # In this order the packer strips them and hands their link maps on.
            ("ON", "programs", ["Parvel.exe", "Fennox.exe", "Lindro.exe"]),
            ("ON", "targets", ["Parvel", "Fennox", "Lindro"]),
            ("OFF", "programs", ["Lindro.exe"]),
            ("OFF", "targets", ["Lindro"]),
            ("ON", "dependencies", ["libzbar-0.dll zbar"]),
            ("OFF", "dependencies", ["libzbar-0.dll zbar"]),
        ]
        manifests = {with_qt: shipped.load(self.written(with_qt)) for with_qt in ("ON", "OFF")}
        for with_qt, question, lines in cases:
            with self.subTest(with_qt=with_qt, question=question):
                self.assertEqual(shipped.answer(manifests[with_qt], question), lines)

    def test_the_command_line(self):
        path = self.written("ON")
        run = lambda *args: subprocess.run(["/usr/bin/python3", os.path.join(lane_script.SCRIPTS, "shipped.py")]
                                           + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           universal_newlines=True, timeout=60)
        done = run(path, "programs")
        self.assertEqual((done.returncode, done.stdout), (0, "Parvel.exe\nFennox.exe\nLindro.exe\n"), done.stderr)
        # (arguments, text of the error)
        for args, text in (((path, "files"), "no such question: files"),
                           ((os.path.join(self.work.name, "absent.json"), "version"), "absent.json"),
                           ((path,), "usage: shipped.py MANIFEST QUESTION")):
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, 2, done.stdout)
                self.assertIn(text, done.stderr)

    def test_qc_ship_refuses(self):
        # (a call, text of the error)
        cases = [
            ("qc_ship(Tool.exe SHIPS SUBSYSTEM Console)", "SUBSYSTEM is GUI or console, not Console"),
            ('qc_ship("Tool\\".exe" SHIPS)', "is not a plain name"),
            ("qc_ship(Tool.exe DEPLOY HOST_IMPORTS)", "only what ships has import rules"),
            ("qc_ship(Tool.exe SHIPS SUBSYSTEM GUI RUNS_ALONE)", "unknown arguments RUNS_ALONE"),
            ("qc_write_shipped_manifest(%s VERSION 1.2.x WITH_QT ON)" % os.path.join(self.work.name, "m.json"),
             '"1.2.x" is no version'),
        ]
        for call, text in cases:
            with self.subTest(call=call):
                code, output = self.cmake(call)
                self.assertNotEqual(code, 0, output)
                self.assertIn(text, output)

    def test_manifests_refused(self):
        with open(self.written("ON"), encoding="utf-8") as f:
            good = json.load(f)

        def lindro(**fields):
            def change(data):
                next(e for e in data["files"] if e["name"] == "Lindro.exe").update(fields)
            return change

        def without(key):
            return lambda data: data.pop(key)

        # (what a change makes of the written manifest, text of the error)
        cases = [
            (without("version"), "lacks 'version'"),
            (without("symbols_package"), "lacks 'symbols_package'"),
            (lambda data: data["files"][0].pop("subsystem"), "lacks 'subsystem'"),
            (lambda data: data["files"].append(data["files"][2]), "lists Lindro.exe twice"),
            (lindro(subsystem="windows"), "Lindro.exe: subsystem 'windows', want one of GUI, console"),
            (lindro(package_imports=["Talvo.dll"]), "Lindro.exe may import Talvo.dll, which does not ship"),
            (lambda data: next(e for e in data["files"] if e["name"] == "Brevik.dll").update(subsystem="GUI"),
             "Brevik.dll: a subsystem, but no program"),
        ]
        for change, text in cases:
            with self.subTest(text=text):
                data = json.loads(json.dumps(good))
                change(data)
                path = os.path.join(self.work.name, "changed.json")
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(data, f)
                with self.assertRaises(shipped.ManifestError) as raised:
                    shipped.load(path)
                self.assertIn(text, str(raised.exception))
                self.assertIn(path, str(raised.exception))


if __name__ == "__main__":
    unittest.main(verbosity=2)
