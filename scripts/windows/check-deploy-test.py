#!/usr/bin/python3
"""Self-test of check-deploy.py and package.sh on small programs made with the i686 MinGW-w64 toolchain.

    check-deploy-test.py

Builds, with cmake/toolchains/mingw-i686.cmake and cmake/windows_resources.cmake, folders that
each hold a Lindro.exe (the one program of a folder built without Qt) that is right or wrong in
one way, and checks that check-deploy.py passes the right one and names the fault of each other;
a folder checked as x86_64 stands for one built for the wrong machine. Then the same for packages
and deploy folders put together from probes named as what ships and as the stand-ins that must
not ship, and package.sh on such a deploy folder. Needs cmake, ninja, the i686 MinGW-w64
compilers and binutils, zip and python3-pefile (scripts/windows/install-host.sh), and nothing of
the x86_64 toolchain.
"""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(HERE, "check-deploy.py")
PACKAGE = os.path.join(HERE, "package.sh")
# Generous bounds: the machine may be busy with other builds.
BUILD_TIMEOUT = 900
RUN_TIMEOUT = 300


def project_version():
    # package.sh stamps the zip with the repository's version and checks the files against it:
    # the probes carry the same.
    spec = importlib.util.spec_from_file_location("check_deploy", CHECK)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.project_version()


VERSION = project_version()
OTHER_VERSION = "%d.0.0" % (int(VERSION.split(".")[0]) + 1)

# The probes' sources, beside the CMakeLists.txt below.
SOURCES = {
    "main.c": "int main(void) { return 0; }\n",
    "uses_helper.c": "__declspec(dllimport) int helper_new(void);\n"
                     "int main(void) { return helper_new(); }\n",
    "helper_v1.c": "__declspec(dllexport) int helper_old(void) { return 1; }\n",
    "helper_v2.c": "__declspec(dllexport) int helper_old(void) { return 1; }\n"
                   "__declspec(dllexport) int helper_new(void) { return 2; }\n",
    "parvel.c": "__declspec(dllexport) void OPENSSL_Applink(void) {}\n"
                "int main(void) { return 0; }\n",
    "base.c": "__declspec(dllexport) int base_value(void) { return 3; }\n",
    "chained.c": "__declspec(dllimport) int base_value(void);\n"
                 "__declspec(dllexport) int helper_new(void) { return base_value(); }\n",
    "plugin.c": "__declspec(dllimport) int helper_new(void);\n"
                "__declspec(dllexport) int plugin_instance(void) { return helper_new(); }\n",
    "curl.c": "__declspec(dllexport) int curl_probe(void) { return 4; }\n",
    "brevik.c": "__declspec(dllexport) void *GetApplicationContext(void) { return 0; }\n",
    "talvo.c": "__declspec(dllimport) int curl_probe(void);\n"
               "__declspec(dllexport) void *getHttpsServiceInterface(void) { return 0; }\n"
               "__declspec(dllexport) int releaseHttpsServiceInterface(void) { return curl_probe(); }\n",
}

