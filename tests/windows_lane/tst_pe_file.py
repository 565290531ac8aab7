#!/usr/bin/python3
"""The lane's reader of Windows programs, where it decides without a PE image: how the import
closure looks DLLs up and follows them, the list files, which files are programs and DLLs, and
the long section names of MinGW's linker. Reading real images is shown by tst_check_deploy.py,
which builds them with the MinGW-w64 toolchain."""

import os
import sys
import tempfile
import unittest

import lane_script

sys.path.insert(0, lane_script.SCRIPTS)
import pe_file  # noqa: E402  (beside the lane's scripts)

WINDOWS = {"kernel32.dll", "msvcrt.dll"}


class Tree:
    """Folders of empty files below a temporary folder: {folder: [relative file paths]}."""

    def __init__(self, test, layout):
        self.top = tempfile.TemporaryDirectory(prefix="qc-pe-file-")
        test.addCleanup(self.top.cleanup)
        for folder, files in layout.items():
            os.makedirs(self.path(folder), exist_ok=True)
            for rel in files:
                if rel.endswith("/"):
                    os.makedirs(self.path(folder, rel), exist_ok=True)
                    continue
                os.makedirs(os.path.dirname(self.path(folder, rel)), exist_ok=True)
                open(self.path(folder, rel), "w").close()

    def path(self, *parts):
        return os.path.join(self.top.name, *parts)

    def rel(self, path):
        return os.path.relpath(path, self.top.name)


class ImportClosureTest(unittest.TestCase):
    def test_closure(self):
        # (what, folders and their files, the DLLs each file imports (by file name), the folders
        #  searched in order, DLLs found as folder/file, missing as (name, importer))
        cases = [
            ("Windows' own are never looked for, whatever their case",
             {"a": ["kernel32.dll"]}, {"prog.exe": ["KERNEL32.dll", "MSVCRT.DLL"]}, ["a"], {}, []),
            ("the first folder that holds a DLL wins",
             {"search": ["Qt5Core.dll"], "bin": ["Qt5Core.dll"]}, {"prog.exe": ["Qt5Core.dll"]},
             ["search", "bin"], {"qt5core.dll": "search/Qt5Core.dll"}, []),
            ("a name matches whatever case the folder gives it",
             {"bin": ["Qt5Core.dll"]}, {"prog.exe": ["QT5CORE.DLL"]}, ["bin"],
             {"qt5core.dll": "bin/Qt5Core.dll"}, []),
            ("followed through the DLLs found, across folders",
             {"bin": ["a.dll"], "lib": ["b.dll"]},
             {"prog.exe": ["a.dll"], "a.dll": ["b.dll"], "b.dll": ["kernel32.dll"]}, ["bin", "lib"],
             {"a.dll": "bin/a.dll", "b.dll": "lib/b.dll"}, []),
            ("a missing DLL is told once, with the first file that imports it",
             {"bin": ["a.dll"]}, {"prog.exe": ["x.dll", "a.dll"], "a.dll": ["X.DLL"]}, ["bin"],
             {"a.dll": "bin/a.dll"}, [("x.dll", "prog.exe")]),
            ("only a folder's top level counts, and a folder is no DLL",
             {"bin": ["platforms/a.dll", "b.dll/"]}, {"prog.exe": ["a.dll", "b.dll"]}, ["bin"],
             {}, [("a.dll", "prog.exe"), ("b.dll", "prog.exe")]),
            ("DLLs that import each other",
             {"bin": ["a.dll", "b.dll"]}, {"prog.exe": ["a.dll"], "a.dll": ["b.dll"], "b.dll": ["a.dll"]},
             ["bin"], {"a.dll": "bin/a.dll", "b.dll": "bin/b.dll"}, []),
            ("a search folder that does not exist",
             {"bin": ["a.dll"]}, {"prog.exe": ["a.dll"]}, ["nowhere", "bin"], {"a.dll": "bin/a.dll"}, []),
        ]
        for what, layout, imports, folders, found, missing in cases:
            with self.subTest(what):
                tree = Tree(self, layout)
                read = lambda path: imports.get(os.path.basename(path), [])
                closure = pe_file.ImportClosure([tree.path(f) for f in folders], WINDOWS, read)
                closure.follow([tree.path("prog.exe")])
                self.assertEqual({k: tree.rel(v) for k, v in closure.found.items()}, found)
                self.assertEqual([(n, os.path.basename(i)) for n, i in closure.missing], missing)

    def test_followed_again(self):
        # The deploy step follows the platform plugin after the programs: what it knows already
        # is neither looked up nor told again.
        tree = Tree(self, {"bin": ["a.dll"]})
        imports = {"prog.exe": ["a.dll", "x.dll"], "plugin.dll": ["A.dll", "x.dll", "y.dll"]}
        read = lambda path: imports.get(os.path.basename(path), [])
        closure = pe_file.ImportClosure([tree.path("bin")], WINDOWS, read)
        closure.follow([tree.path("prog.exe")])
        closure.follow([tree.path("plugin.dll")])
        self.assertEqual(list(closure.found), ["a.dll"])
        self.assertEqual(closure.missing_names(), ["x.dll", "y.dll"])


class ListsAndFilesTest(unittest.TestCase):
    def test_read_names(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", newline="", delete=False) as f:
            f.write("# header\r\nKERNEL32.dll\r\n\r\n  user32.dll   # comment\r\nplatforms/QWindows.dll\n")
        self.addCleanup(os.remove, f.name)
        self.assertEqual(pe_file.read_names(f.name), {"kernel32.dll", "user32.dll", "platforms/qwindows.dll"})

    def test_windows7_list_holds_the_kernel(self):
        self.assertIn("kernel32.dll", pe_file.windows7_dlls())

    def test_pe_files(self):
        tree = Tree(self, {"bin": ["Lindro.exe", "QCHELPER.DLL", "notes.txt", "Lindro.exe.map",
                             "platforms/qwindows.dll", "platforms/deeper/x.dll", "odd.dll/y.dll"]})
        self.assertEqual(pe_file.pe_files(tree.path("bin")),
                         ["Lindro.exe", "QCHELPER.DLL", "odd.dll/y.dll", "platforms/qwindows.dll"])


class SectionNameTest(unittest.TestCase):
    def test_long_names(self):
        # The COFF string table: its size, then the names.
        names = b".debug_info\0.gnu_debuglink"
        table = (len(names) + 4).to_bytes(4, "little") + names
        cases = [
            ("/4", ".debug_info"),
            ("/16", ".gnu_debuglink"),  # the last name, without a NUL after it
            ("//AAAAAE", ".debug_info"),  # offset 4 in base 64
            ("/2", None),  # inside the table's size
            ("/999", None),
            ("/x", None),
            ("//A*", None),
        ]
        for name, want in cases:
            with self.subTest(name):
                self.assertEqual(pe_file.long_section_name(name, table), want)


if __name__ == "__main__":
    unittest.main()
