#!/usr/bin/python3
"""The licence notices the release package must hold, as read from link maps: every library
that a map shows taken gets its notice, from the copyright file of the Debian source package it
was built from, and an input of unknown origin, or one that must not ship, fails the package."""

import os
import tempfile
import unittest

import lane_script

notices = lane_script.load("notices.py")

CACHE = "/var/cache/quillo-win/i686-w64-mingw32"
GCC = "/usr/lib/gcc/i686-w64-mingw32/12-posix"


def link_map(members, loads=()):
    """A link map as ld writes it: the archive members taken, then the inputs loaded."""
    lines = ["Archive member included to satisfy reference by file (symbol)", ""]
    for archive_member, short in members:
        if short:
            lines.append("%s  main.cpp.obj (sym)" % archive_member)
        else:
            lines += [archive_member, "                              main.cpp.obj (sym)"]
    lines += ["", "Discarded input sections", "", " .text  0x0  0x0 main.cpp.obj", "",
              "Linker script and memory map", ""]
    lines += ["LOAD %s" % path for path in loads]
    return "\n".join(lines) + "\n"


class NoticesTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.work.cleanup()

    def write_map(self, name, text):
        path = os.path.join(self.work.name, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_inputs_and_their_notices(self):
        # (input of a program's map, the notice it calls for; None: none; "error": fails)
        cases = [
            (CACHE + "/libpng-1.6.39-2+deb12u6-6c6d88ab9be0/lib/libpng16.a(png.c.obj)", "libpng"),
            (CACHE + "/libjpeg-1:2.1.5-2-1fcaaac4ce60/lib/libjpeg.a(jdapimin.c.obj)", "libjpeg-turbo"),
            (CACHE + "/opencv-4.6.0+dfsg-12-92200bcaab6f/lib/libopencv_core460.a(system.cpp.obj)",
             "OpenCV"),
            (CACHE + "/openssl-3.0.22-1~deb12u2-2e2cc6deac4b/lib/libcrypto.a(libcrypto-lib-evp_enc.obj)",
             "OpenSSL"),
            (CACHE + "/zbar-0.23.92-7+deb12u1-ffd9530efdac/lib/libzbar.dll.a(d000012.o)", "zbar"),
            (GCC + "/libstdc++.a(string-inst.o)", "GCC-runtime"),
            (GCC + "/../../../../i686-w64-mingw32/lib/../lib/libpthread.a(clock.o)", "MinGW-w64"),
            (CACHE + "/qt-5.15.8+dfsg-11+deb12u3-260cb041b961/lib/libQt5Core.a(d000001.o)", None),
            (CACHE + "/iconv-1-0e6be96e3b86/lib/libiconv.a(iconv_win.o)", None),
            ("lib/libparvel_core.a(push_query.cpp.obj)", None),
            (CACHE + "/curl-7.88.1-10+deb12u15-bad85b849fd7/lib/libcurl.dll.a(d000003.o)", "error"),
            (CACHE + "/freetype-2.12.1-1-0123456789ab/lib/libfreetype.a(ftbase.o)", "error"),
            ("/usr/lib/i386-linux-gnu/libz.a(deflate.o)", "error"),
        ]
        for member, notice in cases:
            for short in (False, True):
                with self.subTest(member=member, short=short):
                    path = self.write_map("bin/Lindro.exe.map", link_map([(member, short)]))
                    if notice == "error":
                        with self.assertRaises(notices.UnknownInput):
                            notices.needed([path])
                        continue
                    sources, users = notices.needed([path])
                    self.assertEqual(sorted(sources), [notice] if notice else [])
                    if notice:
                        self.assertEqual(users[notice], ["Lindro.exe"])

    def test_loaded_objects_count_and_archives_only_by_their_members(self):
        path = self.write_map("bin/Parvel.exe.map", link_map(
            [], loads=[GCC + "/../../../../i686-w64-mingw32/lib/../lib/crt2.o",
                       CACHE + "/libtiff-4.5.0-6+deb12u5-ffd0e4371dbd/lib/libtiff.a"]))
        sources, _ = notices.needed([path])
        # The start-up object is in every program; an archive given but never drawn from is not.
        self.assertEqual(sorted(sources), ["MinGW-w64"])

    def test_a_librarys_own_map_names_its_objects_after_it(self):
        own = CACHE + "/zbar-0.23.92-7+deb12u1-ffd9530efdac/bin/libzbar-0.dll.map"
        text = link_map([("/usr/i686-w64-mingw32/lib/libwinpthread.a(clock.o)", False)],
                        loads=[".libs/img_scanner.o"])
        path = self.write_map(own.lstrip("/"), text)
        # The temporary folder stands where the cache is: the map's own path tells the library.
        sources, users = notices.needed([path])
        self.assertEqual(sorted(sources), ["MinGW-w64", "zbar"])
        self.assertEqual(users["zbar"], ["libzbar-0.dll"])
        self.assertEqual(sources["zbar"][2], os.path.join(
            os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(path)))),
            "unpack", "zbar_0.23.92-7+deb12u1", "debian", "copyright"))

    def test_a_programs_relative_inputs_through_the_builds_links(self):
        # The build names the libraries through links in its folder (qc_link_deps), and the
        # link runs there: a relative input that leads into the cache is that library, any
        # other one the project's own.
        cache = os.path.join(self.work.name, "cache")
        prefix = os.path.join(cache, "i686-w64-mingw32", "opencv-4.6.0+dfsg-12-933c3e45ed08")
        os.makedirs(os.path.join(prefix, "lib"))
        os.makedirs(os.path.join(self.work.name, "build", "qc-deps"))
        os.symlink(prefix, os.path.join(self.work.name, "build", "qc-deps", "opencv"))
        path = self.write_map("build/bin/Lindro.exe.map", link_map(
            [("qc-deps/opencv/lib/libopencv_core460.a(system.cpp.obj)", False),
             ("lib/libqc_platform.a(dynamic_library_win.cpp.obj)", False)]))
        sources, users = notices.needed([path])
        self.assertEqual(sorted(sources), ["OpenCV"])
        self.assertEqual(users["OpenCV"], ["Lindro.exe"])
        self.assertEqual(sources["OpenCV"][2], os.path.join(
            cache, "unpack", "opencv_4.6.0+dfsg-12", "debian", "copyright"))

    def test_collect_writes_each_notice_and_fails_without_its_text(self):
        cache = os.path.join(self.work.name, "cache")
        copyright = os.path.join(cache, "unpack", "zlib_1:1.2.13.dfsg-1", "debian", "copyright")
        os.makedirs(os.path.dirname(copyright))
        with open(copyright, "w") as f:
            f.write("Files: *\nLicense: Zlib\n")
        member = cache + "/i686-w64-mingw32/zlib-1:1.2.13.dfsg-1-aadefdcae913/lib/libz.a(inflate.o)"
        path = self.write_map("bin/Lindro.exe.map", link_map([(member, False)]))
        dest = os.path.join(self.work.name, "licenses")
        self.assertEqual(notices.main(["collect", "--dest", dest, path]), 0)
        with open(os.path.join(dest, "zlib.txt"), newline="") as f:
            text = f.read()
        self.assertIn("in Lindro.exe", text)
        self.assertIn("License: Zlib\r\n", text)
        self.assertTrue(os.path.isfile(os.path.join(dest, "README.txt")))
        os.remove(copyright)
        self.assertEqual(notices.main(["collect", "--dest", dest, path]), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
