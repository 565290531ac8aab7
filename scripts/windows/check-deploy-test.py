#!/usr/bin/python3
"""Self-test of check-deploy.py on small programs made with the MinGW-w64 x86_64 toolchain.

    check-deploy-test.py

Builds, with cmake/toolchains/mingw-x86_64.cmake and cmake/windows_resources.cmake, folders that
each hold a Lindro.exe (the one program of a folder built without Qt) that is right or wrong in
one way, and checks that check-deploy.py passes the right one and names the fault of each other.
Needs cmake, ninja, the MinGW-w64 compilers and python3-pefile (scripts/windows/install-host.sh).
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(HERE, "check-deploy.py")

PROJECT = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.16)
    project(DeployProbe VERSION 1.0.0 LANGUAGES C)
    include(${QC_REPO}/cmake/windows_resources.cmake)
    file(WRITE ${CMAKE_BINARY_DIR}/main.c "int main(void) { return 0; }\\n")
    file(WRITE ${CMAKE_BINARY_DIR}/uses_helper.c
         "__declspec(dllimport) int helper_new(void);\\nint main(void) { return helper_new(); }\\n")
    file(WRITE ${CMAKE_BINARY_DIR}/helper_v1.c "__declspec(dllexport) int helper_old(void) { return 1; }\\n")
    file(WRITE ${CMAKE_BINARY_DIR}/helper_v2.c
         "__declspec(dllexport) int helper_old(void) { return 1; }\\n"
         "__declspec(dllexport) int helper_new(void) { return 2; }\\n")

    # program(<folder> [WIN32] [BARE] [LIBS ...]): a Lindro.exe in out/<folder>.
    function(program folder)
      cmake_parse_arguments(P "WIN32;BARE" "" "LIBS" ${ARGN})
      set(kind "")
      if(P_WIN32)
        set(kind WIN32)
      endif()
      set(source main.c)
      if(P_LIBS)
        set(source uses_helper.c)
      endif()
      add_executable(${folder} ${kind} ${CMAKE_BINARY_DIR}/${source})
      set_target_properties(${folder} PROPERTIES OUTPUT_NAME Lindro
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out/${folder})
      target_link_libraries(${folder} PRIVATE ${P_LIBS})
      if(NOT P_BARE)
        qc_windows_resources(${folder} "Lindro barcode scanner")
      endif()
    endfunction()

    # helper(<target> <source> <folder>): QcHelper.dll in out/<folder>.
    function(helper target source folder)
      add_library(${target} SHARED ${CMAKE_BINARY_DIR}/${source})
      set_target_properties(${target} PROPERTIES OUTPUT_NAME QcHelper PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out/${folder}
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/${target})
    endfunction()

    program(good)
    program(bare BARE)
    program(gui WIN32)
    # Linked against the helper that has helper_new, deployed beside an older one without it.
    helper(helper_v2 helper_v2.c linked)
    helper(helper_v1 helper_v1.c stale)
    program(stale LIBS helper_v2)
    # Linked against the helper, deployed without it.
    program(alone LIBS helper_v2)
""")


class CheckDeployTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="qc-check-deploy-")
        src = os.path.join(cls.work.name, "src")
        build = os.path.join(cls.work.name, "build")
        os.makedirs(src)
        with open(os.path.join(src, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(PROJECT)
        toolchain = os.path.join(REPO, "cmake", "toolchains", "mingw-x86_64.cmake")
        for command in (["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DQC_REPO=" + REPO,
                         "-DCMAKE_TOOLCHAIN_FILE=" + toolchain],
                        ["cmake", "--build", build]):
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  universal_newlines=True)
            if done.returncode != 0:
                raise RuntimeError("%s failed:\n%s" % (" ".join(command), done.stdout))
        cls.out = os.path.join(build, "out")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def check(self, *args):
        done = subprocess.run([sys.executable, CHECK] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, universal_newlines=True)
        return done.returncode, done.stdout

    def test_folders(self):
        # (folder, target, extra arguments, exit code, text the report must hold)
        cases = [
            ("good", "x86_64", [], 0, "ok AMD64 console manifest 1.0.0"),
            ("bare", "x86_64", [], 1, "manifest: no application manifest"),
            ("bare", "x86_64", [], 1, "version: no version information"),
            ("gui", "x86_64", [], 1, "subsystem: GUI, want console"),
            ("good", "i686", [], 1, "machine: AMD64, want I386"),
            ("good", "x86_64", ["--version", "2.0.0"], 1, "FileVersion \"1.0.0\", want \"2.0.0\""),
            ("stale", "x86_64", [], 1, "helper_new from QcHelper.dll, which does not export it"),
            ("alone", "x86_64", [], 1, "QcHelper.dll: neither in the folder nor a DLL of Windows 7 SP1"),
        ]
        for folder, target, extra, code, text in cases:
            with self.subTest(folder=folder, target=target, extra=extra, text=text):
                got_code, report = self.check("%s=%s" % (target, os.path.join(self.out, folder)),
                                              "--without-qt", target, *extra)
                self.assertEqual(got_code, code, report)
                self.assertIn(text, report)

    def test_missing_programs_of_a_qt_folder(self):
        code, report = self.check("x86_64=" + os.path.join(self.out, "good"))
        self.assertEqual(code, 1, report)
        for name in ("Parvel.exe", "Fennox.exe", "Brevik.dll", "Talvo.dll", "platforms/qwindows.dll"):
            self.assertIn(name + ": missing", report)

    def test_both_targets_in_one_table(self):
        code, report = self.check("x86_64=" + os.path.join(self.out, "good"),
                                  "i686=" + os.path.join(self.out, "good"), "--without-qt", "x86_64",
                                  "--without-qt", "i686")
        self.assertEqual(code, 1, report)
        lindro_rows = [line for line in report.splitlines() if line.startswith("Lindro.exe")]
        self.assertEqual(len(lindro_rows), 1, report)
        self.assertIn("ok AMD64", lindro_rows[0])
        self.assertIn("FAIL machine", lindro_rows[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
