#!/usr/bin/python3
"""The lane's reading of a Wine run's CTest output: only a test whose one fault is an access
violation inside Qt's wait callback counts as dying of Wine's thread-pool race, so that a crash of
our own, elsewhere in Qt included, or a failed check, is never run again as if it were Wine's; and
how that callback is found in the DLL's disassembly."""

import unittest

import lane_script

crashes = lane_script.load("wine-pool-crashes.py")

# Qt's wait callback in our i686 Qt5Core.dll (image 0x66940000 to 0x66fe2000).
LOW, HIGH = 0x66B78600, 0x66B78632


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
            ("access violation in the wait callback", crash("0x66b7860a"), True),
            ("at the callback's first byte", crash("0x66b78600"), True),
            ("at its last byte", crash("0x66b78631"), True),
            ("just past the callback", crash("0x66b78632"), False),
            ("just before it", crash("0x66b785ff"), False),
            # A reference count of ours that frees what Qt still uses crashes there.
            ("elsewhere in Qt5Core.dll", crash("0x66a01234"), False),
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


# objdump -d's lines for Qt's registration of the wait and the callback itself, as our i686 and
# x86_64 builds give them.
I686 = """
66b78600:\t83 ec 3c             \tsub    $0x3c,%esp
66b78603:\t8b 44 24 40          \tmov    0x40(%esp),%eax
66b7860a:\t8b 52 2c             \tmov    0x2c(%edx),%edx
66b7860f:\t0f 84 af 01 15 00    \tje     0x66cc87c4
66b78623:\tff 15 1c 69 fc 66    \tcall   *0x66fc691c
66b7862c:\t83 c4 3c             \tadd    $0x3c,%esp
66b7862f:\tc2 08 00             \tret    $0x8
66b78632:\t8d b4 26 00 00 00 00 \tlea    0x0(%esi,%eiz,1),%esi
66b78950:\t83 ec 2c             \tsub    $0x2c,%esp
66b7895a:\tc7 44 24 14 08 00 00 \tmovl   $0x8,0x14(%esp)
66b78961:\t00 
66b7896a:\tc7 44 24 08 00 86 b7 \tmovl   $0x66b78600,0x8(%esp)
66b78971:\t66 
66b78972:\t8b 41 fc             \tmov    -0x4(%ecx),%eax
66b7897c:\tff 15 f8 68 fc 66    \tcall   *0x66fc68f8
66b78982:\t83 ec 18             \tsub    $0x18,%esp
"""
I686_SLOT = 0x66FC68F8
X86_64 = """
   6a4c1000:\t48 83 ec 28          \tsub    $0x28,%rsp
   6a4c1004:\t48 8b 41 20          \tmov    0x20(%rcx),%rax
   6a4c1008:\tc3                   \tret
   6a4c1009:\t90                   \tnop
   6a4c2000:\t4c 8d 05 f9 ef ff ff \tlea    -0x1007(%rip),%r8        # 0x6a4c1000
   6a4c2007:\tff 15 33 22 00 00    \tcall   *0x2233(%rip)        # 0x6a4c4240
"""
X86_64_SLOT = 0x6A4C4240


class CallbackRangeTest(unittest.TestCase):
    def test_found_where_the_wait_is_registered(self):
        # (what, disassembly, import slot, the range or a piece of the reason there is none)
        cases = [
            ("i686: the address pushed as third argument, to its ret $0x8", I686, I686_SLOT,
             (0x66B78600, 0x66B78632)),
            ("x86_64: the address in r8, to its ret", X86_64, X86_64_SLOT, (0x6A4C1000, 0x6A4C1009)),
            ("no call through the slot", I686, 0x66FC6960, "0 calls"),
            ("two calls through the slot", I686 + I686.replace("66b789", "66b799"), I686_SLOT,
             "2 calls"),
            ("no third argument before the call",
             I686.replace("movl   $0x66b78600,0x8(%esp)", "movl   $0x66b78600,0x4(%esp)"),
             I686_SLOT, "no callback address"),
            ("an address that begins no instruction",
             I686.replace("$0x66b78600,0x8", "$0x66b78601,0x8"), I686_SLOT, "begins no instruction"),
            ("no return after the callback",
             I686.replace("ret    $0x8", "jmp    *%eax"), I686_SLOT, "no return"),
        ]
        for what, disassembly, slot, expected in cases:
            with self.subTest(what):
                got = crashes.callback_range(disassembly, slot)
                if isinstance(expected, tuple):
                    self.assertEqual(got, expected)
                else:
                    self.assertIsInstance(got, str)
                    self.assertIn(expected, got)


if __name__ == "__main__":
    unittest.main(verbosity=2)
