#!/usr/bin/python3
"""The Windows lane's shared shell functions (scripts/windows/common.sh) that decide what it
fetches, unpacks and stops: the private package sources made from the machine's mirror, the
target chosen for the machine, the source trees kept until their preparation changes, the
ending of a background build with everything below it, and the links by which a build names the
libraries' prefixes.

Each case runs the functions in a bash of its own, with the dependency cache in a temporary
folder; nothing reaches the network or the machine's apt configuration."""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

sys.dont_write_bytecode = True
COMMON = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "..", "..", "scripts", "windows", "common.sh")
TIMEOUT = 60


def bash(script, env=None, cwd=None):
    """Runs SCRIPT after sourcing common.sh; returns (exit code, stdout, stderr)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    done = subprocess.run(["bash", "-c", 'set -euo pipefail; source "$COMMON"; ' + script],
                          env=dict(full_env, COMMON=COMMON), cwd=cwd, capture_output=True,
                          text=True, timeout=TIMEOUT)
    return done.returncode, done.stdout, done.stderr


class Cache(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.cache = os.path.join(self.work.name, "cache")
        self.env = {"QC_WIN_CACHE": self.cache}

    def tearDown(self):
        self.work.cleanup()

    def write(self, name, text):
        path = os.path.join(self.work.name, name)
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))
        return path


class SourcesTest(Cache):
    KEY = "signed-by=/usr/share/keyrings/debian-archive-keyring.gpg"

    def expected(self, kind, options, mirror):
        o = (options + " " if options else "") + self.KEY
        return [
            "%s [%s] %s bookworm main" % (kind, o, mirror),
            "%s [%s] %s bookworm-updates main" % (kind, o, mirror),
            "%s [%s] %s-security bookworm-security main" % (kind, o, mirror),
        ]

    def test_mirror_of_the_machine_sources(self):
        # (case, deb822 text or None, one-line text or None, mirror the lane must use)
        cases = [
            ("deb822", "Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm\n",
             None, "http://deb.debian.org/debian"),
            ("deb822 with a trailing slash",
             "Types: deb\nURIs: http://mirror.example/debian/\nSuites: bookworm\n",
             None, "http://mirror.example/debian"),
            ("one-line", None, "deb http://ftp.example.org/debian bookworm main\n",
             "http://ftp.example.org/debian"),
            ("one-line with a trailing slash and options", None,
             "deb [arch=amd64] https://ftp.example.org/debian/ bookworm main\n",
             "https://ftp.example.org/debian"),
            ("neither", None, None, "http://deb.debian.org/debian"),
        ]
        for name, deb822, oneline, mirror in cases:
            with self.subTest(name):
                a = self.write("debian.sources", deb822) if deb822 else "/nonexistent/a"
                b = self.write("sources.list", oneline) if oneline else "/nonexistent/b"
                code, out, err = bash('qc_debian_mirror "$A" "$B"', dict(self.env, A=a, B=b))
                self.assertEqual(code, 0, err)
                self.assertEqual(out.strip(), mirror)
                for kind, options in (("deb-src", ""), ("deb", "arch=i386")):
                    code, out, err = bash('qc_apt_sources "$T" "$O" "$M"',
                                          dict(self.env, T=kind, O=options, M=mirror + "/"))
                    self.assertEqual(code, 0, err)
                    self.assertEqual(out.splitlines(), self.expected(kind, options, mirror))
                    self.assertNotIn("//debian", out.replace("://", ""))


class TargetTest(Cache):
    def test_target(self):
        # (QC_WIN_TARGET, exit code, what stdout or stderr holds)
        cases = [
            ("x86_64", 0, "x86_64"),
            ("arm64", 1, "QC_WIN_TARGET: i686 or x86_64, not arm64"),
        ]
        for value, code, text in cases:
            with self.subTest(value):
                got, out, err = bash("qc_win_target", dict(self.env, QC_WIN_TARGET=value))
                self.assertEqual(got, code, err)
                self.assertIn(text, out if code == 0 else err)

    def test_probe_agrees_with_the_target_chosen(self):
        code, out, err = bash('if qc_runs_32bit; then echo yes; else echo no; fi; '
                              'env -u QC_WIN_TARGET bash -c \'source "$COMMON"; qc_win_target\'',
                              self.env)
        self.assertEqual(code, 0, err)
        runs, target = out.split()
        self.assertEqual(target, "i686" if runs == "yes" else "x86_64")
        # i686 is refused where its suite could not start.
        code, _, err = bash("qc_win_target", dict(self.env, QC_WIN_TARGET="i686"))
        self.assertEqual(code, 0 if runs == "yes" else 1, err)

    def test_a_probe_that_cannot_run_is_no_answer(self):
        # A cache where the probe cannot be written says nothing about the machine: the lane
        # must stop instead of taking x86_64 for a machine that may well run what ships.
        blocked = os.path.join(self.work.name, "file")
        with open(blocked, "w"):
            pass
        for target in ("", "i686"):
            with self.subTest(QC_WIN_TARGET=target):
                code, out, err = bash("qc_win_target",
                                      dict(self.env, QC_WIN_CACHE=blocked, QC_WIN_TARGET=target))
                self.assertEqual(code, 1, out)
                self.assertIn("cannot write the 32-bit probe", err)
                self.assertNotIn("x86_64", out)

    def test_line_says_what_is_left_out(self):
        code, out, err = bash("qc_win_target_line x86_64", dict(self.env, QC_WIN_TARGET="x86_64"))
        self.assertEqual(code, 0, err)
        self.assertIn("QC_WIN_TARGET=x86_64", out)
        self.assertIn("the i686 build that ships, its checks and its zip are left out", out)


class SourceTreeTest(Cache):
    """qc_source with a stand-in dpkg-source that unpacks a one-file package."""

    def setUp(self):
        super().setUp()
        self.bin = os.path.join(self.work.name, "bin")
        os.makedirs(self.bin)
        os.makedirs(os.path.join(self.cache, "src"))
        with open(os.path.join(self.cache, "src", "pkg_1.0-1.dsc"), "w") as f:
            f.write("Source: pkg\nVersion: 1.0-1\n")
        stub = os.path.join(self.bin, "dpkg-source")
        with open(stub, "w") as f:
            # dpkg-source --no-check -x DSC DIR
            f.write('#!/bin/sh\nmkdir -p "$4" && echo original > "$4/file" && '
                    'echo x >> "$QC_UNPACKS"\n')
        os.chmod(stub, 0o755)
        self.unpacks = os.path.join(self.work.name, "unpacks")
        self.env.update(PATH=self.bin + ":" + os.environ["PATH"], QC_UNPACKS=self.unpacks)

    def source(self, patch_text, fail=False):
        script = textwrap.dedent("""
            prepare() {
              [ -n "${FAIL:-}" ] && { echo half > file; return 1; }
              echo "$PATCH" >> file
            }
            dir=$(qc_source pkg prepare "$PATCH")
            cat "$dir/file"
        """)
        env = dict(self.env, PATCH=patch_text)
        if fail:
            env["FAIL"] = "1"
        return bash(script, env)

    def unpack_count(self):
        if not os.path.exists(self.unpacks):
            return 0
        with open(self.unpacks) as f:
            return len(f.read().split())

    def test_tree_follows_the_patch_set(self):
        # (step, patch text, fails, exit code, tree's file afterwards, unpacks so far)
        steps = [
            ("first", "patch one", False, 0, "original\npatch one\n", 1),
            ("same patches: kept", "patch one", False, 0, "original\npatch one\n", 1),
            ("patch edited: afresh, old patch gone", "patch two", False, 0,
             "original\npatch two\n", 2),
            ("preparation breaks off", "patch three", True, 1, None, 3),
            ("then afresh again", "patch three", False, 0, "original\npatch three\n", 4),
        ]
        for name, patch, fail, code, text, unpacks in steps:
            with self.subTest(name):
                got, out, err = self.source(patch, fail)
                self.assertEqual(got, code, err)
                if text is not None:
                    self.assertEqual(out, text)
                self.assertEqual(self.unpack_count(), unpacks)


class KillTreeTest(Cache):
    def test_every_process_below_ends(self):
        pids = os.path.join(self.work.name, "pids")
        # A job like a build: a shell with a make-like child that keeps starting compile-like
        # grandchildren.
        job = subprocess.Popen(
            ["bash", "-c", 'bash -c \'while :; do sleep 30 & echo $! >> "$P"; sleep 0.05; done\' & '
                           'echo $! >> "$P"; wait'],
            env=dict(os.environ, P=pids), start_new_session=True)
        try:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                if os.path.exists(pids) and len(self.read(pids)) >= 4:
                    break
                time.sleep(0.05)
            code, _, err = bash('qc_kill_tree "$J"', dict(self.env, J=str(job.pid)))
            self.assertEqual(code, 0, err)
            job.wait(timeout=10)
            with open(pids) as f:
                started = [int(p) for p in f.read().split()]
            deadline = time.monotonic() + 10
            alive = started
            while alive and time.monotonic() < deadline:
                alive = [p for p in started if self.running(p)]
                time.sleep(0.05)
            self.assertEqual(alive, [])
        finally:
            try:
                os.killpg(job.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    @staticmethod
    def read(path):
        with open(path) as f:
            return f.read().split()

    @staticmethod
    def running(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().split(") ")[1][0] != "Z"
        except (FileNotFoundError, IndexError):
            return False

    def test_a_finished_process_is_no_error(self):
        code, _, err = bash("qc_kill_tree 999999999", self.env)
        self.assertEqual(code, 0, err)


class LinkDepsTest(Cache):
    def test_each_prefix_by_its_name(self):
        # Every prefix of the cache, named as build-deps.sh names it, is linked by the name of
        # its build alone: the same whatever the cache's path and the key of its recipe.
        prefixes = {
            "libjpeg-1:2.1.5-2-1fcaaac4ce60": "libjpeg",
            "zlib-1:1.2.13.dfsg-1+deb12u1-aadefdcae913": "zlib",
            "openssl-3.0.22-1~deb12u2-6918be960ef5": "openssl",
            "qt-5.15.8+dfsg-11+deb12u3-7f9bdcda3731": "qt",
            "iconv-1-0e6be96e3b86": "iconv",
        }
        root = os.path.join(self.cache, "i686-w64-mingw32")
        for name in prefixes:
            os.makedirs(os.path.join(root, name))
        build = os.path.join(self.work.name, "build")
        os.makedirs(build)
        deps = ";".join(os.path.join(root, name) for name in prefixes)
        code, out, err = bash('QC_WIN_DEPS="$DEPS"; qc_link_deps "$BUILD"; echo "$QC_WIN_DEPS"',
                              dict(self.env, DEPS=deps, BUILD=build))
        self.assertEqual(code, 0, err)
        links = [os.path.join(build, "qc-deps", link) for link in prefixes.values()]
        self.assertEqual(out.strip().split(";"), links)
        for name, link in zip(prefixes, links):
            self.assertEqual(os.readlink(link), os.path.join(root, name))


if __name__ == "__main__":
    unittest.main()
