#!/usr/bin/python3
"""Checks Windows deploy folders and release packages as Windows will see them, and prints one
table for all of them.

    check-deploy.py --manifest FILE [--without-qt TARGET]... [--version X.Y.Z] TARGET=FOLDER...
    check-deploy.py --manifest FILE --package [--notices NAME[,NAME...]]... [--build-path FOLDER]...
                    [--without-qt TARGET]... [--version X.Y.Z] TARGET=FOLDER...
    check-deploy.py --package --zip ZIP [--unpack-over HOST]

TARGET is x86_64 or i686 (the MinGW-w64 target the folder was built for). Each folder is a
deploy folder as scripts/windows/deploy.py leaves it (build-win64/bin, build-win32/bin) or, with
--package, the top folder of an unpacked release zip. FILE is the build's manifest of what ships
and what a deploy folder holds (bin/shipped.json, read with shipped.py beside this script): its
files, the programs' subsystems, the exports each must carry, which need Qt, what each file that
ships may import, and the version.

Deploy folders. For every program, module and DLL in the folder and one level below it:

- machine: AMD64 for x86_64, I386 for i686;
- every program of an i686 folder is large-address-aware (IMAGE_FILE_LARGE_ADDRESS_AWARE);
- every imported DLL is in the folder itself or is one that Windows 7 SP1 ships without updates
  (windows7-dlls.txt beside this script); every function imported from a DLL of the folder is
  exported by it (a stale copy shows here), and none imported from Windows is one Windows 7 lacks;
- programs: the manifest's subsystem; one application manifest asking for "asInvoker" without
  UI access and naming Windows 7, 8, 8.1 and 10/11 as supported; version information with the
  project's version and the file's own name;
- the manifest's exports, undecorated.

A deploy folder built with Qt must hold every file the manifest lists for a deploy folder (the
programs, the platform plugin and the stand-ins of the desktop application and its modules); one
built without Qt (--without-qt TARGET) only those that need no Qt.

Packages. The zip is unpacked into the desktop application's own folder, which already holds
what host-dlls.txt (beside this script) lists: Qt 5 and its platform plugin, the MinGW-w64
runtime, the desktop application, its modules and their files. So a package holds only what this
project ships:

- what the manifest ships (without --without-qt TARGET also what needs Qt), and
  companion-licenses/ with README.txt and, for each NAME of --notices (the
  libraries linked into what ships), companion-licenses/NAME.txt, none of them empty;
- nothing else: a file on the host's list, wherever in the package, fails without being opened
  (Ostrel.dll is an INI text), and so does any other program or shared library, anywhere, and
  any other file outside companion-licenses/, as does an empty folder;
- the files that ship pass the checks of a deploy folder's (machine, large-address, subsystem,
  manifest, version, exports), but for their imports: each may import Windows 7 SP1's DLLs, and
  of the package's and the host's DLLs those the manifest lets it (Lindro and zbar must run from
  any folder, so they may import nothing of the host's). Functions imported from a DLL of the
  package must be exported by it, and none imported from Windows may be one Windows 7 lacks;
- the programs carry no debug information (no section .debug* or .zdebug*, with long section
  names read from the COFF string table) and have a .gnu_debuglink section naming
  <program>.debug, the file of the symbols zip;
- the files that ship hold no absolute path of the build machine, in 8-bit or UTF-16
  text: none beginning with /var/cache/, /tmp/, /usr/, /build, /root or /home, nor with a folder
  given with --build-path (the libraries' cache, the source tree). Such a path differs from one
  machine and cache to the next, so the zip would too, and on Windows a path beginning with '/'
  is read from the root of the current drive, where any account may create it. The licence
  notices are not searched: they are Debian's texts, which name /usr/share/common-licenses;
- the files that ship name no plugin that a library linked into them loads by a bare
  name (LOADABLE_PLUGINS): Windows looks for such a DLL in the current folder and in PATH, where
  another account may have put one.

The zip itself (--zip). Before it is unpacked, its listing: every entry lies below one top
folder, named as the manifest's package (quillo-companions-<version>-win32/), and is a plain
path there (no "..", ".", backslash or empty part). With --unpack-over HOST, the folder it is to be unpacked over (the top folder's
content goes into HOST), no entry may replace anything HOST holds, with names compared ignoring
case as Windows does: no file of the zip where HOST has a file or a folder, no folder of the zip
where HOST has a file. Prints one line; then unpacking over HOST overwrites nothing.

Each cell of the table reads "ok" and what was found (machine, "large-address", subsystem,
"manifest", the version, "exports", the debug link), or "FAIL" and the checks that failed; the
failures are listed below it with their reasons. The version defaults to the manifest's.

Exits with 0 when every check passes, 1 when any fails, 2 on a usage error. Needs Debian's
python3-pefile.
"""

