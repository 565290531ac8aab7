#!/usr/bin/env python3
"""Checks in a Wine relay log that a program took the current folder out of its DLL search
before it loaded its module by name.

    module-search-order.py RELAY_LOG MODULE
    module-search-order.py --run WINE WINEPREFIX FOLDER PROGRAM MODULE

RELAY_LOG is what a program wrote on standard error under WINEDEBUG=+relay, with the relay
narrowed to KERNEL32.SetDllDirectoryW and KERNEL32.LoadLibraryA (RelayInclude). Wine stores the
setting of SetDllDirectoryW(L"") but still searches the current folder, so the call itself is
what can be seen there. Prints one line; the exit code is 0 when a call of
SetDllDirectoryW(L"") comes before the first LoadLibraryA of MODULE (a name compared without
regard to case), 1 otherwise.

With --run, the relay log is made here: FOLDER/PROGRAM runs from FOLDER under WINE in WINEPREFIX,
with the relay narrowed for as long as it runs (RelayInclude in the prefix's user registry),
with nothing of the host's environment but what Wine needs (no WINEPATH, which would add folders
to the search) and nothing of the prefix's user environment but its temporary folders (no Qt
plugin path). Wine writes a process's debug output on the standard error it inherits on the
host side, which a Windows parent cannot redirect: so a test under Wine asks for this run
through the host broker (tests/support/host_broker.py) rather than starting the program itself.
"""
import os
import re
import subprocess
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


RELAY_KEY = r"HKCU\Software\Wine\Debug"
RELAY_INCLUDE = "KERNEL32.SetDllDirectoryW;KERNEL32.LoadLibraryA"
USER_ENVIRONMENT_KEY = r"HKCU\Environment"
# Of the host's environment, what a Wine process needs: the display, the locale, the home that
# holds the prefix, and Wine's own variables but WINEPATH and the debug channels.
KEPT = ("DISPLAY", "HOME", "LANG", "LC_ALL", "LOCPATH")
# Of the prefix's user environment, what names only the prefix's own folders.
KEPT_USER = ("TEMP", "TMP")
RUN_TIMEOUT = 90
REG_VALUE = re.compile(r"^\s+(\S+)\s+REG_\w+")


def wine_environment(prefix):
    env = {k: v for k, v in os.environ.items()
           if k in KEPT or (k.startswith("WINE") and k not in ("WINEPATH", "WINEDEBUG"))}
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", PATH="/usr/bin:/bin")
    return env


def cleared_command(names, program):
    """The words after cmd.exe /c that remove the variables NAMES, but KEPT_USER, and then run
    PROGRAM. Separate words without spaces, which Wine hands on unquoted: a quote inside one
    reaches cmd.exe escaped, which it does not read."""
    words = []
    for name in names:
        if name.upper() not in KEPT_USER:
            words += ["set", name + "=&"]
    return words + [program]


def relay_log(wine, prefix, folder, program):
    """The lines PROGRAM of FOLDER writes on standard error under the narrowed relay. Wine adds
    the prefix's user environment (the suite's Qt plugin path among it) to a process started from
    the host, so cmd.exe removes that first, and the program, its child, inherits cmd's standard
    error on the host side."""
    env = wine_environment(prefix)

    def reg(*args):
        return subprocess.run([wine, "reg"] + list(args), env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT, check=True,
                              universal_newlines=True).stdout

    user = [m.group(1) for m in map(REG_VALUE.match, reg("query", USER_ENVIRONMENT_KEY).splitlines()) if m]
    reg("add", RELAY_KEY, "/v", "RelayInclude", "/t", "REG_SZ", "/d", RELAY_INCLUDE, "/f")
    try:
        windows_path = "Z:" + os.path.join(folder, program).replace("/", "\\")
        done = subprocess.run([wine, "cmd.exe", "/c"] + cleared_command(user, windows_path), cwd=folder,
                              env=dict(env, WINEDEBUG="+relay"), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
    finally:
        reg("delete", RELAY_KEY, "/v", "RelayInclude", "/f")
    return done.stderr.decode("utf-8", "replace").splitlines()


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "--run":
        wine, prefix, folder, program, module = sys.argv[2:]
        try:
            lines = relay_log(wine, prefix, folder, program)
        except (OSError, subprocess.SubprocessError) as e:
            print("%s did not run under the relay: %s" % (program, e))
            return 1
        passed, text = verdict(lines, module)
    elif len(sys.argv) == 3:
        with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
            passed, text = verdict(log, sys.argv[2])
    else:
        sys.exit(__doc__)
    print(text)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
