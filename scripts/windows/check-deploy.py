#!/usr/bin/python3
"""Checks Windows deploy folders as Windows will see them, and prints one table for all of them.

    check-deploy.py [--without-qt TARGET]... [--package] [--version X.Y.Z] TARGET=FOLDER...

TARGET is x86_64 or i686 (the MinGW-w64 target the folder was built for). Each folder is a
deploy folder as scripts/windows/deploy.sh leaves it (build-win64/bin, build-win32/bin) or an
unpacked release zip (--package). For every program, module and DLL in it:

- machine: AMD64 for x86_64, I386 for i686;
- every program of an i686 folder is large-address-aware (IMAGE_FILE_LARGE_ADDRESS_AWARE);
- every imported DLL is in the folder itself or is one that Windows 7 SP1 ships without updates
  (windows7-dlls.txt beside this script); every function imported from a DLL of the folder is
  exported by it (a stale copy shows here), and none imported from Windows is one Windows 7 lacks;
- programs (Parvel.exe, Fennox.exe, Lindro.exe, the stand-in Quillo.exe): subsystem (GUI for
  Parvel and Fennox, console for the others); one application manifest asking for "asInvoker"
  without UI access and naming Windows 7, 8, 8.1 and 10/11 as supported; version information
  with the project's version and the file's own name;
- undecorated exports: GetApplicationContext in Brevik.dll, getHttpsServiceInterface and
  releaseHttpsServiceInterface in Talvo.dll, OPENSSL_Applink in Parvel.exe.

Each cell of the table reads "ok" and what was found (machine, "large-address", subsystem,
"manifest", the version, "exports"), or "FAIL" and the checks that failed.

A deploy folder built with Qt must hold the three programs, the platform plugin
platforms/qwindows.dll and the stand-ins of the desktop application and its modules (Quillo.exe,
Brevik.dll, Talvo.dll); one built without Qt (--without-qt TARGET) only Lindro.exe. A package
(--package) must hold the same without the stand-ins, and nothing but what ships: no stand-in,
no other program, no DLL that neither the programs nor the plugin import, directly or through
one another. The version defaults to the one of the top-level project() in CMakeLists.txt.

Exits with 0 when every check passes, 1 when any fails, 2 on a usage error. Needs Debian's
python3-pefile.
"""

import argparse
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
WINDOWS7_DLLS = os.path.join(HERE, "windows7-dlls.txt")

MACHINES = {
    "x86_64": ("AMD64", pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]),
    "i686": ("I386", pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]),
}
SUBSYSTEMS = {
    pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]: "GUI",
    pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]: "console",
}

# The files a deploy folder must hold: (built only with Qt, ships in the release zip). The
# stand-ins never ship: Parvel watches for a process named Quillo.exe, and Brevik.dll and
# Talvo.dll, unpacked beside the desktop application, would replace its own core and network
# modules.
FILES = {
    "Parvel.exe": (True, True),
    "Fennox.exe": (True, True),
    "Lindro.exe": (False, True),
    "Quillo.exe": (True, False),
    "Brevik.dll": (True, False),
    "Talvo.dll": (True, False),
    "platforms/qwindows.dll": (True, True),
}
# Windows matches file names without regard to case: so does the question what may ship.
SHIPS = {name.lower(): ships for name, (_, ships) in FILES.items()}
PROGRAMS = {
    "Parvel.exe": "GUI",
    "Fennox.exe": "GUI",
    "Lindro.exe": "console",
    "Quillo.exe": "console",
}
# Exports that callers look up by these exact names (GetProcAddress, OpenSSL's application link).
EXPORTS = {
    "Brevik.dll": ["GetApplicationContext"],
    "Talvo.dll": ["getHttpsServiceInterface", "releaseHttpsServiceInterface"],
    "Parvel.exe": ["OPENSSL_Applink"],
}

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10/11",
}
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
LARGE_ADDRESS_AWARE = pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_LARGE_ADDRESS_AWARE"]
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


def read_windows7_dlls(path=WINDOWS7_DLLS):
    """The names of windows7-dlls.txt, lower case."""
    names = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.add(line.lower())
    return names


