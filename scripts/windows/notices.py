#!/usr/bin/python3
"""The licence notices that must ship with Windows programs, read from their link maps.

    notices.py needed MAP...
    notices.py collect --dest DIR MAP...

A link map (ld's -Map) names every input the linker took: the object files it was given and,
in its first section, every archive member it pulled in. Where an input lies tells what it is:

- a path inside a library prefix of the Windows dependency cache,
  <cache>/<triplet>/<name>-<version>-<key>/..., is that library (built by build-deps.sh from
  Debian's source package, whose debian/copyright is under <cache>/unpack/);
- a path under /usr/lib/gcc/<triplet>/ is GCC's runtime (libgcc, libstdc++), one under
  /usr/<triplet>/ MinGW-w64's (its C runtime start-up and libraries, winpthreads, the import
  libraries of Windows' DLLs); their notices are Debian's copyright files of those packages;
- a relative path is the linked file's own object: the project's own build or, for the map of
  a library's DLL that lies in its cache prefix (zbar's), that library; but one that leads from
  the program's build folder (the parent of the map's folder) into a library prefix, through the
  build's links to the prefixes, is that library.

Qt's libraries are import libraries of the host's Qt, which the desktop application brings and
we never ship; our iconv is ours. Any other input, or a library that nothing shipped may link
(libcurl, which only the module stand-ins use), is an error: a new library must be given its
notice here before it can ship.

"needed" prints the notice names, one a line. "collect" writes DIR/<name>.txt for each, the
Debian copyright file with a line saying what it covers, and DIR/README.txt, which says which
file holds which library and how zbar's DLL can be replaced; it prints the names as "needed"
does. Exits with 1 on an input of unknown
origin or a copyright file that is not there, 2 on a usage error.
"""

import argparse
import os
import re
import sys

# Library prefixes of the cache (build-deps.sh's dep names) and what each one is for a notice:
# (notice name, Debian source package), None for what needs none, False for what must not ship.
CACHE_LIBRARIES = {
    "zlib": ("zlib", "zlib"),
    "libpng": ("libpng", "libpng1.6"),
    "libjpeg": ("libjpeg-turbo", "libjpeg-turbo"),
    "libwebp": ("libwebp", "libwebp"),
    "libtiff": ("libtiff", "tiff"),
    "openjpeg": ("OpenJPEG", "openjpeg2"),
    "opencv": ("OpenCV", "opencv"),
    "zbar": ("zbar", "zbar"),
    "openssl": ("OpenSSL", "openssl"),
    "applink": ("OpenSSL", "openssl"),
    "iconv": None,  # ours (zbar-iconv/)
    "qt": None,  # import libraries of the host's Qt
    "curl": False,
}
# Debian's copyright files of the cross toolchain's runtime, as installed with its packages.
TOOLCHAIN_NOTICES = {
    "GCC-runtime": ("gcc-mingw-w64", "/usr/share/doc/gcc-mingw-w64-base/copyright"),
    "MinGW-w64": ("mingw-w64", "/usr/share/doc/mingw-w64-common/copyright"),
}
COVERS = {
    "zlib": "zlib",
    "libpng": "libpng",
    "libjpeg-turbo": "libjpeg-turbo",
    "libwebp": "libwebp",
    "libtiff": "libtiff",
    "OpenJPEG": "OpenJPEG",
    "OpenCV": "OpenCV (core, imgproc, imgcodecs)",
    "zbar": "zbar",
    "OpenSSL": "OpenSSL's libcrypto",
    "GCC-runtime": "GCC's runtime libraries (libgcc, libstdc++)",
    "MinGW-w64": "MinGW-w64's C runtime start-up code and libraries, winpthreads among them",
}

CACHE_PREFIX = re.compile(r"^(?P<cache>.*)/(?P<triplet>[^/]+-w64-mingw32)/"
                          r"(?P<name>[a-z0-9]+)-(?P<version>[^/]+)-[0-9a-f]{12}/")
GCC_RUNTIME = re.compile(r"^/usr/lib/gcc/[^/]+-w64-mingw32/")
MINGW_RUNTIME = re.compile(r"^/usr/[^/]+-w64-mingw32/")
# "archive(member)", alone on its line or, when both are short, followed by what referred to it.
ARCHIVE_MEMBER = re.compile(r"^(?P<archive>[^\s(]+)\((?P<member>[^()]+)\)(\s|$)")
LOADED = re.compile(r"^LOAD (?P<path>\S+)$")


class UnknownInput(Exception):
    pass


def map_inputs(text):
    """The archives whose members a link map shows taken, and the files it loaded that are not
    archives, as normalised paths."""
    inputs = set()
    in_members = False
    for line in text.splitlines():
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if in_members and line and not line[0].isspace():
            m = ARCHIVE_MEMBER.match(line)
            if m:
                inputs.add(os.path.normpath(m.group("archive")))
                continue
            # The first heading after the members ends their list.
            if not line.startswith("/") and "(" not in line:
                in_members = False
        m = LOADED.match(line)
        if m and not m.group("path").endswith(".a"):
            inputs.add(os.path.normpath(m.group("path")))
    return inputs


