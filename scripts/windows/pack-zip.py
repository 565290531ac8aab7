#!/usr/bin/python3
"""Packs a folder into a zip that depends only on the files' names and bytes.

    pack-zip.py ZIP FOLDER EPOCH

The zip holds FOLDER's files under one top folder of FOLDER's own name, in byte order of their
paths, each with the time EPOCH (seconds since 1970, in UTC: a zip stores no time zone), mode
0644 (0755 for folders) and no extra fields, deflated at the highest level. Two packings of the
same files give the same bytes, whoever packs them, wherever and whenever. ZIP is written anew.
"""

import os
import sys
import time
import zipfile


def entries(folder):
    top = os.path.basename(os.path.normpath(folder))
    found = [top + "/"]
    for root, dirs, files in os.walk(folder):
        rel = os.path.relpath(root, folder)
        prefix = top + "/" if rel == "." else "%s/%s/" % (top, rel.replace(os.sep, "/"))
        found += [prefix + d + "/" for d in dirs]
        found += [prefix + f for f in files]
    return sorted(found, key=lambda name: name.encode("utf-8"))


def pack(zip_path, folder, epoch):
    # Zip times are two-second steps from 1980 on.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    parent = os.path.dirname(os.path.normpath(folder))
    tmp = zip_path + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for name in entries(folder):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below are read
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
                continue
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(parent, name), "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, zip_path)


def main(argv):
    if len(argv) != 3 or not os.path.isdir(argv[1]) or not argv[2].isdigit():
        print("usage: pack-zip.py ZIP FOLDER EPOCH", file=sys.stderr)
        return 2
    pack(argv[0], argv[1], int(argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
