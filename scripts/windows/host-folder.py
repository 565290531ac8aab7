#!/usr/bin/python3
"""Makes a stand-in of the desktop application's own folder, into which the release zip is
unpacked, from a deploy folder.

    host-folder.py BIN HOST

HOST (made here; it must not exist yet) receives the host's part alone of BIN: the files that
host-dlls.txt (beside this script) names and BIN holds, at the same place below the folder, and
every DLL of BIN's top level that these import, directly or through one another
(pe_file.ImportClosure): the loader looks for a DLL's imports beside the program, not below it.
What Windows itself has is left out, and so is what BIN lacks: a program of the folder that
needs it then fails to start there, and the host-folder suite names the DLLs it lacks.

Prints one line: how many files, those listed and those taken for their imports. Exit code 1
when BIN holds none of the listed files.
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pe_file  # noqa: E402  (beside this script)

HOST_DLLS = os.path.join(HERE, "host-dlls.txt")


def listed_files(bin_dir, names):
    """The relative paths (with '/', as BIN spells them) of the NAMES that BIN holds, sorted."""
    found = []
    for name in sorted(names):
        folder, _, base = name.rpartition("/")
        hit = pe_file.find_file(os.path.join(bin_dir, folder), base)
        if hit:
            found.append(os.path.relpath(hit, bin_dir).replace(os.sep, "/"))
    return found


def assemble(bin_dir, host, names, read=pe_file.imported_dlls):
    """Copies the listed files of BIN_DIR and their import closure into HOST. Returns the
    listed files and the DLLs taken for their imports, as relative paths. READ gives the DLL
    names a file imports (pe_file.ImportClosure)."""
    listed = listed_files(bin_dir, names)
    closure = pe_file.ImportClosure([bin_dir], read=read).follow([os.path.join(bin_dir, f) for f in listed])
    imported = []
    for path in closure.found.values():
        rel = os.path.relpath(path, bin_dir).replace(os.sep, "/")
        if rel not in listed:
            imported.append(rel)
    os.makedirs(host)
    for rel in listed + imported:
        target = os.path.join(host, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(bin_dir, rel), target)
    return listed, imported


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    bin_dir, host = argv
    if not os.path.isdir(bin_dir):
        sys.exit("host-folder: %s is not a folder" % bin_dir)
    if os.path.exists(host):
        sys.exit("host-folder: %s exists already" % host)
    listed, imported = assemble(bin_dir, host, pe_file.read_names(HOST_DLLS))
    if not listed:
        print("host folder: none of the files of host-dlls.txt is in %s" % bin_dir)
        return 1
    print("host folder: %d files of %s: listed %s; imported by them %s"
          % (len(listed) + len(imported), bin_dir, " ".join(listed), " ".join(imported) or "(none)"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