import argparse
import os
import re
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pe_file  # noqa: E402  (beside this script)
import shipped  # noqa: E402

HOST_DLLS = os.path.join(HERE, "host-dlls.txt")

MACHINES = {
    "x86_64": ("AMD64", pe_file.MACHINE_AMD64),
    "i686": ("I386", pe_file.MACHINE_I386),
}

# The tables below come from the build's manifest of what ships (shipped.py beside this script;
# use_manifest fills them).
# The files a deploy folder must hold: name -> built only with Qt.
FILES = {}
# What a package holds besides companion-licenses/: name -> (built only with Qt, the DLLs of the
# package it may import (ANY_OF_THE_PACKAGE: every one), whether it may import the host's).
ANY_OF_THE_PACKAGE = None
PACKAGE_FILES = {}
LICENSES = "companion-licenses"
LICENSES_README = LICENSES + "/README.txt"
# Names that shared libraries go by. One so named, or any PE image, is a library that does not
# ship wherever in the package it lies, companion-licenses/ included.
SHARED_LIBRARY = re.compile(r"\.(dll|drv|ocx|cpl|sys|so(\.[0-9]+)*|dylib)$", re.IGNORECASE)
# The programs: name -> subsystem.
PROGRAMS = {}
# Exports that callers look up by these exact names: name -> [export].
EXPORTS = {}


def use_manifest(manifest):
    """Fills the tables above from MANIFEST (shipped.load), in its order."""
    for f in manifest.files:
        if f.deploy:
            FILES[f.name] = f.qt
        if f.ships:
            PACKAGE_FILES[f.name] = (f.qt, f.package_imports, f.host_imports)
        if f.is_program:
            PROGRAMS[f.name] = f.subsystem
        if f.exports:
            EXPORTS[f.name] = f.exports


# Where absolute paths of a Linux build machine begin. A prefix without a trailing '/' must end
# there ("/home" or "/home/...", not "/homepage"); any of them must begin a path, not continue one
# ("/quillo-companions/build/..." is the tree's mapped name, no folder of the machine), though it
# may follow an option's letters ("-I/usr/include").
BUILD_PATH_PREFIXES = ("/var/cache/", "/tmp/", "/usr/", "/build", "/root", "/home")
# What names a plugin that a library loads by a bare name, which Windows looks for in the current
# folder and PATH: the text in the library's code, and what it is.
LOADABLE_PLUGINS = {
    b"opencv_core_parallel_": "OpenCV's parallel back-end plugins (opencv_core_parallel_*.dll; "
                              "build it with PARALLEL_ENABLE_PLUGINS=OFF)",
    b"opencv_videoio_": "OpenCV's video I/O plugins (opencv_videoio_*.dll)",
    b"opencv_highgui_": "OpenCV's GUI plugins (opencv_highgui_*.dll)",
}

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10/11",
}
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1

