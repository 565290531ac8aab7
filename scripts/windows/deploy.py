#!/usr/bin/python3
"""Makes a folder of Windows programs run as it stands: copies beside them every DLL they import,
directly or through another DLL, from the given search folders (the cross-built libraries and
the MinGW runtime), and Qt's Windows platform plugin into platforms/ when Qt is used.

    /usr/bin/python3 scripts/windows/deploy.py x86_64|i686 FOLDER [--runtime DIR] [SEARCH_FOLDER...]

--runtime DIR also gathers in DIR every DLL that was taken from outside (and the platform plugin
under DIR/platforms): the libraries, and nothing of ours, for programs the tests copy elsewhere.

The programs and DLLs of FOLDER and one level below it are read (pe_file.py beside this script;
delay-loaded imports count too). A DLL that Windows 7 SP1 itself provides (the fixed list
windows7-dlls.txt, the same for both targets) is never copied; the others are looked for in the
search folders, then the MinGW runtime's, then in FOLDER itself (one of ours, built there); any
import found nowhere is reported and makes the script fail (exit 1), so a missing DLL shows here
rather than as a program that does not start on a customer's Windows 7. Copies replace whatever
differs from their source, so a folder that held a DLL of another build (an older cache entry
selected again) ends up with the one searched for.
"""

import filecmp
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_file  # noqa: E402  (beside this script)

TARGETS = ("x86_64", "i686")
QT_GUI = "Qt5Gui.dll"
# Where Qt's platform plugin lies from the folder of Qt5Gui.dll, and where Qt looks for it:
# platforms/ beside the program.
PLATFORM_PLUGIN = os.path.join("..", "plugins", "platforms", "qwindows.dll")
PLATFORMS = "platforms"


def die(text):
    # As the lane's shell scripts say it (common.sh's qc_die).
    print(time.strftime("[%H:%M:%S] error: ") + text, file=sys.stderr)
    sys.exit(1)


def parse_args(argv):
    if len(argv) < 2 or argv[0] not in TARGETS:
        print("usage: deploy.py x86_64|i686 FOLDER [--runtime DIR] [SEARCH_FOLDER...]",
              file=sys.stderr)
        sys.exit(2)
    arch, folder, rest = argv[0], argv[1], argv[2:]
    runtime = None
    if rest[:1] == ["--runtime"]:
        if len(rest) < 2:
            die("--runtime needs a folder")
        runtime, rest = rest[1], rest[2:]
    return arch, folder, runtime, rest


def toolchain_folders(arch):
    """Where the MinGW-w64 toolchain of ARCH keeps its runtime DLLs (libgcc, libstdc++, winpthread)."""
    triplet = arch + "-w64-mingw32"
    libgcc = subprocess.run([triplet + "-gcc-posix", "-print-libgcc-file-name"], check=True,
                            capture_output=True, text=True).stdout.strip()
    return [os.path.dirname(libgcc), "/usr/%s/lib" % triplet, "/usr/%s/bin" % triplet]


def copy_into(src, folder):
    """Copies SRC into FOLDER unless the same bytes are there already. Not by time stamp: a DLL of
    an older build may well be newer than the one wanted now."""
    dest = os.path.join(folder, os.path.basename(src))
    if not (os.path.isfile(dest) and filecmp.cmp(src, dest, shallow=False)):
        shutil.copy(src, dest)
    return dest


class Deployer:
    def __init__(self, folder, runtime, search):
        self.folder = os.path.normpath(folder)
        self.runtime = runtime
        self.search = search
        # The folder itself last: a DLL that the search folders hold replaces a stale copy there.
        self.closure = pe_file.ImportClosure(search + [folder])

    def take(self, src, sub=""):
        copy_into(src, os.path.join(self.folder, sub))
        if self.runtime:
            copy_into(src, os.path.join(self.runtime, sub))

    def follow(self, paths):
        """Follows the imports of PATHS, copying every DLL found outside the folder and reporting
        every one found nowhere."""
        found, missing = len(self.closure.found), len(self.closure.missing)
        self.closure.follow(paths)
        for src in list(self.closure.found.values())[found:]:
            if os.path.dirname(src) != self.folder:
                self.take(src)
        for name, importer in self.closure.missing[missing:]:
            print("missing: %s (imported by %s)" % (name, os.path.basename(importer)), file=sys.stderr)

    def platform_plugin(self):
        """Qt's platform plugin, when the folder uses Qt, with what it imports."""
        if not pe_file.find_file(self.folder, QT_GUI):
            return
        qt_gui = next(filter(None, (pe_file.find_file(d, QT_GUI) for d in self.search)), None)
        if not qt_gui:
            die("%s is used but not found" % QT_GUI)
        plugin = os.path.normpath(os.path.join(os.path.dirname(qt_gui), PLATFORM_PLUGIN))
        if not os.path.isfile(plugin):
            die("no Windows platform plugin at %s" % plugin)
        os.makedirs(os.path.join(self.folder, PLATFORMS), exist_ok=True)
        self.take(plugin, PLATFORMS)
        self.follow([os.path.join(self.folder, PLATFORMS, os.path.basename(plugin))])


def main(argv):
    arch, folder, runtime, search = parse_args(argv)
    if runtime:
        os.makedirs(os.path.join(runtime, PLATFORMS), exist_ok=True)
    deployer = Deployer(folder, runtime, search + toolchain_folders(arch))
    deployer.follow([os.path.join(folder, rel) for rel in pe_file.pe_files(folder)])
    deployer.platform_plugin()
    return 1 if deployer.closure.missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