PROJECT = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.16)
    project(DeployProbe VERSION ${QC_VERSION} LANGUAGES C)
    include(${QC_REPO}/cmake/windows_resources.cmake)

    # program(<target> [IN <folder>] [NAME <name>] [SOURCE <file>] [WIN32] [BARE] [UNAWARE]
    #         [LIBS <target>...]): out/<folder>/<name>.exe, by default out/<target>/Lindro.exe
    # made of main.c. Large-address-aware, as the programs that ship are, unless UNAWARE.
    function(program target)
      cmake_parse_arguments(P "WIN32;BARE;UNAWARE" "IN;NAME;SOURCE" "LIBS" ${ARGN})
      if(NOT P_IN)
        set(P_IN ${target})
      endif()
      if(NOT P_NAME)
        set(P_NAME Lindro)
      endif()
      if(NOT P_SOURCE)
        set(P_SOURCE main.c)
      endif()
      set(kind "")
      if(P_WIN32)
        set(kind WIN32)
      endif()
      add_executable(${target} ${kind} ${P_SOURCE})
      set_target_properties(${target} PROPERTIES OUTPUT_NAME ${P_NAME}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out/${P_IN})
      target_link_libraries(${target} PRIVATE ${P_LIBS})
      if(NOT P_UNAWARE)
        target_link_options(${target} PRIVATE -Wl,--large-address-aware)
      endif()
      if(NOT P_BARE)
        qc_windows_resources(${target} "${P_NAME} probe")
      endif()
    endfunction()

    # library(<target> <folder> <name> <source> [<target>...]): out/<folder>/<name>.dll, linked
    # against the other targets.
    function(library target folder name source)
      add_library(${target} SHARED ${source})
      set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out/${folder}
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/${target})
      target_link_libraries(${target} PRIVATE ${ARGN})
    endfunction()

    program(good)
    program(bare BARE)
    program(gui WIN32)
    program(unaware UNAWARE)
    # Linked against the helper that has helper_new, deployed beside an older one without it.
    library(helper_v2 linked QcHelper helper_v2.c)
    library(helper_v1 stale QcHelper helper_v1.c)
    program(stale SOURCE uses_helper.c LIBS helper_v2)
    # Linked against the helper, deployed without it.
    program(alone SOURCE uses_helper.c LIBS helper_v2)

    # What ships: the three programs and a platform plugin that imports one DLL of the folder's
    # top level, which imports another.
    program(parvel IN package NAME Parvel SOURCE parvel.c WIN32)
    program(fennox IN package NAME Fennox WIN32)
    program(lindro IN package)
    library(base package QcBase base.c)
    library(chained package QcHelper chained.c base)
    library(plugin package/platforms qwindows plugin.c chained)
    # What a deploy folder holds besides: the stand-ins of the desktop application and of its
    # modules, and a DLL that only a module imports.
    program(quillo IN standins NAME Quillo)
    library(curl standins QcCurl curl.c)
    library(brevik standins Brevik brevik.c)
    library(talvo standins Talvo talvo.c curl)