# Functions of Windows 7's own DLLs that appeared only in later Windows (or, for the DLL
# directory functions, in an update that an un-updated Windows 7 lacks). Not every such function:
# those that toolchains and libraries import when they are built for a newer Windows.
NEWER_THAN_WINDOWS_7 = {
    "kernel32.dll": {
        "AddDllDirectory", "RemoveDllDirectory", "SetDefaultDllDirectories",
        "CopyFile2", "CreateFile2", "CreateFileMappingFromApp", "MapViewOfFileFromApp",
        "GetSystemTimePreciseAsFileTime", "GetCurrentThreadStackLimits", "GetOverlappedResultEx",
        "InitializeSynchronizationBarrier", "EnterSynchronizationBarrier",
        "DeleteSynchronizationBarrier", "PrefetchVirtualMemory", "GetFirmwareType",
        "GetProcessMitigationPolicy", "SetProcessMitigationPolicy",
        "GetCurrentPackageId", "GetCurrentPackageFullName", "GetCurrentPackageFamilyName",
        "GetPackageFamilyName", "SetThreadDescription", "GetThreadDescription",
        "VirtualAllocFromApp", "GetTempPath2A", "GetTempPath2W",
    },
    "user32.dll": {
        "GetDpiForWindow", "GetDpiForSystem", "GetSystemMetricsForDpi",
        "SystemParametersInfoForDpi", "AdjustWindowRectExForDpi", "EnableNonClientDpiScaling",
        "SetProcessDpiAwarenessContext", "SetThreadDpiAwarenessContext",
        "GetThreadDpiAwarenessContext", "GetAwarenessFromDpiAwarenessContext",
        "AreDpiAwarenessContextsEqual", "LogicalToPhysicalPointForPerMonitorDPI",
        "PhysicalToLogicalPointForPerMonitorDPI", "EnableMouseInPointer",
        "IsMouseInPointerEnabled", "GetPointerType", "GetPointerInfo", "GetPointerFrameInfo",
        "GetPointerPenInfo", "GetPointerTouchInfo", "GetPointerDevice", "GetPointerDevices",
        "RegisterPointerDeviceNotifications", "GetDisplayAutoRotationPreferences",
        "SetDisplayAutoRotationPreferences",
    },
    "advapi32.dll": {"EventSetInformation"},
    "bcrypt.dll": {"BCryptHash", "BCryptKeyDerivation", "BCryptCreateMultiHash"},
}


def read_host_files(path=HOST_DLLS):
    """The names of host-dlls.txt, lower case: paths with '/' and plain file names."""
    return pe_file.read_names(path)


def version_numbers(text):
    """"1.0.0" as the four numbers of a VERSIONINFO."""
    parts = [int(p) for p in text.split(".")]
    return tuple((parts + [0, 0, 0, 0])[:4])


class FileReport:
    """The outcome of the checks of one file: a short summary and the reasons of any failure."""

    def __init__(self):
        self.notes = []
        self.failures = []

    def note(self, text):
        self.notes.append(text)

    def fail(self, check, text):
        self.failures.append("%s: %s" % (check, text))

    def cell(self):
        if self.failures:
            return "FAIL " + ", ".join(sorted({f.split(":", 1)[0] for f in self.failures}))
        return " ".join(["ok"] + self.notes)


def check_manifest(image, report):
    failures_before = len(report.failures)
    manifests = image.manifests()
    if not manifests:
        report.fail("manifest", "no application manifest (RT_MANIFEST)")
        return
    if len(manifests) > 1:
        report.fail("manifest", "%d manifests; Windows reads one" % len(manifests))
        return
    ident, data = manifests[0]
    if ident != CREATEPROCESS_MANIFEST_RESOURCE_ID:
        report.fail("manifest", "manifest has ID %s, not CREATEPROCESS_MANIFEST_RESOURCE_ID (1)" % ident)
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as e:
        report.fail("manifest", "not well-formed XML (%s)" % e)
        return
    local = lambda tag: tag.rsplit("}", 1)[-1]
    levels = [e for e in root.iter() if local(e.tag) == "requestedExecutionLevel"]
    if len(levels) != 1:
        report.fail("manifest", "%d requestedExecutionLevel elements, want one" % len(levels))
    else:
        level, ui = levels[0].get("level"), levels[0].get("uiAccess")
        if level != "asInvoker" or ui != "false":
            report.fail("manifest", 'requestedExecutionLevel level="%s" uiAccess="%s", want "asInvoker", "false"'
                        % (level, ui))
    ids = {(e.get("Id") or "").lower() for e in root.iter() if local(e.tag) == "supportedOS"}
    missing = [name for guid, name in SUPPORTED_OS.items() if guid not in ids]
    if missing:
        report.fail("manifest", "supportedOS lacks " + ", ".join(missing))
    if len(report.failures) == failures_before:
        report.note("manifest")


