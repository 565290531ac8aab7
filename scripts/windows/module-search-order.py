#!/usr/bin/env python3
"""Checks in a Wine relay log that a program took the current folder out of its DLL search
before it loaded its module by name.

    module-search-order.py RELAY_LOG MODULE

RELAY_LOG is what a program wrote on standard error under WINEDEBUG=+relay, with the relay
narrowed to KERNEL32.SetDllDirectoryW and KERNEL32.LoadLibraryA (RelayInclude). Wine stores the
setting of SetDllDirectoryW(L"") but still searches the current folder, so the call itself is
what can be seen there. Prints one line; the exit code is 0 when a call of
SetDllDirectoryW(L"") comes before the first LoadLibraryA of MODULE (a name compared without
regard to case), 1 otherwise.
"""
import re
import sys

# A string argument shows as its address and its text; a null one as its address alone.
CALL = re.compile(r'^[0-9a-f]+:Call KERNEL32\.(SetDllDirectoryW|LoadLibraryA)\([0-9a-f]+(?: (L?"[^"]*"))?')


def verdict(lines, module):
    cleared = False
    for line in lines:
        match = CALL.match(line)
        if not match:
            continue
        function, argument = match.groups()
        if function == "SetDllDirectoryW":
            cleared = argument == 'L""'
        elif argument and argument[1:-1].lower() == module.lower():
            if cleared:
                return True, 'SetDllDirectoryW(L"") before LoadLibraryA("%s")' % module
            return False, 'LoadLibraryA("%s") without SetDllDirectoryW(L"") before it' % module
    return False, 'no LoadLibraryA("%s") in the relay log' % module


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        passed, text = verdict(log, sys.argv[2])
    print(text)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
