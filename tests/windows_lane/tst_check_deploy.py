#!/usr/bin/python3
"""Self-test of check-deploy.py and deploy.py on small programs made with the i686 MinGW-w64
toolchain.

    tst_check_deploy.py

Run by the Windows lane before it checks its own deploy folder (it needs the cross toolchain).
Builds, with cmake/toolchains/mingw-i686.cmake and cmake/windows_resources.cmake, and with the
manifest of what ships that cmake/shipped.cmake writes for them, folders that each hold a
Lindro.exe (the one program of a folder built without Qt) that is right or wrong in one way, and checks that check-deploy.py passes the right one and names the fault of each other;
a folder checked as x86_64 stands for one built for the wrong machine. Then the same for deploy
folders put together from probes named as the programs, the platform plugin and the stand-ins,
and for release packages: probes of the three programs and of zbar's DLL, stripped of their
debug information and symbols as the packer strips the real ones, with licence notices, and
with what must not be there (the host's Qt, runtime and modules, other DLLs, debug information,
paths of the build machine, names of a library's plugins, written into a probe's bytes). A probe
that delay-loads its DLL shows that both scripts see such an import; deploy.py is run on probe
folders (a DLL taken from a search folder, a stale copy replaced, an import found nowhere, Qt's
platform plugin and what it imports). Needs cmake, ninja, the i686 MinGW-w64 compilers and
binutils and python3-pefile (scripts/windows/install-host.sh), and nothing of the x86_64
toolchain.
"""

import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
import zipfile

import pefile

import lane_script

SCRIPTS = os.path.normpath(lane_script.SCRIPTS)
REPO = os.path.normpath(os.path.join(SCRIPTS, "..", ".."))
CHECK = os.path.join(SCRIPTS, "check-deploy.py")
DEPLOY = os.path.join(SCRIPTS, "deploy.py")
pe_file = lane_script.load("pe_file.py")

OBJCOPY = "i686-w64-mingw32-objcopy"
NM = "i686-w64-mingw32-nm"
# Generous bounds: the machine may be busy with other builds.
BUILD_TIMEOUT = 900
RUN_TIMEOUT = 300


# The probes' version, and so their manifest's: any will do, the check must take it from there.
VERSION = "2.7.1"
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
    "qt_core.c": "__declspec(dllexport) int qt_probe(void) { return 5; }\n",
    "pthread.c": "__declspec(dllexport) int pthread_probe(void) { return 6; }\n",
    "shipped_parvel.c": "__declspec(dllimport) int qt_probe(void);\n"
                        "__declspec(dllexport) void OPENSSL_Applink(void) {}\n"
                        "int main(void) { return qt_probe(); }\n",
    "crypto_parvel.c": "__declspec(dllimport) int base_value(void);\n"
                       "__declspec(dllexport) void OPENSSL_Applink(void) {}\n"
                       "int main(void) { return base_value(); }\n",
    "zbar.c": "__declspec(dllexport) int zbar_probe(void) { return 7; }\n",
    "threaded_zbar.c": "__declspec(dllimport) int pthread_probe(void);\n"
                       "__declspec(dllexport) int zbar_probe(void) { return pthread_probe(); }\n",
    "shipped_lindro.c": "__declspec(dllimport) int zbar_probe(void);\n"
                        "int main(void) { return zbar_probe(); }\n",
    "threaded_lindro.c": "__declspec(dllimport) int zbar_probe(void);\n"
                         "__declspec(dllimport) int pthread_probe(void);\n"
                         "int main(void) { return zbar_probe() + pthread_probe(); }\n",
    # Through a delay-import library (dlltool puts its descriptor in .text$2): the zeros after it
    # end the descriptors' list.
    "delayed.c": "__asm__(\".section .text$3,\\\"dr\\\"\\n.balign 4\\n.space 32\\n.text\");\n"
                 "int helper_new(void);\n"
                 "int main(void) { return helper_new(); }\n",
    "QcHelper.def": "LIBRARY QcHelper.dll\nEXPORTS\nhelper_old\nhelper_new\n",
    "qt_user.c": "__declspec(dllimport) int base_value(void);\n"
                 "int main(void) { return base_value(); }\n",
}