def project_version(repo=REPO):
    """The VERSION of the top-level project() call."""
    with open(os.path.join(repo, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"\bproject\s*\([^)]*\bVERSION\s+([0-9]+(?:\.[0-9]+){0,3})", text, re.IGNORECASE)
    if not m:
        raise SystemExit("check-deploy: no project VERSION in %s/CMakeLists.txt" % repo)
    return m.group(1)


def version_numbers(text):
    """"1.0.0" as the four numbers of a VERSIONINFO."""
    parts = [int(p) for p in text.split(".")]
    return tuple((parts + [0, 0, 0, 0])[:4])


def pe_files(folder):
    """Relative paths (with '/') of the programs and DLLs in FOLDER and one level below it."""
    found = []
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if os.path.isdir(path):
            for sub in sorted(os.listdir(path)):
                if sub.lower().endswith((".exe", ".dll")) and os.path.isfile(os.path.join(path, sub)):
                    found.append(entry + "/" + sub)
        elif entry.lower().endswith((".exe", ".dll")):
            found.append(entry)
    return found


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
        return "ok " + " ".join(self.notes)


def exported_names(pe):
    names, ordinals = set(), set()
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols:
            ordinals.add(symbol.ordinal)
            if symbol.name:
                names.add(symbol.name.decode("ascii", "replace"))
    return names, ordinals


def import_entries(pe):
    # Delay-loaded DLLs too: the program fails as surely, only later.
    return getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])


def check_manifest(pe, report):
    failures_before = len(report.failures)
    manifests = []
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if rtype.id != RT_MANIFEST:
                continue
            for name in rtype.directory.entries:
                for lang in name.directory.entries:
                    data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                    manifests.append((name.id, data))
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


def check_version(pe, name, version, report):
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        report.fail("version", "no version information (VERSIONINFO)")
        return
    fixed = fixed[0]
    want = version_numbers(version)
    for label, ms, ls in (("file", fixed.FileVersionMS, fixed.FileVersionLS),
                          ("product", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        got = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if got != want:
            report.fail("version", "%s version %s, want %s" % (label, ".".join(map(str, got)), version))
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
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

    def __init__(self, target, path, with_qt, package):
        self.target = target
        self.path = path
        self.with_qt = with_qt
        self.package = package
        self.files = pe_files(path)
        # The loader looks for a DLL's imports beside the program, not beside a plugin: only the
        # top level counts as "in the folder".
        self.top = {f.lower(): f for f in self.files if "/" not in f}
        self._images = {}
        self._exports = {}
        self._shipped = None

    def expected(self):
        return [f for f, (qt, ships) in FILES.items()
                if (self.with_qt or not qt) and (ships or not self.package)]

    def image(self, rel):
        if rel not in self._images:
            # Only the directories checked: a full parse of a DLL of Qt or libstdc++ (relocations,
            # debug information) takes many times longer.
            # Qt's DLLs export more names than pefile reads by default (8192) before it takes the
            # table for a damaged one and stops.
            pe = pefile.PE(os.path.join(self.path, rel), fast_load=True, max_symbol_exports=1 << 20)
            pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY[d] for d in (
                "IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT",
                "IMAGE_DIRECTORY_ENTRY_EXPORT", "IMAGE_DIRECTORY_ENTRY_RESOURCE")])
            self._images[rel] = pe
        return self._images[rel]

    def exports_of(self, rel):
        if rel not in self._exports:
            self._exports[rel] = exported_names(self.image(rel))
        return self._exports[rel]

    def shipped(self):
        """The files that ship, as far as the folder has them, and every DLL of the folder they
        import, directly or through one another."""
        if self._shipped is None:
            queue = [f for f in self.files if SHIPS.get(f.lower())]
            self._shipped = set()
            while queue:
                rel = queue.pop()
                if rel in self._shipped:
                    continue
                self._shipped.add(rel)
                try:
                    entries = import_entries(self.image(rel))
                except pefile.PEFormatError:
                    continue  # reported as the file's own failure
                for entry in entries:
                    hit = self.top.get(entry.dll.decode("ascii", "replace").lower())
                    if hit:
                        queue.append(hit)
        return self._shipped


def check_imports(folder, pe, windows_dlls, report):
    for entry in import_entries(pe):
        dll = entry.dll.decode("ascii", "replace")
        key = dll.lower()
        if key in folder.top:
            names, ordinals = folder.exports_of(folder.top[key])
            for imp in entry.imports:
                if imp.name:
                    wanted = imp.name.decode("ascii", "replace")
                    if wanted not in names:
                        report.fail("imports", "%s from %s, which does not export it (stale copy?)" % (wanted, dll))
                elif imp.ordinal not in ordinals:
                    report.fail("imports", "ordinal %d from %s, which does not export it" % (imp.ordinal, dll))
        elif key in windows_dlls:
            newer = NEWER_THAN_WINDOWS_7.get(key, set())
            for imp in entry.imports:
                if imp.name and imp.name.decode("ascii", "replace") in newer:
                    report.fail("imports", "%s from %s, which Windows 7 lacks" % (imp.name.decode(), dll))
        else:
            report.fail("imports", "%s: neither in the folder nor a DLL of Windows 7 SP1" % dll)


