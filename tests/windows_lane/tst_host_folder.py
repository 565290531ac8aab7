#!/usr/bin/python3
"""The lane's stand-in of the desktop application's folder (host-folder.py): the files of
host-dlls.txt that the deploy folder holds, and the DLLs of its top level that they import."""

import os
import tempfile
import unittest

import lane_script

host_folder = lane_script.load("host-folder.py")

# A deploy folder: each file and the DLLs it imports, as written in it.
BIN = {
    "Quillo.exe": ["Qt5Core.dll", "KERNEL32.dll"],
    "Qt5Core.dll": ["LIBSTDC++-6.DLL", "USER32.dll"],
    "libstdc++-6.dll": ["libfoo.dll"],
    "libfoo.dll": [],
    "unused.dll": [],
    "Parvel.exe": ["Qt5Core.dll", "libparvel.dll"],
    "libparvel.dll": [],
    # A plug-in's imports are looked for beside the program, not beside the plug-in.
    "platforms/QWindows.DLL": ["extra.dll", "absent.dll"],
    "platforms/extra.dll": [],
}
LISTED = {"quillo.exe", "qt5core.dll", "platforms/qwindows.dll", "brevik.ini"}


class HostFolderTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.bin = os.path.join(self.work.name, "bin")
        for rel in BIN:
            path = os.path.join(self.bin, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(rel)
        self.host = os.path.join(self.work.name, "host")

    def tearDown(self):
        self.work.cleanup()

    def read(self, path):
        return BIN[os.path.relpath(path, self.bin).replace(os.sep, "/")]

    def test_listed_files_and_their_imports(self):
        listed, imported = host_folder.assemble(self.bin, self.host, LISTED, self.read)
        self.assertEqual(listed, ["platforms/QWindows.DLL", "Qt5Core.dll", "Quillo.exe"])
        self.assertEqual(imported, ["libstdc++-6.dll", "libfoo.dll"])
        held = sorted(os.path.relpath(os.path.join(root, n), self.host).replace(os.sep, "/")
                      for root, _, names in os.walk(self.host) for n in names)
        self.assertEqual(held, sorted(listed + imported))
        with open(os.path.join(self.host, "platforms/QWindows.DLL")) as f:
            self.assertEqual(f.read(), "platforms/QWindows.DLL")

    def test_refusals(self):
        empty = os.path.join(self.work.name, "empty")
        os.makedirs(empty)
        taken = os.path.join(self.work.name, "taken")
        os.makedirs(taken)
        # (description, deploy folder, host folder, exit code or the text it stops with)
        cases = [
            ("none of the list in the deploy folder", empty, os.path.join(self.work.name, "new"), 1),
            ("the host folder there already", self.bin, taken, "exists already"),
            ("no deploy folder", os.path.join(self.work.name, "none"), self.host, "is not a folder"),
        ]
        for description, bin_dir, host, outcome in cases:
            with self.subTest(description):
                if isinstance(outcome, str):
                    with self.assertRaises(SystemExit) as stopped:
                        host_folder.main([bin_dir, host])
                    self.assertIn(outcome, str(stopped.exception))
                else:
                    self.assertEqual(host_folder.main([bin_dir, host]), outcome)

if __name__ == "__main__":
    unittest.main(verbosity=2)