def check_version(image, name, version, report):
    info = image.version_info()
    if not info:
        report.fail("version", "no version information (VERSIONINFO)")
        return
    want = version_numbers(version)
    for label, got in (("file", info.file_version), ("product", info.product_version)):
        if got != want:
            report.fail("version", "%s version %s, want %s" % (label, ".".join(map(str, got)), version))
    strings = info.strings
    for key in ("FileVersion", "ProductVersion"):
        if strings.get(key) != version:
            report.fail("version", '%s "%s", want "%s"' % (key, strings.get(key, ""), version))
    if strings.get("OriginalFilename", "").lower() != name.lower():
        report.fail("version", 'OriginalFilename "%s", want "%s"' % (strings.get("OriginalFilename", ""), name))
    for key in ("CompanyName", "ProductName", "FileDescription"):
        if not strings.get(key):
            report.fail("version", "no " + key)
    if not any(f.startswith("version") for f in report.failures):
        report.note(version)


class Folder:
    """One deploy folder: its target, what it should hold, and its files opened as PE images."""

    package = False

    @property
    def order(self):
        """The order of the table's rows: these first, then the rest by name."""
        return list(FILES)

    def __init__(self, target, path, with_qt):
        self.target = target
        self.path = path
        self.with_qt = with_qt
        self.files = pe_file.pe_files(path)
        # The loader looks for a DLL's imports beside the program, not beside a plugin: only the
        # top level counts as "in the folder".
        self.top = {f.lower(): f for f in self.files if "/" not in f}
        self._images = {}

    def expected(self):
        return [f for f, qt in FILES.items() if self.with_qt or not qt]

    def rank(self, rel):
        """Where REL's row goes: ORDER first, then the rest by name."""
        return (self.order.index(rel) if rel in self.order else len(self.order), rel.lower())

    def file_path(self, rel):
        return os.path.join(self.path, rel)

    def image(self, rel):
        """The file REL as a pe_file.PEFile, opened once."""
        if rel not in self._images:
            self._images[rel] = pe_file.PEFile(self.file_path(rel))
        return self._images[rel]


def all_files(folder):
    """Relative paths (with '/') of every file below FOLDER, and of every folder that holds none."""
    files, empty = [], []
    for root, dirs, names in os.walk(folder):
        dirs.sort()
        rel_root = os.path.relpath(root, folder).replace(os.sep, "/")
        prefix = "" if rel_root == "." else rel_root + "/"
        files.extend(prefix + n for n in sorted(names))
        if prefix and not names and not dirs:
            empty.append(prefix)
    return files, empty


class Package(Folder):
    """An unpacked release zip. Its rows are named as PACKAGE_FILES and the notices are, whatever
    case the zip gives them (Windows does not tell the two apart); file_path finds the file."""

    package = True

    @property
    def order(self):
        return list(PACKAGE_FILES) + [LICENSES_README]

    def __init__(self, target, path, with_qt, notices, host_files):
        self.target = target
        self.path = path
        self.with_qt = with_qt
        self.host_files = host_files
        self.notices = [LICENSES_README] + ["%s/%s.txt" % (LICENSES, n) for n in notices]
        found, self.empty_folders = all_files(path)
        canonical = {n.lower(): n for n in self.expected()}
        # Row name -> the file's path in the package. Of two files whose names differ only in
        # case (which no Windows folder holds), the second keeps its own name, and so fails.
        self.paths = {}
        for f in found:
            row = canonical.get(f.lower(), f)
            self.paths[row if row not in self.paths else f] = f
        self.files = list(self.paths) + self.empty_folders
        self.paths.update({d: d for d in self.empty_folders})
        # The DLLs (and programs) that ship, by lower-case name, as the loader finds them.
        self.top = {n.lower(): n for n in PACKAGE_FILES if n in self.paths and n in self.expected()}
        self._images = {}

    def expected(self):
        return [f for f, (qt, _, _) in PACKAGE_FILES.items() if self.with_qt or not qt] + self.notices

    def file_path(self, rel):
        return os.path.join(self.path, self.paths.get(rel, rel))

    def rank(self, rel):
        # The notices right after the README, what does not belong last.
        if rel not in self.order and rel.lower().startswith(LICENSES + "/"):
            return (len(self.order), rel.lower())
        return (self.order.index(rel) if rel in self.order else len(self.order) + 1, rel.lower())

    def on_host_list(self, rel):
        lower = rel.lower()
        return lower in self.host_files or lower.rsplit("/", 1)[-1] in self.host_files


