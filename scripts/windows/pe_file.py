"""Reads Windows programs and DLLs (PE images) for the Windows lane, on Debian's python3-pefile.

    import pe_file                      # beside this file: scripts/windows/pe_file.py
    image = pe_file.PEFile(path)
    image.imported_dlls()               # ["KERNEL32.dll", "libzbar-0.dll", ...] as written
    pe_file.ImportClosure([folder]).follow([path]).missing

One reader for every script that looks into a program: the deploy step (deploy.py), the deploy
and package check (check-deploy.py), the host-folder assembly and the crash triage of the Wine
lane (wine-pool-crashes.py). Names are given as the image writes them (a DLL's name keeps its
case, "KERNEL32.dll"); Windows compares them ignoring case, and so do the helpers here.

Only the parts of an image asked for are parsed, each once: a full parse of a DLL of Qt or
libstdc++ (relocations, debug information) takes many times longer than its import table.
"""

import base64
import collections
import os
import struct

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS7_DLLS = os.path.join(HERE, "windows7-dlls.txt")

MACHINE_I386 = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]
MACHINE_AMD64 = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
# The MinGW-w64 target of each machine, as the lane names its two builds.
TARGETS = {MACHINE_I386: "i686", MACHINE_AMD64: "x86_64"}
SUBSYSTEMS = {
    pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]: "GUI",
    pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]: "console",
}
LARGE_ADDRESS_AWARE = pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_LARGE_ADDRESS_AWARE"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
# A PE image is anything that the loader would take for one: a file that begins so.
DOS_MAGIC = b"MZ"

FormatError = pefile.PEFormatError

# One DLL that an image imports: its name as written, whether it is delay-loaded (the program
# fails as surely when it is missing, only later), and the functions taken from it.
ImportedDLL = collections.namedtuple("ImportedDLL", "name delayed functions")
# One imported function: its name (None when imported by ordinal), its ordinal (None when by name
# and no hint says otherwise) and the address of its import slot (ImageBase included).
Function = collections.namedtuple("Function", "name ordinal address")
# One section: its name (a long one resolved, see PEFile.sections), where its bytes are in the
# file and how many, and its size in memory.
Section = collections.namedtuple("Section", "name offset size virtual_size")
# An image's version information: the four numbers of the file and of the product version
# (VS_FIXEDFILEINFO), and the texts of its string tables ("FileVersion", "OriginalFilename", ...).
VersionInfo = collections.namedtuple("VersionInfo", "file_version product_version strings")

_DIRECTORIES = {
    "imports": ("IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"),
    "exports": ("IMAGE_DIRECTORY_ENTRY_EXPORT",),
    "resources": ("IMAGE_DIRECTORY_ENTRY_RESOURCE",),
}


def _text(raw):
    return raw.decode("ascii", "replace") if raw is not None else None


def read_names(path):
    """The names of a list file such as windows7-dlls.txt or host-dlls.txt, lower case: one name
    a line, '#' starts a comment, blank lines and Windows line ends ignored."""
    names = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.add(line.lower())
    return names


def windows7_dlls(path=WINDOWS7_DLLS):
    """The DLLs that Windows 7 SP1 itself provides (windows7-dlls.txt), lower case."""
    return read_names(path)


def is_pe_name(name):
    """Whether NAME is named as a program or a DLL is (.exe, .dll, any case)."""
    return name.lower().endswith((".exe", ".dll"))


def pe_files(folder):
    """Relative paths (with '/') of the programs and DLLs in FOLDER and one level below it,
    sorted by name at each level."""
    found = []
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if os.path.isdir(path):
            for sub in sorted(os.listdir(path)):
                if is_pe_name(sub) and os.path.isfile(os.path.join(path, sub)):
                    found.append(entry + "/" + sub)
        elif is_pe_name(entry):
            found.append(entry)
    return found


def find_file(folder, name):
    """The path of the file NAME in FOLDER (not below it), compared ignoring case as Windows
    does, or None. Of two that differ only in case, the first by name."""
    if not os.path.isdir(folder):
        return None
    exact = os.path.join(folder, name)
    if os.path.isfile(exact):
        return exact
    key = name.lower()
    for entry in sorted(os.listdir(folder)):
        if entry.lower() == key and os.path.isfile(os.path.join(folder, entry)):
            return os.path.join(folder, entry)
    return None


def looks_like_pe(path):
    """Whether the file begins as a PE image does, without parsing it."""
    with open(path, "rb") as f:
        return f.read(2) == DOS_MAGIC