PROJECT = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.16)
    project(DeployProbe VERSION ${QC_VERSION} LANGUAGES C)
    include(${QC_REPO}/cmake/windows_resources.cmake)
    # The manifest of what ships, written as the project's Windows build writes its own.
    include(${QC_REPO}/cmake/shipped.cmake)
    qc_write_shipped_manifest(${CMAKE_BINARY_DIR}/shipped.json VERSION ${PROJECT_VERSION} WITH_QT ON)
    # Debug information, for the package's programs to be stripped of as the real ones are.
    string(APPEND CMAKE_C_FLAGS " -g")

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

    # A deploy folder: the three programs and a platform plugin that imports one DLL of the
    # folder's top level, which imports another.
    program(parvel IN deploy NAME Parvel SOURCE parvel.c WIN32)
    program(fennox IN deploy NAME Fennox WIN32)
    program(lindro IN deploy)
    library(base deploy QcBase base.c)
    library(chained deploy QcHelper chained.c base)
    library(plugin deploy/platforms qwindows plugin.c chained)
    # What a deploy folder holds besides: the stand-ins of the desktop application and of its
    # modules, and a DLL that only a module imports.
    program(quillo IN standins NAME Quillo)
    library(curl standins QcCurl curl.c)
    library(brevik standins Brevik brevik.c)
    library(talvo standins Talvo talvo.c curl)

    # A package: Parvel importing a DLL of the host's (Qt), Fennox, Lindro importing zbar's DLL.
    # What must not be in one: DLLs named as the host's Qt, runtime and platform plugin, and as
    # OpenSSL's, which goes into Parvel.exe itself.
    library(qt_core foreign Qt5Core qt_core.c)
    library(pthread foreign libwinpthread-1 pthread.c)
    library(crypto foreign libcrypto-3 base.c)
    library(host_plugin foreign/platforms qwindows base.c)
    library(zbar shipped libzbar-0 zbar.c)
    program(shipped_parvel IN shipped NAME Parvel SOURCE shipped_parvel.c WIN32 LIBS qt_core)
    program(shipped_fennox IN shipped NAME Fennox WIN32)
    program(shipped_lindro IN shipped SOURCE shipped_lindro.c LIBS zbar)
    # Relying on the host's runtime, which only Parvel and Fennox may; and on OpenSSL's DLL.
    program(threaded_lindro IN threaded SOURCE threaded_lindro.c LIBS zbar pthread)
    library(threaded_zbar threaded libzbar-0 threaded_zbar.c pthread)
    program(crypto_parvel IN crypto NAME Parvel SOURCE crypto_parvel.c WIN32 LIBS crypto)

    # Loading QcHelper.dll only when it first calls into it, beside no helper and beside the one
    # without helper_new. GNU ld leaves the delay-import directory empty; setUpClass fills it in
    # as other linkers write it.
    add_custom_command(OUTPUT libQcHelper_delay.a
      COMMAND ${CMAKE_DLLTOOL} --input-def ${CMAKE_SOURCE_DIR}/QcHelper.def --dllname QcHelper.dll
              --output-delaylib libQcHelper_delay.a
      DEPENDS QcHelper.def)
    add_custom_target(helper_delay DEPENDS libQcHelper_delay.a)
    program(delayed SOURCE delayed.c LIBS ${CMAKE_BINARY_DIR}/libQcHelper_delay.a)
    add_dependencies(delayed helper_delay)
    program(delayed_stale SOURCE delayed.c LIBS ${CMAKE_BINARY_DIR}/libQcHelper_delay.a)
    add_dependencies(delayed_stale helper_delay)
    library(helper_v1_delayed delayed_stale QcHelper helper_v1.c)

    # What deploy.py gathers a Qt program's folder from: Qt's DLL, its platform plugin in
    # ../plugins/platforms, and a DLL that only the plugin imports.
    library(qt_gui qt/bin Qt5Gui base.c)
    library(qt_platform qt/plugins/platforms qwindows talvo.c curl)
    program(qt_user IN qtapp NAME Parvel SOURCE qt_user.c WIN32 LIBS qt_gui)