def check_exported(folder, dll, entry, report):
    """Every function that ENTRY imports from DLL, a file of the folder, is exported by it."""
    names, ordinals = folder.image(folder.top[dll.lower()]).exports()
    for imp in entry.functions:
        if imp.name:
            if imp.name not in names:
                report.fail("imports", "%s from %s, which does not export it (stale copy?)" % (imp.name, dll))
        elif imp.ordinal not in ordinals:
            report.fail("imports", "ordinal %d from %s, which does not export it" % (imp.ordinal, dll))


def check_not_newer(dll, entry, report):
    """No function that ENTRY imports from DLL, one of Windows', is one that Windows 7 lacks."""
    newer = NEWER_THAN_WINDOWS_7.get(dll.lower(), set())
    for imp in entry.functions:
        if imp.name in newer:
            report.fail("imports", "%s from %s, which Windows 7 lacks" % (imp.name, dll))


def check_imports(folder, image, windows_dlls, report):
    for entry in image.imports():
        dll = entry.name
        key = dll.lower()
        if key in folder.top:
            check_exported(folder, dll, entry, report)
        elif key in windows_dlls:
            check_not_newer(dll, entry, report)
        else:
            report.fail("imports", "%s: neither in the folder nor a DLL of Windows 7 SP1" % dll)


def check_package_imports(package, name, image, windows_dlls, report):
    _, own, host = PACKAGE_FILES[name]
    allowed = set(package.top) if own is ANY_OF_THE_PACKAGE else {d.lower() for d in own}
    only = " and ".join(["Windows 7 SP1's DLLs"] + [d for d in own or ()])
    for entry in image.imports():
        dll = entry.name
        key = dll.lower()
        if key in windows_dlls:
            check_not_newer(dll, entry, report)
        elif key in package.host_files:
            # The host's copy is what the program will find; this package has no say in it.
            if not host:
                report.fail("imports", "%s: on the host's list, but %s runs from any folder and may "
                                       "import only %s" % (dll, name, only))
        elif key in allowed and key in package.top:
            check_exported(package, dll, entry, report)
        elif key in allowed:
            report.fail("imports", "%s: not in the package" % dll)
        elif key in package.top:
            report.fail("imports", "%s: in the package, but %s may import only %s" % (dll, name, only))
        elif host:
            report.fail("imports", "%s: neither in the package, nor a DLL of Windows 7 SP1, nor on "
                                   "the host's list" % dll)
        else:
            report.fail("imports", "%s: %s may import only %s" % (dll, name, only))


def check_debug(image, name, report):
    names = [s.name for s in image.sections()]
    debug = [n for n in names if n.startswith((".debug", ".zdebug"))]
    if debug:
        report.fail("debug", "debug information left in (%s): strip it into %s.debug"
                    % (", ".join(debug), name))
    unknown = [n for n in names if n.startswith("/")]
    if unknown:
        report.fail("debug", "section names %s not in the COFF string table: debug information "
                             "or not, cannot be told" % ", ".join(unknown))
    links = image.debuglinks()
    want = name + ".debug"
    if not links:
        report.fail("debuglink", "no .gnu_debuglink section (objcopy --add-gnu-debuglink=%s)" % want)
    elif len(links) > 1:
        report.fail("debuglink", "%d .gnu_debuglink sections, want one" % len(links))
    else:
        got = links[0]
        if got.lower() != want.lower():
            report.fail("debuglink", 'names "%s", want "%s"' % (got, want))
        else:
            report.note("debuglink " + got)


# The characters that continue a path's name.
PATH_CHARACTERS = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._~+-")


def build_paths_in(data, paths):
    """The paths in DATA that begin with one of PATHS (see BUILD_PATH_PREFIXES), stored as 8-bit
    or as UTF-16 (little-endian) text, in the order found, each once: the text up to a NUL, a
    blank or a quote, at most 120 characters."""
    found = []
    for path in paths:
        for encoding, width in (("latin-1", 1), ("utf-16-le", 2)):
            needle = path.encode(encoding)
            char = lambda at: data[at:at + width].decode(encoding, "replace")
            start = data.find(needle)
            while start >= 0:
                end = start + len(needle)
                # It begins a path: before it, back to the first character that cannot be in a
                # name, comes no '/' ("-I/usr/include" begins one, "/quillo-companions/build"
                # does not). Without a trailing '/', no name character follows it.
                before = start - width
                while before >= 0 and char(before) in PATH_CHARACTERS:
                    before -= width
                if (before < 0 or char(before) != "/") and (
                        path.endswith("/") or char(end) not in PATH_CHARACTERS):
                    text = data[start:start + 120 * width].decode(encoding, "replace")
                    text = re.split(r"[\0\s\"']", text, 1)[0]
                    if text not in found:
                        found.append(text)
                start = data.find(needle, start + 1)
    return found


