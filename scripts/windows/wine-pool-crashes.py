#!/usr/bin/python3
"""Which failed tests of a run under Wine died of a race of Wine 8.0's thread pool, and of
nothing else.

    wine-pool-crashes.py CTEST_LOG DLL TEST...
    wine-pool-crashes.py --callback DLL

Qt's QProcess waits for a child's end through QWinEventNotifier, whose wait callback runs on a
thread-pool thread; Qt unregisters the wait with UnregisterWaitEx(..., INVALID_HANDLE_VALUE),
which on Windows returns only once no callback runs any more. Under Wine 8.0 (for i686 in its
WoW64 mode and for x86_64 alike) a callback now and then still runs on a notifier already freed,
and the test process takes an access violation in that callback (Qt Test reports "A crash
occurred", the exception address, code 0xc0000005 and, for x86_64, a stack through Wine's
rtl_wait_callback; the run then often hangs until its time-out). It is neither our code's nor
one that Windows has.

Only that callback is Wine's: a crash anywhere else in Qt5Core.dll may be ours (a reference
count of ours that frees what Qt still uses), so it stands. The callback is a static function of
Qt's, so neither the DLL's exports nor a link map name it; it is found where Qt hands it to the
system: the one call of RegisterWaitForSingleObject in DLL (through its import slot) takes the
callback's address as its third argument, and the callback runs from there to its first return.

CTEST_LOG is the output of `ctest --output-on-failure --output-log`, DLL the Qt5Core.dll the tests
load. Prints each TEST whose output holds that report with an address inside the callback and no
other failure, one a line; when the callback cannot be found, none. --callback prints the
callback's range ("0xSTART-0xEND", END past its last byte) or says why there is none (exit 1).
Exits 0 otherwise.
"""

import os
import re
import subprocess
import sys

RESULT = re.compile(r"^\s*\d+/\d+ Test +#\d+: (?P<name>\S+) ")
START = re.compile(r"^\s+Start +\d+: ")
CRASH = re.compile(r"^A crash occurred in ")
ADDRESS = re.compile(r"^Exception address: 0x(?P<address>[0-9a-fA-F]+)")
CODE = re.compile(r"^Exception code\s*: 0x(?P<code>[0-9a-fA-F]+)")
# Qt Test's lines for a failed check: a test that also failed one is not forgiven.
FAILED_CHECK = re.compile(r"^(FAIL!|XPASS) ")
ACCESS_VIOLATION = 0xC0000005

# objdump -d lines: "  66b7897c:\tff 15 f8 68 fc 66    \tcall   *0x66fc68f8"
INSTRUCTION = re.compile(r"^\s*(?P<address>[0-9a-f]+):\t(?P<bytes>(?:[0-9a-f]{2} )+)\s*(?:\t(?P<text>.*))?$")
# The third argument of a call: on the stack at 8 for i686's stdcall, in r8 for x86_64.
THIRD_ARGUMENT = [re.compile(r"^movl?\s+\$0x(?P<value>[0-9a-f]+),0x8\(%esp\)"),
                  re.compile(r"^(?:lea|mov)\s+\S+,%r8\s+# 0x(?P<value>[0-9a-f]+)(?:\s|$)"),
                  re.compile(r"^movabs\s+\$0x(?P<value>[0-9a-f]+),%r8$")]
# How far back from the call its third argument may be set.
ARGUMENT_WINDOW = 16
# A wait callback is a few dozen instructions; a return further away is not its own.
CALLBACK_LIMIT = 4096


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


def instructions(disassembly):
    """[(address, length, text)] of objdump -d's output; a continued line of bytes adds to the
    length of the instruction before it."""
    found = []
    for line in disassembly.splitlines():
        m = INSTRUCTION.match(line)
        if not m:
            continue
        size = len(m.group("bytes").split())
        if m.group("text") is None:
            if found:
                address, length, text = found[-1]
                found[-1] = (address, length + size, text)
            continue
        found.append((int(m.group("address"), 16), size, m.group("text").strip()))
    return found


def callback_range(disassembly, import_slot):
    """(start, end) of the function that the one call through import_slot takes as its third
    argument, end past its first return; or a text saying why there is none."""
    code = instructions(disassembly)
    # i686: "call *0xSLOT"; x86_64: "call *0x...(%rip)  # 0xSLOT", either perhaps with a name.
    through_slot = re.compile(r"^call\s.*(?:\*|# )0x%x(?:\s|$)" % import_slot)
    slot = "0x%x" % import_slot
    calls = [i for i, (_, _, text) in enumerate(code) if through_slot.match(text)]
    if len(calls) != 1:
        return "%d calls through the import slot %s, where one was expected" % (len(calls), slot)
    start = None
    for _, _, text in reversed(code[max(0, calls[0] - ARGUMENT_WINDOW):calls[0]]):
        for pattern in THIRD_ARGUMENT:
            m = pattern.match(text)
            if m:
                start = int(m.group("value"), 16)
                break
        if start is not None:
            break
    if start is None:
        return "no callback address set up before the call at 0x%x" % code[calls[0]][0]
    first = next((i for i, (address, _, _) in enumerate(code) if address == start), None)
    if first is None:
        return "the callback's address 0x%x begins no instruction" % start
    for address, length, text in code[first:]:
        if address - start > CALLBACK_LIMIT:
            break
        if text == "ret" or text.startswith("ret ") or text.startswith("ret\t"):
            return start, address + length
    return "no return within %d bytes of the callback at 0x%x" % (CALLBACK_LIMIT, start)


def wait_callback(dll_path):
    """(start, end) of Qt's wait callback in the DLL, or a text saying why there is none."""
    # Only here: the functions above serve where python3-pefile is not installed.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import pe_file

    image = pe_file.PEFile(dll_path)
    slots = image.import_slots("kernel32.dll", "RegisterWaitForSingleObject")
    if len(slots) != 1:
        return "%s imports RegisterWaitForSingleObject %d times" % (dll_path, len(slots))
    if image.target is None:
        return "%s is for machine 0x%x" % (dll_path, image.machine)
    objdump = image.target + "-w64-mingw32-objdump"
    try:
        disassembly = subprocess.run([objdump, "-d", dll_path], check=True, capture_output=True,
                                     text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        return "%s could not disassemble %s: %s" % (objdump, dll_path, e)
    return callback_range(disassembly, slots[0])


def forgiven(lines, low, high):
    crashed = in_callback = False
    code = None
    for line in lines:
        if FAILED_CHECK.match(line):
            return False
        if CRASH.match(line):
            crashed = True
        m = ADDRESS.match(line)
        if m and crashed:
            in_callback = low <= int(m.group("address"), 16) < high
        m = CODE.match(line)
        if m and crashed:
            code = int(m.group("code"), 16)
    return crashed and in_callback and code == ACCESS_VIOLATION


def main(argv):
    if len(argv) == 2 and argv[0] == "--callback":
        found = wait_callback(argv[1])
        if isinstance(found, str):
            print(found)
            return 1
        print("0x%x-0x%x" % found)
        return 0
    if len(argv) < 2:
        print("usage: wine-pool-crashes.py CTEST_LOG DLL TEST... | --callback DLL", file=sys.stderr)
        return 2
    with open(argv[0], encoding="utf-8", errors="replace") as f:
        found = outputs(f.read())
    callback = wait_callback(argv[1])
    if isinstance(callback, str):
        print("Qt's wait callback not found, no crash forgiven: " + callback, file=sys.stderr)
        return 0
    for name in argv[2:]:
        if forgiven(found.get(name, []), *callback):
            print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
