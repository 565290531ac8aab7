#!/usr/bin/python3
"""The lane's reading of a Wine run's CTest output: only a test whose one fault is an access
violation inside the given DLL counts as dying of Wine's thread-pool race, so that a crash of
our own, or a failed check, is never run again as if it were Wine's."""

import importlib.util
import os
import sys
import unittest

sys.dont_write_bytecode = True
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "..", "..", "scripts", "windows", "wine-pool-crashes.py")
spec = importlib.util.spec_from_file_location("wine_pool_crashes", SCRIPT)
crashes = importlib.util.module_from_spec(spec)
spec.loader.exec_module(crashes)

LOW, HIGH = 0x66940000, 0x66FE2000  # Qt5Core.dll's image


def run_log(*tests):
    """A CTest log of a serial run: each test as (name, result, its output lines)."""
    lines = []
    for n, (name, result, output) in enumerate(tests, 1):
        lines.append("      Start %d: %s" % (n, name))
        lines.append("%d/%d Test #%d: %s ..........***%s   1.00 sec" % (n, len(tests), n, name, result))
        lines.extend(output)
    return "\n".join(lines) + "\n"


def crash(address, code="0xc0000005"):
    return ["PASS   : T::initTestCase()",
            "A crash occurred in Z:\\build\\tests\\bin\\t.exe.",
            "Function time: 13334ms Total time: 25655ms", "",
            "Exception address: %s" % address, "Exception code   : %s" % code, ""]


class WinePoolCrashesTest(unittest.TestCase):
    def test_which_failures_are_wines(self):
        # (what the failed test printed, whether it counts as Wine's race)
        cases = [
            ("access violation in Qt5Core", crash("0x66b7860a"), True),
            ("at the image's first byte", crash("0x66940000"), True),
            ("just past the image", crash("0x66fe2000"), False),
            ("in our own program", crash("0x00401234"), False),
            ("another exception code", crash("0x66b7860a", "0xc0000094"), False),
            ("a failed check before the crash", ["FAIL!  : T::row() Compared values are not the same"]
             + crash("0x66b7860a"), False),
            ("a failed check, no crash", ["FAIL!  : T::row() Compared values are not the same"], False),
            ("an address without a crash report", ["Exception address: 0x66b7860a",
                                                   "Exception code   : 0xc0000005"], False),
            ("nothing printed", [], False),
        ]
        for what, output, wines in cases:
            with self.subTest(what):
                log = run_log(("before", "Passed", ["PASS   : A::x()"]), ("t", "Failed", output),
                              ("after", "Passed", ["FAIL!  : B::y() printed by another test"]))
                got = crashes.forgiven(crashes.outputs(log).get("t", []), LOW, HIGH)
                self.assertEqual(got, wines)

    def test_each_test_keeps_its_own_output(self):
        log = run_log(("a", "Failed", crash("0x66b7860a")),
                      ("b", "Timeout", ["FAIL!  : B::y() it timed out"]))
        found = crashes.outputs(log)
        self.assertTrue(crashes.forgiven(found["a"], LOW, HIGH))
        self.assertFalse(crashes.forgiven(found["b"], LOW, HIGH))


if __name__ == "__main__":
    unittest.main(verbosity=2)