def check_build_paths(image, paths, report):
    found = build_paths_in(image.data, paths)
    if found:
        report.fail("build-paths", "%d path%s of the build machine: %s" % (
            len(found), "" if len(found) == 1 else "s", ", ".join(found[:4]) + (", ..." if len(found) > 4 else "")))


def check_plugins(image, report):
    for text, what in LOADABLE_PLUGINS.items():
        if image.contains(text):
            report.fail("plugins", "names %s, which would be loaded from the current folder or PATH" % what)


def classify_extra(package, rel):
    """Why a file of the package that is none of PACKAGE_FILES must not be there, or None for a
    notice."""
    if package.on_host_list(rel):
        return "on the host's list: the desktop application's folder provides it"
    if rel.endswith("/"):
        return "a folder that does not ship"
    is_pe = pe_file.looks_like_pe(package.file_path(rel))
    if rel.lower().endswith(".exe"):
        what = "a program that does not ship"
    elif SHARED_LIBRARY.search(rel) or is_pe:
        what = "a shared library that does not ship"
    elif rel.lower().startswith(LICENSES + "/"):
        return None
    else:
        return "not something the package ships (%s, %s/)" % (", ".join(PACKAGE_FILES), LICENSES)
    if rel in PACKAGE_FILES:
        what += " in a package built without Qt"
    return what


def check_file(folder, rel, version, windows_dlls, build_paths=None):
    report = FileReport()
    name = rel.rsplit("/", 1)[-1]
    if folder.package and (rel not in PACKAGE_FILES or rel not in folder.expected()):
        reason = classify_extra(folder, rel)
        if reason:
            report.fail("ships", reason)
        elif os.path.getsize(folder.file_path(rel)) == 0:
            report.fail("notice", "empty")
        return report
    try:
        image = folder.image(rel)
    except pe_file.FormatError as e:
        report.fail("format", "not a PE image (%s)" % e)
        return report

    want_machine, want_code = MACHINES[folder.target]
    if image.machine != want_code:
        report.fail("machine", "%s, want %s" % (image.machine_name, want_machine))
    else:
        report.note(want_machine)

    is_exe = rel.lower().endswith(".exe")
    # Without the flag a 32-bit program gets 2 GiB of address space even on 64-bit Windows, where
    # it could have 4: too little room for Lindro's largest images (OpenCV's HDR and PFM readers
    # take one 768 MiB buffer at 8192x8192). MinGW's x86_64 linker always sets it and cannot be
    # told otherwise; DLLs share the program's address space and their flag is not read.
    if is_exe and folder.target == "i686":
        if image.large_address_aware:
            report.note("large-address")
        else:
            report.fail("large-address", "not large-address-aware (link with -Wl,--large-address-aware)")

    is_program = "/" not in rel and name in PROGRAMS
    if is_program:
        want_subsystem = PROGRAMS[name]
        got = image.subsystem_name
        if got != want_subsystem:
            report.fail("subsystem", "%s, want %s" % (got, want_subsystem))
        else:
            report.note(got)
        check_manifest(image, report)
        check_version(image, name, version, report)

    if "/" not in rel and name in EXPORTS:
        names, _ = image.exports()
        missing = [e for e in EXPORTS[name] if e not in names]
        for e in missing:
            decorated = sorted(n for n in names if n.lstrip("_").split("@", 1)[0] == e)
            report.fail("exports", "no %s%s" % (e, " (only %s)" % ", ".join(decorated) if decorated else ""))
        if not missing:
            report.note("exports")

    if folder.package:
        check_plugins(image, report)
        if is_program:
            check_debug(image, name, report)
        check_package_imports(folder, name, image, windows_dlls, report)
        check_build_paths(image, build_paths, report)
    else:
        check_imports(folder, image, windows_dlls, report)
    return report


