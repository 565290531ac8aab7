#!/usr/bin/python3
"""Which failed tests of a run under Wine died of a race of Wine 8.0's thread pool, and of
nothing else.

    wine-pool-crashes.py CTEST_LOG DLL TEST...

Qt's QProcess waits for a child's end through QWinEventNotifier, whose wait callback runs on a
thread-pool thread; Qt unregisters the wait with UnregisterWaitEx(..., INVALID_HANDLE_VALUE),
which on Windows returns only once no callback runs any more. Under Wine 8.0 (for i686 in its
WoW64 mode and for x86_64 alike) a callback now and then still runs on a notifier already freed,
and the test process takes an access violation inside Qt5Core.dll (Qt Test reports "A crash
occurred", the exception address, code 0xc0000005 and, for x86_64, a stack through Wine's
rtl_wait_callback; the run then often hangs until its time-out). It is neither our code's nor
one that Windows has.

CTEST_LOG is the output of `ctest --output-on-failure --output-log`, DLL the Qt5Core.dll the tests
load (its image base and size bound the addresses taken for it). Prints each TEST whose output
holds that report with an address inside DLL and no other failure, one a line. Exits 0.
"""

import re
import sys

RESULT = re.compile(r"^\s*\d+/\d+ Test +#\d+: (?P<name>\S+) ")
START = re.compile(r"^\s+Start +\d+: ")
CRASH = re.compile(r"^A crash occurred in ")
ADDRESS = re.compile(r"^Exception address: 0x(?P<address>[0-9a-fA-F]+)")
CODE = re.compile(r"^Exception code\s*: 0x(?P<code>[0-9a-fA-F]+)")
# Qt Test's lines for a failed check: a test that also failed one is not forgiven.
FAILED_CHECK = re.compile(r"^(FAIL!|XPASS) ")
ACCESS_VIOLATION = 0xC0000005


def outputs(log_text):
    """{test name: the lines ctest printed for it after its result line}."""
    found, current = {}, None
    for line in log_text.splitlines():
        m = RESULT.match(line)
        if m:
            current = m.group("name")
            found[current] = []
            continue
        if START.match(line):
            current = None
            continue
        if current is not None:
            found[current].append(line)
    return found


def image_range(dll_path):
    import pefile  # only here: the functions above serve where pefile is not installed

    pe = pefile.PE(dll_path, fast_load=True)
    base = pe.OPTIONAL_HEADER.ImageBase
    return base, base + pe.OPTIONAL_HEADER.SizeOfImage


def forgiven(lines, low, high):
    crashed = in_dll = False
    code = None
    for line in lines:
        if FAILED_CHECK.match(line):
            return False
        if CRASH.match(line):
            crashed = True
        m = ADDRESS.match(line)
        if m and crashed:
            in_dll = low <= int(m.group("address"), 16) < high
        m = CODE.match(line)
        if m and crashed:
            code = int(m.group("code"), 16)
    return crashed and in_dll and code == ACCESS_VIOLATION


def main(argv):
    if len(argv) < 2:
        print("usage: wine-pool-crashes.py CTEST_LOG DLL TEST...", file=sys.stderr)
        return 2
    with open(argv[0], encoding="utf-8", errors="replace") as f:
        found = outputs(f.read())
    low, high = image_range(argv[1])
    for name in argv[2:]:
        if forgiven(found.get(name, []), low, high):
            print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