""")


def run(command, timeout):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, timeout=timeout)
    return done.returncode, done.stdout


def must_run(command, timeout=BUILD_TIMEOUT):
    code, output = run(command, timeout)
    if code != 0:
        raise RuntimeError("%s failed:\n%s" % (" ".join(command), output))
    return output


def fill_delay_directory(path):
    """Points the delay-import directory of the program PATH at the descriptor that dlltool's
    delay-import library brought in, as a linker that supports delay loading does."""
    symbols = must_run([NM, path]).splitlines()
    address = [int(line.split()[0], 16) for line in symbols if "__DELAY_IMPORT_DESCRIPTOR_" in line]
    if len(address) != 1:
        raise RuntimeError("%s: %d delay-import descriptors, want one" % (path, len(address)))
    pe = pefile.PE(path)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]]
    entry.VirtualAddress = address[0] - pe.OPTIONAL_HEADER.ImageBase
    entry.Size = 2 * 32  # the descriptor and the zeros that end the list
    data = pe.write()
    pe.close()
    with open(path, "wb") as f:
        f.write(data)


# A change of a package case: a file of the package replaced by a file (its path) or by BYTES,
# taken away (None), or a folder of that name that holds nothing.
EMPTY_FOLDER = object()
# What a package case changes of the package that ships, the arguments beside --package, and what
# check-deploy.py must answer: its exit code, the texts its report holds and those it must not.
Case = collections.namedtuple("Case", "changes args code holds lacks", defaults=((), 1, (), ()))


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
            must_run(command)
        cls.out = os.path.join(build, "out")
        for folder in ("delayed", "delayed_stale"):
            fill_delay_directory(os.path.join(cls.out, folder, "Lindro.exe"))
        cls.manifest = os.path.join(build, "shipped.json")
        with open(cls.manifest, encoding="utf-8") as f:
            cls.package_name = json.load(f)["package"]

        shipped = os.path.join(cls.out, "shipped")
        cls.shipped = {
            "Parvel.exe": cls.strip("Parvel", os.path.join(shipped, "Parvel.exe")),
            "Fennox.exe": cls.strip("Fennox", os.path.join(shipped, "Fennox.exe")),
            "Lindro.exe": cls.strip("Lindro", os.path.join(shipped, "Lindro.exe")),
            "libzbar-0.dll": cls.strip("zbar", os.path.join(shipped, "libzbar-0.dll"), debuglink=""),
            "companion-licenses/README.txt": b"Notices of the libraries in these programs.\r\n",
            "companion-licenses/zbar.txt": b"GNU LESSER GENERAL PUBLIC LICENSE\r\n",
        }
        cls.variants = {
            "debug left in": cls.strip("debug", os.path.join(shipped, "Parvel.exe"), strip_debug=False),
            "no debuglink": cls.strip("nolink", os.path.join(shipped, "Fennox.exe"), debuglink=""),
            "debuglink misnamed": cls.strip("misnamed", os.path.join(shipped, "Lindro.exe"),
                                            debuglink="Lindro.debug"),
            "threaded Lindro": cls.strip("threaded", os.path.join(cls.out, "threaded", "Lindro.exe")),
            "crypto Parvel": cls.strip("crypto", os.path.join(cls.out, "crypto", "Parvel.exe")),
        }

    @classmethod
    def strip(cls, label, source, debuglink=None, strip_debug=True):
        """SOURCE as the packer leaves a program, in a folder of its own: its debug information
        kept in DEBUGLINK (by default its own name and .debug) and taken out of the program,
        which links to that file, and its symbols taken out too (they name the probes' folders,
        as the real programs' name the build's). No link when DEBUGLINK is empty (as zbar's DLL
        ships); nothing taken out without STRIP_DEBUG."""
        folder = os.path.join(cls.work.name, "stripped", label)
        os.makedirs(folder)
        name = os.path.basename(source)
        command = [OBJCOPY] + (["--strip-all"] if strip_debug else [])
        if debuglink != "":
            debug = os.path.join(folder, debuglink or name + ".debug")
            must_run([OBJCOPY, "--only-keep-debug", source, debug])
            command.append("--add-gnu-debuglink=" + debug)
        must_run(command + [source, os.path.join(folder, name)])
        return os.path.join(folder, name)

    @classmethod
    def with_text(cls, rel, text):
        """The bytes of the shipped file REL with TEXT (bytes) among them, NUL on either side."""
        with open(cls.shipped[rel], "rb") as f:
            return f.read() + b"\0" + text + b"\0"

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def check(self, *args, manifest=None):
        """check-deploy.py's exit code and output for ARGS, with the probes' manifest unless
        MANIFEST names another ("": none)."""
        manifest = self.manifest if manifest is None else manifest
        return run([sys.executable, CHECK] + (["--manifest", manifest] if manifest else []) + list(args),
                   RUN_TIMEOUT)

    def compose(self, add=(), remove=()):
        """A fresh folder of out/deploy, with the files ADD of out/standins and without the files
        REMOVE."""
        folder = tempfile.mkdtemp(dir=self.work.name)
        shutil.copytree(os.path.join(self.out, "deploy"), folder, dirs_exist_ok=True)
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
            ("delayed", "i686", [], 1, "QcHelper.dll: neither in the folder nor a DLL of Windows 7 SP1"),
            ("delayed_stale", "i686", [], 1, "helper_new from QcHelper.dll, which does not export it"),
        ]
        for folder, target, extra, code, text in cases:
            with self.subTest(folder=folder, target=target, extra=extra, text=text):
                got_code, report = self.check("%s=%s" % (target, os.path.join(self.out, folder)),
                                              "--without-qt", target, *extra)
                self.assertEqual(got_code, code, report)
                self.assertIn(text, report)

    def test_delay_loaded_import_read(self):
        image = pe_file.PEFile(os.path.join(self.out, "delayed", "Lindro.exe"))
        delayed = [(e.name, [f.name for f in e.functions]) for e in image.imports() if e.delayed]
        self.assertEqual(delayed, [("QcHelper.dll", ["helper_new"])])
        self.assertEqual(image.imported_dlls()[-1], "QcHelper.dll")

    def test_deploy(self):
        out = lambda *parts: os.path.join(self.out, *parts)
        helper_v2 = out("linked", "QcHelper.dll")
        # (what, the folder deployed, files added to it, search folders, exit code, files the
        #  folder must then hold with the file each must equal (None: any), files the runtime
        #  folder must hold, text on stderr)
        cases = [
            ("a delay-loaded import", "delayed", [], [out("linked")], 0,
             {"QcHelper.dll": helper_v2}, ["QcHelper.dll"], ""),
            ("a stale copy replaced", "stale", [], [out("linked")], 0,
             {"QcHelper.dll": helper_v2}, ["QcHelper.dll"], ""),
            ("one of ours, built into the folder", "stale", [], [], 0,
             {"QcHelper.dll": out("stale", "QcHelper.dll")}, [], ""),
            ("an import found nowhere", "alone", [], [], 1, {}, [],
             "missing: QcHelper.dll (imported by Lindro.exe)"),
            ("Qt's platform plugin and its imports", "qtapp", [], [out("qt", "bin"), out("standins")], 0,
             {"Qt5Gui.dll": out("qt", "bin", "Qt5Gui.dll"),
              "platforms/qwindows.dll": out("qt", "plugins", "platforms", "qwindows.dll"),
              "QcCurl.dll": out("standins", "QcCurl.dll")},
             ["Qt5Gui.dll", "platforms/qwindows.dll", "QcCurl.dll"], ""),
            ("Qt used, found in no search folder", "qtapp", [out("qt", "bin", "Qt5Gui.dll")], [], 1,
             {}, [], "Qt5Gui.dll is used but not found"),
        ]
        for what, folder, add, search, code, holds, runtime_holds, text in cases:
            with self.subTest(what):
                work = tempfile.mkdtemp(dir=self.work.name)
                target, runtime = os.path.join(work, "bin"), os.path.join(work, "runtime")
                shutil.copytree(out(folder), target)
                for path in add:
                    shutil.copy(path, target)
                got_code, report = run([sys.executable, DEPLOY, "i686", target, "--runtime", runtime]
                                       + search, RUN_TIMEOUT)
                self.assertEqual(got_code, code, report)
                self.assertIn(text, report)
                for rel, same_as in holds.items():
                    self.assertTrue(os.path.isfile(os.path.join(target, rel)), "%s not deployed: %s" % (rel, report))
                    with open(os.path.join(target, rel), "rb") as f, open(same_as, "rb") as want:
                        self.assertEqual(f.read(), want.read(), rel)
                self.assertEqual(sorted(pe_file.pe_files(runtime)), sorted(runtime_holds))

    def test_missing_programs_of_a_qt_folder(self):
        code, report = self.check("i686=" + os.path.join(self.out, "good"))
        self.assertEqual(code, 1, report)
        for name in ("Parvel.exe", "Fennox.exe", "Brevik.dll", "Talvo.dll", "platforms/qwindows.dll"):
            self.assertIn(name + ": missing", report)

    def test_deploy_folders_with_qt(self):
        standins = ["Quillo.exe", "Brevik.dll", "Talvo.dll", "QcCurl.dll"]
        # (files of out/standins added, exit code, text the report must hold)
        cases = [
            (standins, 0, "ok I386 exports"),
            ([], 1, "Brevik.dll: missing"),
        ]
        for add, code, text in cases:
            with self.subTest(add=add):
                got_code, report = self.check("i686=" + self.compose(add))
                self.assertEqual(got_code, code, report)
                self.assertIn(text, report)

    def package(self, changes):
        """A fresh unpacked package: what ships (self.shipped) with CHANGES."""
        top = os.path.join(tempfile.mkdtemp(dir=self.work.name), self.package_name)
        for rel, what in {**self.shipped, **changes}.items():
            path = os.path.join(top, rel)
            if what is None:
                continue
            if what is EMPTY_FOLDER:
                os.makedirs(path)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if isinstance(what, bytes):
                with open(path, "wb") as f:
                    f.write(what)
            else:
                shutil.copy(what, path)
        return top

    def test_packages(self):
        foreign = lambda rel: os.path.join(self.out, "foreign", rel)
        variant = self.variants
        on_host_list = "ships: on the host's list: the desktop application's folder provides it"
        not_shipped = "ships: a shared library that does not ship"
        cases = [
            # Parvel imports the host's Qt5Core.dll, Lindro the package's libzbar-0.dll.
            ("what ships", Case({}, ["--notices", "zbar"], 0, holds=[
                "ok I386 large-address GUI manifest %s exports debuglink Parvel.exe.debug" % VERSION,
                "ok I386 large-address GUI manifest %s debuglink Fennox.exe.debug" % VERSION,
                "ok I386 large-address console manifest %s debuglink Lindro.exe.debug" % VERSION])),
            ("without Qt", Case({"Parvel.exe": None, "Fennox.exe": None}, ["--without-qt", "i686"], 0,
                                holds=["debuglink Lindro.exe.debug"])),
            ("Parvel without Qt", Case({"Fennox.exe": None}, ["--without-qt", "i686"], holds=[
                "Parvel.exe: ships: a program that does not ship in a package built without Qt"])),

            # What the host's folder has.
            ("Qt", Case({"Qt5Core.dll": foreign("Qt5Core.dll")},
                        holds=["Qt5Core.dll: " + on_host_list])),
            ("the runtime", Case({"libwinpthread-1.dll": foreign("libwinpthread-1.dll")},
                                 holds=["libwinpthread-1.dll: " + on_host_list])),
            ("the platform plugin", Case({"platforms/qwindows.dll": foreign("platforms/qwindows.dll")},
                                         holds=["platforms/qwindows.dll: " + on_host_list])),
            ("a stand-in", Case({"Brevik.dll": os.path.join(self.out, "standins", "Brevik.dll")},
                                holds=["Brevik.dll: " + on_host_list])),
            ("the upload settings", Case({"Ostrel.dll": b"[server]\r\nip=127.0.0.1\r\n"},
                                         holds=["Ostrel.dll: " + on_host_list],
                                         lacks=["not a PE image"])),

            # Anything else.
            ("OpenSSL", Case({"libcrypto-3.dll": foreign("libcrypto-3.dll")},
                             holds=["libcrypto-3.dll: " + not_shipped])),
            ("a DLL among the notices",
             Case({"companion-licenses/libcrypto-3.dll": foreign("libcrypto-3.dll")},
                  holds=["companion-licenses/libcrypto-3.dll: " + not_shipped])),
            ("a debug file", Case({"Parvel.exe.debug": b"debug information"},
                                  holds=["Parvel.exe.debug: ships: not something the package ships"])),
            ("an empty plugin folder", Case({"platforms/": EMPTY_FOLDER},
                                            holds=["platforms/: ships: a folder that does not ship"])),
            ("no zbar", Case({"libzbar-0.dll": None}, holds=[
                "libzbar-0.dll: missing", "Lindro.exe: imports: libzbar-0.dll: not in the package"])),

            # Imports.
            ("Lindro on the host's runtime", Case({"Lindro.exe": variant["threaded Lindro"]}, holds=[
                "Lindro.exe: imports: libwinpthread-1.dll: on the host's list, but Lindro.exe runs "
                "from any folder and may import only Windows 7 SP1's DLLs and libzbar-0.dll"])),
            ("zbar on the host's runtime",
             Case({"libzbar-0.dll": os.path.join(self.out, "threaded", "libzbar-0.dll")}, holds=[
                 "libzbar-0.dll: imports: libwinpthread-1.dll: on the host's list, but libzbar-0.dll "
                 "runs from any folder"])),
            ("Parvel on OpenSSL's DLL", Case({"Parvel.exe": variant["crypto Parvel"]}, holds=[
                "Parvel.exe: imports: libcrypto-3.dll: neither in the package, nor a DLL of "
                "Windows 7 SP1, nor on the host's list"])),

            # Debug information.
            ("debug information left in", Case({"Parvel.exe": variant["debug left in"]}, holds=[
                "Parvel.exe: debug: debug information left in (.debug_"], lacks=["debuglink:"])),
            ("no debug link", Case({"Fennox.exe": variant["no debuglink"]}, holds=[
                "Fennox.exe: debuglink: no .gnu_debuglink section"], lacks=["debug:"])),
            ("a debug link to another name", Case({"Lindro.exe": variant["debuglink misnamed"]}, holds=[
                'Lindro.exe: debuglink: names "Lindro.debug", want "Lindro.exe.debug"'])),

            # Paths of the build machine, 8-bit or UTF-16, and a folder named with --build-path.
            *[(path, Case({"Parvel.exe": self.with_text("Parvel.exe", path.encode())}, holds=[
                "Parvel.exe: build-paths: 1 path of the build machine: " + path]))
              for path in ("/var/cache/quillo-win/i686-w64-mingw32/openssl-3.0.22-1-2e2cc6deac4b/ssl",
                           "/tmp/qc-build/parvel/main.cpp", "/usr/bin/i686-w64-mingw32-g++-posix",
                           "/build/opencv-4.6.0/modules/core/src/system.cpp", "/build",
                           "/root/.pyenv/shims/python3", "/home/dev/quillo/parvel/main.cpp")],
            ("a path in UTF-16", Case({"Lindro.exe": self.with_text(
                "Lindro.exe", "/home/dev/data".encode("utf-16-le"))}, holds=[
                    "Lindro.exe: build-paths: 1 path of the build machine: /home/dev/data"])),
            ("the cache's folder", Case(
                {"libzbar-0.dll": self.with_text("libzbar-0.dll", b"-I/srv/qc-other-cache/win/include")},
                ["--build-path", "/srv/qc-other-cache/win/"], holds=[
                    "libzbar-0.dll: build-paths: 1 path of the build machine: /srv/qc-other-cache/win/include"])),
            ("the cache's folder, not named", Case(
                {"libzbar-0.dll": self.with_text("libzbar-0.dll", b"/srv/qc-other-cache/win/include")},
                code=0)),
            ("no path of the build machine", Case({"Parvel.exe": self.with_text("Parvel.exe", b"\0".join((
                b"/quillo-companions/build/parvel/main.cpp", b"/qc-win-cache/unpack/opencv/x.cpp",
                b"C:/Windows/System32/quillo-companions-no-openssl/ssl", b"/homepage", b"/builder",
                b"https://example.test/home/index", b"../../unpack/openssl/crypto/bio/bio_lib.c")))},
                ["--build-path", "/srv/qc-other-cache/win"], code=0)),

            # Plugins that a library would load by a bare name.
            ("OpenCV's parallel plugins", Case(
                {"Lindro.exe": self.with_text("Lindro.exe", b"opencv_core_parallel_")}, holds=[
                    "Lindro.exe: plugins: names OpenCV's parallel back-end plugins"])),
            ("OpenCV's video plugins in zbar", Case(
                {"libzbar-0.dll": self.with_text("libzbar-0.dll", b"opencv_videoio_")}, holds=[
                    "libzbar-0.dll: plugins: names OpenCV's video I/O plugins"])),

            # Notices.
            ("a notice missing", Case({}, ["--notices", "zbar,OpenCV"], holds=[
                "companion-licenses/OpenCV.txt: missing"], lacks=["zbar.txt: missing"])),
            ("no README", Case({"companion-licenses/README.txt": None},
                               holds=["companion-licenses/README.txt: missing"])),
            ("an empty notice", Case({"companion-licenses/zbar.txt": b""}, ["--notices", "zbar"],
                                     holds=["companion-licenses/zbar.txt: notice: empty"])),
        ]
        for description, case in cases:
            with self.subTest(description):
                package = self.package(case.changes)
                code, report = self.check("--package", *case.args, "i686=" + package)
                self.assertEqual(code, case.code, report)
                for text in case.holds:
                    self.assertIn(text, report)
                for text in case.lacks:
                    self.assertNotIn(text, report)

    def test_usage_errors(self):
        package = "i686=" + self.package({})
        for args in (["--notices", "zbar"],  # without --package
                     ["--package", "--notices", "zbar.txt"],
                     ["--package", "--notices", "companion-licenses/zbar"],
                     ["--package", "--notices", "zbar,"],
                     ["--build-path", "/srv/qc-other-cache/win"],  # without --package
                     ["--package", "--build-path", "qc-other-cache"],
                     ["--package", "--build-path", "/"]):
            with self.subTest(args=args):
                code, report = self.check(*args, package)
                self.assertEqual(code, 2, report)

    def manifest_with(self, change):
        """A copy of the probes' manifest, as CHANGE (a function of its JSON data) leaves it."""
        with open(self.manifest, encoding="utf-8") as f:
            data = json.load(f)
        change(data)
        path = os.path.join(tempfile.mkdtemp(dir=self.work.name), "shipped.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(data, f)
        return path

    def test_what_the_manifest_says(self):
        def lindro(**fields):
            return lambda data: next(f for f in data["files"] if f["name"] == "Lindro.exe").update(fields)
        good = "i686=" + os.path.join(self.out, "good")
        # (what the manifest changes, text the report must hold)
        cases = [
            (lindro(subsystem="GUI"), "subsystem: console, want GUI"),
            (lindro(exports=["lindro_scan"]), "exports: no lindro_scan"),
            (lambda data: data.update(version=OTHER_VERSION),
             "FileVersion \"%s\", want \"%s\"" % (VERSION, OTHER_VERSION)),
        ]
        for change, text in cases:
            with self.subTest(text=text):
                code, report = self.check(good, "--without-qt", "i686", manifest=self.manifest_with(change))
                self.assertEqual(code, 1, report)
                self.assertIn(text, report)

    def test_manifests_that_cannot_be_used(self):
        broken = os.path.join(self.work.name, "broken.json")
        with open(broken, "w", encoding="utf-8") as f:
            f.write('{"version": "1.0.0", "files": [')
        # (manifest, text the error must hold)
        cases = [
            ("", "--manifest"),
            (os.path.join(self.work.name, "absent.json"), "absent.json"),
            (broken, "broken.json"),
            (self.manifest_with(lambda data: data.pop("files")), "lacks 'files'"),
            (self.manifest_with(lambda data: data["files"].append(dict(data["files"][0]))),
             "lists Parvel.exe twice"),
        ]
        for manifest, text in cases:
            with self.subTest(manifest=manifest):
                code, report = self.check("i686=" + os.path.join(self.out, "good"), manifest=manifest)
                self.assertEqual(code, 2, report)
                self.assertIn(text, report)

    def test_both_targets_in_one_table(self):
        good = os.path.join(self.out, "good")
        code, report = self.check("i686=" + good, "x86_64=" + good,
                                  "--without-qt", "i686", "--without-qt", "x86_64")
        self.assertEqual(code, 1, report)
        lindro_rows = [line for line in report.splitlines() if line.startswith("Lindro.exe")]
        self.assertEqual(len(lindro_rows), 1, report)
        self.assertRegex(lindro_rows[0], r"ok I386 .*FAIL machine")


# A zip of the release's layout, and the host folder it is unpacked over; no probes needed.
TOP = "quillo-companions-%s-win32" % VERSION
SHIPPED = [TOP + "/", TOP + "/Parvel.exe", TOP + "/Lindro.exe", TOP + "/libzbar-0.dll",
           TOP + "/companion-licenses/", TOP + "/companion-licenses/README.txt"]
HOST = ["Qt5Core.dll", "Brevik.ini", "platforms/qwindows.dll"]


class ZipOverHostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The manifest names the zip's top folder: the one cmake/shipped.cmake writes.
        cls.manifest_folder = tempfile.TemporaryDirectory()
        cls.manifest = os.path.join(cls.manifest_folder.name, "shipped.json")
        script = os.path.join(cls.manifest_folder.name, "write.cmake")
        with open(script, "w", encoding="utf-8") as f:
            f.write("include(%s/cmake/shipped.cmake)\nqc_write_shipped_manifest(%s VERSION %s WITH_QT ON)\n"
                    % (REPO, cls.manifest, VERSION))
        must_run(["cmake", "-P", script])

    @classmethod
    def tearDownClass(cls):
        cls.manifest_folder.cleanup()

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.host = os.path.join(self.work.name, "host")
        for rel in HOST:
            os.makedirs(os.path.dirname(os.path.join(self.host, rel)), exist_ok=True)
            with open(os.path.join(self.host, rel), "wb") as f:
                f.write(b"host's own")

    def tearDown(self):
        self.work.cleanup()

    def zip_of(self, entries):
        path = os.path.join(self.work.name, "%d.zip" % len(os.listdir(self.work.name)))
        with zipfile.ZipFile(path, "w") as archive:
            for entry in entries:
                archive.writestr(entry, b"" if entry.endswith("/") else b"ours")
        return path

    def check(self, *args):
        return run([sys.executable, CHECK, "--manifest", self.manifest, "--package"] + list(args),
                   RUN_TIMEOUT)

    def test_layout_and_overwrites(self):
        # (description, entries, over the host folder, exit code, text of the verdict)
        cases = [
            ("the release's layout", SHIPPED, True, 0, "ok unpack: 4 files of %s/ into" % TOP),
            ("a file beside the top folder", SHIPPED + ["Parvel.exe"], True, 1,
             "Parvel.exe lies outside the top folder %s/" % TOP),
            ("a top folder of another name", ["companions-win32/Parvel.exe"], True, 1,
             "companions-win32/Parvel.exe lies outside the top folder"),
            ("two top folders", SHIPPED + ["quillo-companions-0.1-win32/Fennox.exe"], True, 1,
             "quillo-companions-0.1-win32/Fennox.exe lies outside the top folder %s/" % TOP),
            ("a parent folder in a path", SHIPPED + [TOP + "/../Fennox.exe"], True, 1,
             "%s/../Fennox.exe is not a plain path" % TOP),
            ("a backslash in a name", SHIPPED + [TOP + "/platforms\\qwindows.dll"], True, 1,
             "is not a plain path"),
            ("an empty part of a path", SHIPPED + [TOP + "//Fennox.exe"], True, 1,
             "%s//Fennox.exe is not a plain path" % TOP),
            ("no entry at all", [], True, 1, "no entry at all"),
            # Windows' names ignore case: qt5core.DLL is the host's Qt5Core.dll.
            ("a file over a file of the host", SHIPPED + [TOP + "/qt5core.DLL"], True, 1,
             "would overwrite the host folder's files: %s/qt5core.DLL" % TOP),
            ("a file below the top over one below the host", SHIPPED + [TOP + "/Platforms/qwindows.dll"],
             True, 1, "would overwrite the host folder's files: %s/Platforms/qwindows.dll" % TOP),
            ("a file over a folder of the host", SHIPPED + [TOP + "/platforms"], True, 1,
             "would overwrite the host folder's files: %s/platforms" % TOP),
            ("a folder over a file of the host", SHIPPED + [TOP + "/brevik.ini/"], True, 1,
             "would overwrite the host folder's files: %s/brevik.ini/" % TOP),
            ("a file below a folder that is a file of the host", SHIPPED + [TOP + "/Brevik.ini/x.txt"],
             True, 1, "would overwrite the host folder's files: %s/Brevik.ini/x.txt" % TOP),
            ("a folder the host has too", SHIPPED + [TOP + "/platforms/", TOP + "/platforms/ours.txt"],
             True, 0, "ok unpack: 5 files"),
            ("an overwriting zip checked alone", SHIPPED + [TOP + "/Qt5Core.dll"], False, 0,
             "ok unpack: 5 files of %s/ in" % TOP),
        ]
        for description, entries, over_host, code, verdict in cases:
            with self.subTest(description):
                args = ["--zip", self.zip_of(entries)] + (["--unpack-over", self.host] if over_host else [])
                got, report = self.check(*args)
                self.assertEqual(got, code, report)
                self.assertIn(verdict, report)

    def test_not_a_zip(self):
        path = os.path.join(self.work.name, "not.zip")
        with open(path, "wb") as f:
            f.write(b"PK but not a zip")
        code, report = self.check("--zip", path)
        self.assertEqual(code, 1, report)
        self.assertIn("cannot be listed", report)

    def test_usage_errors(self):
        good = self.zip_of(SHIPPED)
        manifest = ["--manifest", self.manifest]
        for args in ([CHECK, "--zip", good],  # without --package
                     [CHECK, "--package", "--unpack-over", self.host],  # without --zip
                     [CHECK, "--package", "--zip", good, "i686=" + self.host],
                     [CHECK, "--package", "--zip", good + ".missing"],
                     [CHECK, "--package", "--zip", good, "--unpack-over", self.host + "/none"]):
            with self.subTest(args=args[1:]):
                code, report = run([sys.executable] + args[:1] + manifest + args[1:], RUN_TIMEOUT)
                self.assertEqual(code, 2, report)


if __name__ == "__main__":
    unittest.main(verbosity=2)