def zip_layout_problems(entries, top):
    """What breaks the layout of the zip entries ENTRIES (names as listed, '/' ending a folder):
    entries outside the one top folder TOP/ (the manifest's package name), or not a plain path
    below it."""
    problems = []
    for entry in entries:
        first, sep, rel = entry.partition("/")
        if not sep or first != top:
            problems.append("%s lies outside the top folder %s/" % (entry, top))
            continue
        parts = rel[:-1].split("/") if rel.endswith("/") else rel.split("/")
        if rel and ("\\" in rel or any(p in ("", ".", "..") for p in parts)):
            problems.append("%s is not a plain path below %s/" % (entry, top))
    if not entries:
        problems.append("no entry at all")
    return problems


def host_tree(host):
    """The files and the folders below HOST, as lower-case relative paths with '/'."""
    files, folders = set(), set()
    for root, dirs, names in os.walk(host):
        rel_root = os.path.relpath(root, host).replace(os.sep, "/")
        prefix = "" if rel_root == "." else rel_root + "/"
        folders.update((prefix + d).lower() for d in dirs)
        files.update((prefix + n).lower() for n in names)
    return files, folders


def zip_overwrites(entries, top, files, folders):
    """The entries below TOP/ that, unpacked into a folder holding FILES and FOLDERS (lower-case
    relative paths), would replace one of them: a file over a file or a folder, a folder (or a
    folder on the way to an entry) over a file."""
    found = []
    for entry in entries:
        rel = entry[len(top) + 1:]
        if not entry.startswith(top + "/") or not rel:
            continue
        key = rel.rstrip("/").lower()
        replaced = key in files or (not rel.endswith("/") and key in folders)
        parents = key.split("/")[:-1]
        if replaced or any("/".join(parents[:i]) in files for i in range(1, len(parents) + 1)):
            found.append(entry)
    return found


def check_zip(zip_path, top, host):
    """Prints the verdict on ZIP_PATH's layout (one top folder TOP/) and, with HOST, on unpacking
    it over HOST. Returns the exit code."""
    name = os.path.basename(zip_path)
    try:
        with zipfile.ZipFile(zip_path) as archive:
            entries = archive.namelist()
    except (OSError, zipfile.BadZipFile) as e:
        print("FAIL unpack: %s cannot be listed: %s" % (zip_path, e))
        return 1
    problems = zip_layout_problems(entries, top)
    if problems:
        print("FAIL unpack: %s: %s" % (name, "; ".join(problems)))
        return 1
    shipped = sum(1 for e in entries if not e.endswith("/") and e != top + "/")
    if host is None:
        print("ok unpack: %d files of %s/ in %s" % (shipped, top, name))
        return 0
    overwrites = zip_overwrites(entries, top, *host_tree(host))
    if overwrites:
        print("FAIL unpack: %s would overwrite the host folder's files: %s" % (name, " ".join(overwrites)))
        return 1
    print("ok unpack: %d files of %s/ into %s, none replacing one of the host's" % (shipped, top, host))
    return 0


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Checks Windows deploy folders and release packages (machine, large-address-aware "
                    "programs, subsystem, manifest, version, exports, imports; for packages also what "
                    "they hold, debug information and licence notices).")
    parser.add_argument("folders", nargs="*", metavar="TARGET=FOLDER",
                        help="a deploy folder, or with --package the top folder of an unpacked "
                             "release zip, and the target it was built for (x86_64 or i686)")
    parser.add_argument("--without-qt", action="append", default=[], metavar="TARGET",
                        help="the folder of TARGET was built without Qt: only what needs no Qt is "
                             "expected (in a package with %s/)" % LICENSES)
    parser.add_argument("--package", action="store_true",
                        help="the folders are release packages: only what the manifest ships and "
                             "%s/, nothing on the host's list (host-dlls.txt)" % LICENSES)
    parser.add_argument("--notices", action="append", default=[], metavar="NAME[,NAME...]",
                        help="with --package: the licence notices %s/NAME.txt that must be there"
                             % LICENSES)
    parser.add_argument("--zip", help="with --package: the release zip, whose layout is checked before "
                                      "it is unpacked (instead of folders)")
    parser.add_argument("--unpack-over", metavar="HOST",
                        help="with --zip: the folder it is to be unpacked over, none of whose files it "
                             "may replace")
    parser.add_argument("--build-path", action="append", default=[], metavar="FOLDER",
                        help="with --package: a folder of the build machine (the libraries' cache, "
                             "the source tree) whose path must not appear in what ships, beside "
                             + ", ".join(BUILD_PATH_PREFIXES))
    parser.add_argument("--manifest", required=True, metavar="FILE",
                        help="the build's manifest of what ships (bin/shipped.json)")
    parser.add_argument("--version", help="the project's version (default: the manifest's)")
    args = parser.parse_args(argv)
    folders = []
    for spec in args.folders:
        target, sep, path = spec.partition("=")
        if not sep or target not in MACHINES:
            parser.error("%s: want TARGET=FOLDER with TARGET one of %s" % (spec, ", ".join(MACHINES)))
        if not os.path.isdir(path):
            parser.error("%s: no such folder" % path)
        folders.append((target, path))
    for target in args.without_qt:
        if target not in MACHINES:
            parser.error("--without-qt %s: unknown target" % target)
    notices = []
    for value in args.notices:
        for name in value.split(","):
            if not name or "/" in name or "\\" in name or name.lower().endswith(".txt"):
                parser.error("--notices %s: want notice names without folder or .txt (zbar,OpenCV)" % value)
            if name not in notices:
                notices.append(name)
    if notices and not args.package:
        parser.error("--notices: only with --package")
    for path in args.build_path:
        if not args.package:
            parser.error("--build-path: only with --package")
        if not path.startswith("/") or path.rstrip("/") == "":
            parser.error("--build-path %s: want an absolute folder other than /" % path)
    args.build_path = [p.rstrip("/") for p in args.build_path]
    args.notices = notices
    check_zip_args(parser, args)
    return args, folders


