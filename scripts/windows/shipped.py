#!/usr/bin/python3
"""What ships for Windows and what a deploy folder holds besides, as a Windows build lists it in
bin/shipped.json (cmake/shipped.cmake, the one list of it).

    shipped.py MANIFEST version|package|symbols-package|with-qt|programs|targets|dependencies

prints, one a line, for the shell scripts that pack and build what ships:

- version: the project's; package, symbols-package: the top folder's name of the release zip
  and of its symbols zip (each zip is that name and .zip);
- with-qt: "yes" when the build made the Qt programs, else "no";
- programs: the programs that ship and that this build made, in the manifest's order;
- targets: the CMake targets of those;
- dependencies: "FILE NAME" for each file that ships from the bin/ folder of a library's
  prefix among the build's Windows dependencies, NAME being that library's.

Exits 2, naming the fault, on a manifest that cannot be read or that does not hold together.
"""

import json
import sys

SUBSYSTEMS = ("GUI", "console")


class ManifestError(Exception):
    pass


class ShippedFile:
    """One file of the manifest. package_imports is None when the file may import any DLL of
    the package, else the names it may import."""

    def __init__(self, entry):
        self.name = entry["name"]
        self.qt = entry["qt"]
        self.ships = entry["ships"]
        self.deploy = entry["deploy"]
        self.target = entry["target"]
        self.subsystem = entry["subsystem"]
        self.dependency = entry["dependency"]
        self.exports = list(entry["exports"])
        self.host_imports = entry.get("host_imports", False)
        imports = entry.get("package_imports", [])
        self.package_imports = None if imports == "all" else tuple(imports)
        if self.subsystem is not None and self.subsystem not in SUBSYSTEMS:
            raise ManifestError("%s: subsystem %r, want one of %s"
                                % (self.name, self.subsystem, ", ".join(SUBSYSTEMS)))
        if self.subsystem and not self.name.lower().endswith(".exe"):
            raise ManifestError("%s: a subsystem, but no program" % self.name)

    @property
    def is_program(self):
        return self.subsystem is not None


class Manifest:
    def __init__(self, data):
        try:
            self.version = data["version"]
            self.with_qt = data["with_qt"]
            self.package = data["package"]
            self.symbols_package = data["symbols_package"]
            self.files = [ShippedFile(entry) for entry in data["files"]]
        except (KeyError, TypeError) as e:
            raise ManifestError("lacks %s" % e) from None
        names = [f.name for f in self.files]
        twice = sorted({n for n in names if names.count(n) > 1})
        if twice:
            raise ManifestError("lists %s twice" % ", ".join(twice))
        shipped = {f.name for f in self.files if f.ships}
        for f in self.files:
            unknown = [d for d in f.package_imports or () if d not in shipped]
            if unknown:
                raise ManifestError("%s may import %s, which does not ship" % (f.name, ", ".join(unknown)))

    def built(self, f):
        """Whether this build made F (or, for a dependency's file, took it)."""
        return self.with_qt or not f.qt

    def shipped(self):
        return [f for f in self.files if f.ships]

    def shipped_programs(self):
        """The programs that ship and that this build made."""
        return [f for f in self.shipped() if f.target and self.built(f)]


def load(path):
    """The manifest at PATH. Raises ManifestError, naming PATH, on one that cannot be read or
    does not hold together."""
    try:
        with open(path, encoding="utf-8") as f:
            return Manifest(json.load(f))
    except (OSError, ValueError, ManifestError) as e:
        raise ManifestError("%s: %s" % (path, e)) from None


def answer(manifest, question):
    """The lines that QUESTION (see the module's usage) prints, or None for an unknown one."""
    answers = {
        "version": lambda: [manifest.version],
        "package": lambda: [manifest.package],
        "symbols-package": lambda: [manifest.symbols_package],
        "with-qt": lambda: ["yes" if manifest.with_qt else "no"],
        "programs": lambda: [f.name for f in manifest.shipped_programs()],
        "targets": lambda: [f.target for f in manifest.shipped_programs()],
        "dependencies": lambda: ["%s %s" % (f.name, f.dependency) for f in manifest.shipped()
                                 if f.dependency and manifest.built(f)],
    }
    return answers[question]() if question in answers else None


def main(argv):
    if len(argv) != 2:
        print("usage: shipped.py MANIFEST QUESTION\n\n" + __doc__.strip(), file=sys.stderr)
        return 2
    try:
        manifest = load(argv[0])
    except ManifestError as e:
        print("shipped.py: %s" % e, file=sys.stderr)
        return 2
    lines = answer(manifest, argv[1])
    if lines is None:
        print("shipped.py: no such question: %s" % argv[1], file=sys.stderr)
        return 2
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