""")


def run(command, timeout):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, timeout=timeout)
    return done.returncode, done.stdout


class CheckDeployTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="qc-check-deploy-")
        src = os.path.join(cls.work.name, "src")
        os.makedirs(src)
        for name, text in dict(SOURCES, **{"CMakeLists.txt": PROJECT}).items():
            with open(os.path.join(src, name), "w", encoding="utf-8") as f:
                f.write(text)
        build = os.path.join(cls.work.name, "build")
        toolchain = os.path.join(REPO, "cmake", "toolchains", "mingw-i686.cmake")
        for command in (["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DQC_REPO=" + REPO,
                         "-DQC_VERSION=" + VERSION, "-DCMAKE_TOOLCHAIN_FILE=" + toolchain],
                        ["cmake", "--build", build]):
            code, output = run(command, BUILD_TIMEOUT)
            if code != 0:
                raise RuntimeError("%s failed:\n%s" % (" ".join(command), output))
        cls.out = os.path.join(build, "out")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def check(self, *args):
        return run([sys.executable, CHECK] + list(args), RUN_TIMEOUT)

    def compose(self, add=(), remove=()):
        """A fresh folder of out/package, with the files ADD of out/standins and without the files
        REMOVE."""
        folder = tempfile.mkdtemp(dir=self.work.name)
        shutil.copytree(os.path.join(self.out, "package"), folder, dirs_exist_ok=True)
        for rel in add:
            shutil.copy(os.path.join(self.out, "standins", rel), folder)
        for rel in remove:
            os.remove(os.path.join(folder, rel))
        return folder

    def test_folders(self):
        # (folder, checked as, extra arguments, exit code, text the report must hold)
        cases = [
            ("good", "i686", [], 0, "ok I386 large-address console manifest " + VERSION),
            ("unaware", "i686", [], 1, "large-address: not large-address-aware"),
            ("bare", "i686", [], 1, "manifest: no application manifest"),
            ("bare", "i686", [], 1, "version: no version information"),
            ("gui", "i686", [], 1, "subsystem: GUI, want console"),
            ("good", "x86_64", [], 1, "machine: I386, want AMD64"),
            ("good", "i686", ["--version", OTHER_VERSION], 1,
             "FileVersion \"%s\", want \"%s\"" % (VERSION, OTHER_VERSION)),
            ("stale", "i686", [], 1, "helper_new from QcHelper.dll, which does not export it"),
            ("alone", "i686", [], 1, "QcHelper.dll: neither in the folder nor a DLL of Windows 7 SP1"),
        ]
        for folder, target, extra, code, text in cases:
            with self.subTest(folder=folder, target=target, extra=extra, text=text):
                got_code, report = self.check("%s=%s" % (target, os.path.join(self.out, folder)),
                                              "--without-qt", target, *extra)
                self.assertEqual(got_code, code, report)
                self.assertIn(text, report)

    def test_missing_programs_of_a_qt_folder(self):
        code, report = self.check("i686=" + os.path.join(self.out, "good"))
        self.assertEqual(code, 1, report)
        for name in ("Parvel.exe", "Fennox.exe", "Brevik.dll", "Talvo.dll", "platforms/qwindows.dll"):
            self.assertIn(name + ": missing", report)

    def test_packages_and_deploy_folders_with_qt(self):
        standins = ["Quillo.exe", "Brevik.dll", "Talvo.dll", "QcCurl.dll"]
        # (files of out/standins added, files of out/package taken away, --package, exit code,
        #  text the report must hold)
        cases = [
            ([], [], True, 0, "ok I386 large-address GUI manifest %s exports" % VERSION),
            (["Brevik.dll"], [], True, 1, "Brevik.dll: ships: a stand-in"),
            (["Talvo.dll", "QcCurl.dll"], [], True, 1, "Talvo.dll: ships: a stand-in"),
            (["Quillo.exe"], [], True, 1, "Quillo.exe: ships: a stand-in"),
            (["QcCurl.dll"], [], True, 1, "QcCurl.dll: ships: imported by nothing that ships"),
            ([], ["Fennox.exe"], True, 1, "Fennox.exe: missing"),
            ([], ["platforms/qwindows.dll"], True, 1, "platforms/qwindows.dll: missing"),
            (standins, [], False, 0, "ok I386 exports"),
            ([], [], False, 1, "Brevik.dll: missing"),
        ]
        for add, remove, package, code, text in cases:
            with self.subTest(add=add, remove=remove, package=package):
                folder = self.compose(add, remove)
                got_code, report = self.check("i686=" + folder, *(["--package"] if package else []))
                self.assertEqual(got_code, code, report)
                self.assertIn(text, report)

    def test_package_sh_leaves_the_stand_ins_and_what_only_they_import_out(self):
        folder = self.compose(["Quillo.exe", "Brevik.dll", "Talvo.dll", "QcCurl.dll"])
        outdir = tempfile.mkdtemp(dir=self.work.name)
        code, output = run(["bash", PACKAGE, folder, outdir], RUN_TIMEOUT)
        self.assertEqual(code, 0, output)
        name = "quillo-companions-%s-win32" % VERSION
        with zipfile.ZipFile(os.path.join(outdir, name + ".zip")) as z:
            packed = sorted(z.namelist())
        self.assertEqual(packed, sorted(name + "/" + f for f in (
            "Parvel.exe", "Fennox.exe", "Lindro.exe", "platforms/qwindows.dll",
            "QcHelper.dll", "QcBase.dll")))

    def test_both_targets_in_one_table(self):
        good = os.path.join(self.out, "good")
        code, report = self.check("i686=" + good, "x86_64=" + good,
                                  "--without-qt", "i686", "--without-qt", "x86_64")
        self.assertEqual(code, 1, report)
        lindro_rows = [line for line in report.splitlines() if line.startswith("Lindro.exe")]
        self.assertEqual(len(lindro_rows), 1, report)
        self.assertRegex(lindro_rows[0], r"ok I386 .*FAIL machine")


if __name__ == "__main__":
    unittest.main(verbosity=2)
