#!/usr/bin/python3
"""The lane's reading of Wine's relay log for the DLL search order: only SetDllDirectoryW(L"")
before the module's first LoadLibraryA passes. The lines are in the form Wine 8.0 writes."""

import unittest

import lane_script

order = lane_script.load("module-search-order.py")

CLEAR = '01a4:Call KERNEL32.SetDllDirectoryW(0040a07c L"") ret=004016d0'
SET_FOLDER = '01a4:Call KERNEL32.SetDllDirectoryW(0040a07c L"C:\\\\plugins") ret=004016d0'
RESTORE = "01a4:Call KERNEL32.SetDllDirectoryW(00000000) ret=004016d0"
LOAD = '01a4:Call KERNEL32.LoadLibraryA(0040a05f "Talvo.dll") ret=00401693'
LOAD_UPPER = '01a4:Call KERNEL32.LoadLibraryA(0040a05f "TALVO.DLL") ret=00401693'
RETURNED = "01a4:Ret  KERNEL32.SetDllDirectoryW() retval=00000001 ret=004016d0"
OTHER = '01a4:Call KERNEL32.LoadLibraryA(0040a05f "qwindows.dll") ret=00401693'


class ModuleSearchOrderTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("cleared, then loaded", [CLEAR, RETURNED, OTHER, LOAD], True),
            ("any case of the module's name", [CLEAR, LOAD_UPPER], True),
            ("loaded, never cleared", [OTHER, LOAD], False),
            ("cleared only after the load", [LOAD, CLEAR, LOAD], False),
            ("a folder set instead", [SET_FOLDER, LOAD], False),
            ("cleared, then the default restored", [CLEAR, RESTORE, LOAD], False),
            ("the module never loaded", [CLEAR, OTHER], False),
            ("only the return line of the call", [RETURNED, LOAD], False),
        ]
        for name, lines, passed in cases:
            with self.subTest(name):
                self.assertEqual(order.verdict(lines, "Talvo.dll")[0], passed)


if __name__ == "__main__":
    unittest.main()