def check_zip_args(parser, args):
    if args.zip is None and args.unpack_over is None:
        if not args.folders:
            parser.error("want at least one TARGET=FOLDER, or --package --zip ZIP")
        return
    if not args.package or args.zip is None:
        parser.error("--zip and --unpack-over: only with --package, and --unpack-over with --zip")
    if args.folders:
        parser.error("--zip: the zip alone, without TARGET=FOLDER")
    if not os.path.isfile(args.zip):
        parser.error("%s: no such file" % args.zip)
    if args.unpack_over is not None and not os.path.isdir(args.unpack_over):
        parser.error("%s: no such folder" % args.unpack_over)


def main(argv=None):
    args, specs = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        manifest = shipped.load(args.manifest)
    except shipped.ManifestError as e:
        print("check-deploy: %s" % e, file=sys.stderr)
        return 2
    use_manifest(manifest)
    version = args.version or manifest.version
    windows_dlls = pe_file.windows7_dlls()
    build_paths = BUILD_PATH_PREFIXES + tuple(args.build_path)
    if args.zip is not None:
        return check_zip(args.zip, manifest.package, args.unpack_over)
    if args.package:
        host_files = read_host_files()
        folders = [Package(t, p, t not in args.without_qt, args.notices, host_files) for t, p in specs]
    else:
        folders = [Folder(t, p, t not in args.without_qt) for t, p in specs]

    # Rows: the programs first, then the modules and the platform plugin (in a package zbar and
    # the licences' README), then the rest.
    names = []
    for folder in folders:
        for rel in folder.expected() + folder.files:
            if rel not in names:
                names.append(rel)
    names.sort(key=folders[0].rank)

    rows, failures = [], []
    for rel in names:
        cells = []
        for folder in folders:
            if rel in folder.files:
                report = check_file(folder, rel, version, windows_dlls, build_paths)
                for f in report.failures:
                    failures.append("%s %s: %s" % (folder.target, folder.file_path(rel), f))
                cells.append(report.cell())
            elif rel in folder.expected():
                failures.append("%s %s: missing" % (folder.target, os.path.join(folder.path, rel)))
                cells.append("FAIL missing")
            else:
                cells.append("-")
        rows.append([rel] + cells)

    header = ["file"] + ["%s (%s)" % (f.target, f.path) for f in folders]
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
    print("Windows %s check, version %s" % ("package" if args.package else "deploy", version))
    print(line(header))
    print(line(["-" * w for w in widths]))
    for r in rows:
        print(line(r))
    if failures:
        print()
        print("%d failure%s:" % (len(failures), "" if len(failures) == 1 else "s"))
        for f in failures:
            print("  " + f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