def classify(path, owner=None):
    """(notice name, where its text is) for one input; (None, None) for one that needs none.
    A relative path is an object of OWNER, the map's own path when that is in a library's cache
    prefix, else of the project. Raises UnknownInput for an input of unknown origin or one that
    must not ship."""
    if not os.path.isabs(path):
        if owner and CACHE_PREFIX.match(owner):
            return classify(owner)
        # A program's link runs in its build folder, whose bin/ holds the map, and names the
        # libraries through links there to their prefixes in the cache (qc_link_deps in
        # common.sh): a relative path that leads into the cache is that library.
        if owner:
            real = os.path.realpath(os.path.join(os.path.dirname(os.path.dirname(owner)), path))
            if CACHE_PREFIX.match(real):
                return classify(real)
        return None, None
    m = CACHE_PREFIX.match(path)
    if m:
        name = m.group("name")
        if name not in CACHE_LIBRARIES:
            raise UnknownInput("%s: a library of the cache without a notice" % path)
        what = CACHE_LIBRARIES[name]
        if what is False:
            raise UnknownInput("%s: %s is for the module stand-ins and never ships" % (path, name))
        if what is None:
            return None, None
        notice, package = what
        source = os.path.join(m.group("cache"), "unpack", "%s_%s" % (package, m.group("version")),
                              "debian", "copyright")
        return notice, (package, m.group("version"), source)
    for pattern, notice in ((GCC_RUNTIME, "GCC-runtime"), (MINGW_RUNTIME, "MinGW-w64")):
        if pattern.match(path):
            package, source = TOOLCHAIN_NOTICES[notice]
            return notice, (package, None, source)
    raise UnknownInput("%s: neither ours, nor the toolchain's, nor a library of the cache" % path)


def needed(map_paths):
    """{notice: (package, version, copyright file)} and {notice: [names of the maps' files]},
    for the files whose link maps are given (a map is named <file>.map)."""
    sources, users = {}, {}
    errors = []
    for map_path in map_paths:
        with open(map_path, encoding="utf-8", errors="replace") as f:
            inputs = map_inputs(f.read())
        user = os.path.basename(map_path)[:-len(".map")] if map_path.endswith(".map") else map_path
        for path in sorted(inputs):
            try:
                notice, source = classify(path, os.path.abspath(map_path))
            except UnknownInput as e:
                errors.append("%s: %s" % (user, e))
                continue
            if notice:
                sources.setdefault(notice, source)
                users.setdefault(notice, set()).add(user)
    if errors:
        raise UnknownInput("\n".join(errors))
    return sources, {n: sorted(u) for n, u in users.items()}


README = """\
Licence notices of the libraries in Quillo's companion programs

Each file of this folder is the copyright and licence notice of one library, as Debian's source
package of it states them (its debian/copyright), which the programs beside this folder were
built from:

{table}

libzbar-0.dll is the zbar library, under the GNU Lesser General Public License 2.1 (see zbar.txt).
It is kept a DLL of its own so that it can be replaced: Lindro.exe uses it through zbar's
public C interface only, and any build of zbar for 32-bit Windows (MinGW-w64) whose DLL is named
libzbar-0.dll and imports nothing else that the folder lacks can take its place. Its source is
Debian's source package zbar {zbar_version}, built as a library without video, windows or
language bindings, with an iconv of ours over the system's code pages linked in.
"""


def write_notices(dest, sources, users):
    os.makedirs(dest, exist_ok=True)
    missing = []
    rows = []
    for notice in sorted(sources, key=str.lower):
        package, version, source = sources[notice]
        if not os.path.isfile(source):
            missing.append("%s: no %s" % (notice, source))
            continue
        with open(source, encoding="utf-8", errors="replace") as f:
            text = f.read()
        origin = "Debian's source package %s%s" % (package, " " + version if version else "")
        with open(os.path.join(dest, notice + ".txt"), "w", encoding="utf-8", newline="\r\n") as f:
            f.write("%s, in %s: the notice of %s.\n\n" % (COVERS.get(notice, notice),
                                                         ", ".join(users[notice]), origin))
            f.write(text)
        rows.append("  %-18s %s, in %s" % (notice + ".txt", COVERS.get(notice, notice),
                                           ", ".join(users[notice])))
    if missing:
        raise UnknownInput("\n".join(missing))
    zbar_version = sources.get("zbar", (None, "", None))[1]
    with open(os.path.join(dest, "README.txt"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write(README.format(table="\n".join(rows), zbar_version=zbar_version))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Licence notices from link maps.")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("needed", help="print the notice names the maps call for")
    p.add_argument("maps", nargs="+")
    p = sub.add_parser("collect", help="write the notices and README.txt into a folder")
    p.add_argument("--dest", required=True)
    p.add_argument("maps", nargs="+")
    args = parser.parse_args(sys.argv[1:] if argv is None else argv)
    try:
        sources, users = needed(args.maps)
        if args.command == "collect":
            write_notices(args.dest, sources, users)
        for notice in sorted(sources, key=str.lower):
            print(notice)
    except (UnknownInput, OSError) as e:
        print("notices: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