class PEFile:
    """One PE image, read from PATH. Raises FormatError when it is none.

    Every accessor parses what it needs on first use and keeps it; the image's bytes are read
    once (data)."""

    def __init__(self, path):
        self.path = path
        # Qt's DLLs export more names than pefile reads by default (8192) before it takes the
        # table for a damaged one and stops.
        self.pe = pefile.PE(path, fast_load=True, max_symbol_exports=1 << 20)
        self._parsed = set()
        self._imports = None
        self._exports = None
        self._sections = None

    def _parse(self, part):
        if part not in self._parsed:
            self.pe.parse_data_directories(
                directories=[pefile.DIRECTORY_ENTRY[d] for d in _DIRECTORIES[part]])
            self._parsed.add(part)

    @property
    def data(self):
        """The image's bytes, as in the file."""
        return self.pe.__data__[:]

    def contains(self, needle):
        """Whether the bytes NEEDLE appear anywhere in the file."""
        return self.pe.__data__.find(needle) >= 0

    # --- Headers -------------------------------------------------------------------------------

    @property
    def machine(self):
        """The machine code of the COFF header (MACHINE_I386, MACHINE_AMD64, ...)."""
        return self.pe.FILE_HEADER.Machine

    @property
    def machine_name(self):
        """The machine as Microsoft names it without prefix: "I386", "AMD64", or hex when unknown."""
        name = pefile.MACHINE_TYPE.get(self.machine)
        return name.replace("IMAGE_FILE_MACHINE_", "") if name else hex(self.machine)

    @property
    def target(self):
        """The MinGW-w64 target the image was built for ("i686", "x86_64"), or None."""
        return TARGETS.get(self.machine)

    @property
    def characteristics(self):
        """The COFF header's characteristics flags."""
        return self.pe.FILE_HEADER.Characteristics

    @property
    def large_address_aware(self):
        return bool(self.characteristics & LARGE_ADDRESS_AWARE)

    @property
    def subsystem(self):
        """The subsystem's number in the optional header."""
        return self.pe.OPTIONAL_HEADER.Subsystem

    @property
    def subsystem_name(self):
        """"GUI", "console", or "subsystem N" for any other."""
        return SUBSYSTEMS.get(self.subsystem, "subsystem %d" % self.subsystem)

    # --- Imports and exports -------------------------------------------------------------------

    def imports(self):
        """[ImportedDLL] in the order of the image's tables: the normal imports, then the
        delay-loaded ones."""
        if self._imports is None:
            self._parse("imports")
            self._imports = []
            for attribute, delayed in (("DIRECTORY_ENTRY_IMPORT", False),
                                       ("DIRECTORY_ENTRY_DELAY_IMPORT", True)):
                for entry in getattr(self.pe, attribute, []):
                    functions = [Function(_text(i.name), i.ordinal, i.address) for i in entry.imports]
                    self._imports.append(ImportedDLL(_text(entry.dll), delayed, functions))
        return self._imports

    def imported_dlls(self):
        """The names of the DLLs the image imports, delay-loaded ones too, as written, each once
        (ignoring case), in the order of imports()."""
        names, seen = [], set()
        for entry in self.imports():
            if entry.name.lower() not in seen:
                seen.add(entry.name.lower())
                names.append(entry.name)
        return names

    def import_slots(self, dll, function):
        """The addresses of the import slots of FUNCTION (a name) taken from DLL (any case)."""
        return [f.address for entry in self.imports() if entry.name.lower() == dll.lower()
                for f in entry.functions if f.name == function]

    def exports(self):
        """(names, ordinals): the sets of the names and of the ordinals the image exports."""
        if self._exports is None:
            self._parse("exports")
            names, ordinals = set(), set()
            directory = getattr(self.pe, "DIRECTORY_ENTRY_EXPORT", None)
            for symbol in directory.symbols if directory else []:
                ordinals.add(symbol.ordinal)
                if symbol.name:
                    names.add(_text(symbol.name))
            self._exports = (names, ordinals)
        return self._exports

    # --- Resources -----------------------------------------------------------------------------

    def manifests(self):
        """[(resource ID, bytes)] of every RT_MANIFEST resource, one item per language."""
        self._parse("resources")
        found = []
        directory = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        for rtype in directory.entries if directory else []:
            if rtype.id != RT_MANIFEST:
                continue
            for name in rtype.directory.entries:
                for lang in name.directory.entries:
                    found.append((name.id, self.pe.get_data(lang.data.struct.OffsetToData,
                                                            lang.data.struct.Size)))
        return found

    def version_info(self):
        """The image's VersionInfo, or None when it has no VERSIONINFO resource."""
        self._parse("resources")
        fixed = getattr(self.pe, "VS_FIXEDFILEINFO", None)
        if not fixed:
            return None
        fixed = fixed[0]
        four = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        strings = {}
        for info in getattr(self.pe, "FileInfo", []):
            for block in info:
                for table in getattr(block, "StringTable", []):
                    for key, value in table.entries.items():
                        strings[key.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
        return VersionInfo(four(fixed.FileVersionMS, fixed.FileVersionLS),
                           four(fixed.ProductVersionMS, fixed.ProductVersionLS), strings)

    # --- Sections ------------------------------------------------------------------------------

    def sections(self):
        """[Section] in the order of the section table. A long name ("/N", "//BASE64": an offset
        into the COFF string table, as MinGW's linker writes .debug_* names) is resolved, which
        the loader never needs to and so pefile does not; one that the table does not hold
        stays as written."""
        if self._sections is None:
            raw = [s.Name.rstrip(b"\0").decode("ascii", "replace") for s in self.pe.sections]
            table = self._string_table() if any(n.startswith("/") for n in raw) else b""
            self._sections = [
                Section((n.startswith("/") and long_section_name(n, table)) or n,
                        s.PointerToRawData, s.SizeOfRawData, s.Misc_VirtualSize)
                for n, s in zip(raw, self.pe.sections)]
        return self._sections

    def _string_table(self):
        header = self.pe.FILE_HEADER
        if not header.PointerToSymbolTable:
            return b""
        data = self.pe.__data__
        at = header.PointerToSymbolTable + 18 * header.NumberOfSymbols
        size = data[at:at + 4]
        if len(size) < 4:
            return b""
        return data[at:at + max(struct.unpack("<I", size)[0], 4)]

    def section_data(self, section):
        """The bytes of SECTION in the file, no more than its size in memory when that is given
        (the file rounds a section up to its alignment)."""
        size = min(section.size, section.virtual_size or section.size)
        return self.pe.__data__[section.offset:section.offset + size]

    def debuglinks(self):
        """The file names that the image's .gnu_debuglink sections name (the name, NUL, padding,
        then a CRC-32), one per section: the file that holds its debug information."""
        return [self.section_data(s).split(b"\0", 1)[0].decode("utf-8", "replace")
                for s in self.sections() if s.name == ".gnu_debuglink"]


def long_section_name(name, table):
    """The name that a section name "/N" or "//BASE64" stands for: offset N into the COFF string
    table TABLE, which begins with its own 4-byte size. None when the table holds no such entry."""
    try:
        if name.startswith("//"):
            digits = name[2:]
            offset = 0
            for c in base64.b64decode(digits.rjust((len(digits) + 3) // 4 * 4, "A"), validate=True):
                offset = offset * 256 + c
        else:
            offset = int(name[1:], 10)
    except ValueError:
        return None
    if not 4 <= offset < len(table):
        return None
    end = table.find(b"\0", offset)
    return table[offset:end if end >= 0 else len(table)].decode("utf-8", "replace")


def imported_dlls(path):
    """The names of the DLLs the image at PATH imports (PEFile.imported_dlls); none when the file
    is no PE image, which imports nothing the loader would look for."""
    try:
        return PEFile(path).imported_dlls()
    except FormatError:
        return []


class ImportClosure:
    """The imports of some files, followed through the DLLs of some folders, minus Windows' own:
    what a program needs beside it, and what of that is found nowhere.

        closure = ImportClosure([folder, *search_folders])
        closure.follow([program_path, ...])
        closure.found      # {lower-case name: path} of the DLLs found, in the order found
        closure.missing    # [(name as written, path of the first file that imports it)]

    Each DLL is looked for once, by its name ignoring case: in Windows' own (WINDOWS, by default
    windows7-dlls.txt), which are never looked for in a folder, since a copy beside the program
    would shadow the system's; then in FOLDERS in their order, at their top level only (the
    loader looks for a DLL's imports beside the program, not below it); and each one found is
    followed in turn. follow() may be called again: what is known already is not looked for
    twice. READ gives the DLL names a file imports (tests give a table)."""

    def __init__(self, folders, windows=None, read=imported_dlls):
        self.folders = list(folders)
        self.windows = windows7_dlls() if windows is None else {n.lower() for n in windows}
        self.read = read
        self.found = collections.OrderedDict()
        self.missing = []
        self.system = []
        self._seen = set()

    def locate(self, name):
        """The path of the DLL NAME in the first of the folders that holds it, or None."""
        for folder in self.folders:
            hit = find_file(folder, name)
            if hit:
                return hit
        return None

    def follow(self, paths):
        """Follows the imports of the files PATHS and of every DLL found for them. Returns self."""
        queue = collections.deque(paths)
        while queue:
            importer = queue.popleft()
            for name in self.read(importer):
                key = name.lower()
                if key in self._seen:
                    continue
                self._seen.add(key)
                if key in self.windows:
                    self.system.append(name)
                    continue
                hit = self.locate(name)
                if hit:
                    self.found[key] = hit
                    queue.append(hit)
                else:
                    self.missing.append((name, importer))
        return self

    def missing_names(self):
        """The names of the missing DLLs, as written, in the order met."""
        return [name for name, _ in self.missing]


def missing_imports(path, folder, windows=None):
    """The DLLs that the file PATH imports, directly or through the DLLs of FOLDER, that neither
    FOLDER nor Windows holds: why a program does not start there. Names as written."""
    return ImportClosure([folder], windows).follow([path]).missing_names()


def main(argv):
    """pe_file.py imports FILE...: the DLLs each FILE imports, one a line ("FILE: NAME").
    pe_file.py missing FOLDER FILE: the DLLs FILE lacks in FOLDER (missing_imports), on one
    line, or "none"."""
    import sys
    if len(argv) >= 2 and argv[0] == "imports":
        for path in argv[1:]:
            for name in PEFile(path).imported_dlls():
                print("%s: %s" % (path, name))
        return 0
    if len(argv) == 3 and argv[0] == "missing":
        print(" ".join(missing_imports(argv[2], argv[1])) or "none")
        return 0
    print("usage: pe_file.py imports FILE... | missing FOLDER FILE", file=sys.stderr)
    return 2


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv[1:]))