def check_file(folder, rel, version, windows_dlls):
    report = FileReport()
    name = rel.rsplit("/", 1)[-1]
    try:
        pe = folder.image(rel)
    except pefile.PEFormatError as e:
        report.fail("format", "not a PE image (%s)" % e)
        return report

    want_machine, want_code = MACHINES[folder.target]
    if pe.FILE_HEADER.Machine != want_code:
        got = pefile.MACHINE_TYPE.get(pe.FILE_HEADER.Machine, hex(pe.FILE_HEADER.Machine))
        report.fail("machine", "%s, want %s" % (str(got).replace("IMAGE_FILE_MACHINE_", ""), want_machine))
    else:
        report.note(want_machine)

    is_exe = rel.lower().endswith(".exe")
    # Without the flag a 32-bit program gets 2 GiB of address space even on 64-bit Windows, where
    # it could have 4: too little room for Lindro's largest images (OpenCV's HDR and PFM readers
    # take one 768 MiB buffer at 8192x8192). MinGW's x86_64 linker always sets it and cannot be
    # told otherwise; DLLs share the program's address space and their flag is not read.
    if is_exe and folder.target == "i686":
        if pe.FILE_HEADER.Characteristics & LARGE_ADDRESS_AWARE:
            report.note("large-address")
        else:
            report.fail("large-address", "not large-address-aware (link with -Wl,--large-address-aware)")

    is_program = "/" not in rel and name in PROGRAMS
    if is_program:
        want_subsystem = PROGRAMS[name]
        got = SUBSYSTEMS.get(pe.OPTIONAL_HEADER.Subsystem, "subsystem %d" % pe.OPTIONAL_HEADER.Subsystem)
        if got != want_subsystem:
            report.fail("subsystem", "%s, want %s" % (got, want_subsystem))
        else:
            report.note(got)
        check_manifest(pe, report)
        check_version(pe, name, version, report)

    if folder.package:
        ships = SHIPS.get(rel.lower())
        if ships is False:
            report.fail("ships", "a stand-in, which never ships")
        elif ships is None and is_exe:
            report.fail("ships", "a program that is not shipped")
        elif rel not in folder.shipped():
            report.fail("ships", "imported by nothing that ships")

    if "/" not in rel and name in EXPORTS:
        names, _ = folder.exports_of(rel)
        missing = [e for e in EXPORTS[name] if e not in names]
        for e in missing:
            decorated = sorted(n for n in names if n.lstrip("_").split("@", 1)[0] == e)
            report.fail("exports", "no %s%s" % (e, " (only %s)" % ", ".join(decorated) if decorated else ""))
        if not missing:
            report.note("exports")

    check_imports(folder, pe, windows_dlls, report)
    return report


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Checks Windows deploy folders (machine, large-address-aware programs, subsystem, "
                    "manifest, version, exports, imports).")
    parser.add_argument("folders", nargs="+", metavar="TARGET=FOLDER",
                        help="a deploy folder and the target it was built for (x86_64 or i686)")
    parser.add_argument("--without-qt", action="append", default=[], metavar="TARGET",
                        help="the folder of TARGET was built without Qt: only Lindro.exe is expected")
    parser.add_argument("--package", action="store_true",
                        help="the folders are release packages: nothing but what ships may be there, "
                             "no stand-in (Quillo.exe, Brevik.dll, Talvo.dll)")
    parser.add_argument("--version", help="the project's version (default: the top-level CMakeLists.txt)")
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
    return args, folders


def main(argv=None):
    args, specs = parse_args(sys.argv[1:] if argv is None else argv)
    version = args.version or project_version()
    windows_dlls = read_windows7_dlls()
    folders = [Folder(t, p, t not in args.without_qt, args.package) for t, p in specs]

    # Rows: the programs first, then the modules and the platform plugin, then the other DLLs.
    order = list(FILES)
    names = []
    for folder in folders:
        for rel in folder.expected() + folder.files:
            if rel not in names:
                names.append(rel)
    names.sort(key=lambda n: (order.index(n) if n in order else len(order), n.lower()))

    rows, failures = [], []
    for rel in names:
        cells = []
        for folder in folders:
            if rel in folder.files:
                report = check_file(folder, rel, version, windows_dlls)
                for f in report.failures:
                    failures.append("%s %s: %s" % (folder.target, os.path.join(folder.path, rel), f))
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
    print("Windows deploy check, version %s" % version)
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
