#!/usr/bin/env python3
"""Lints every shell script of the tree with shellcheck and every Python file with pyflakes.

    python3 scripts/lint.py [REPO]

The files are the ones git knows in REPO (tracked, and untracked ones it does not ignore, so a
new script is linted before its first commit); outside a checkout, every file below REPO. A
file counts as shell or Python by its ending or by its first line. Exits 1 on any finding, and
2 when a linter is missing, so that a lint run that checked nothing never passes.
"""
import os
import shutil
import subprocess
import sys

SHELLCHECK = "shellcheck"
PYFLAKES = "pyflakes3"
SKIPPED_DIRS = {".git", "node_modules"}


def tree_files(repo):
    try:
        out = subprocess.run(
            ["git", "-C", repo, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True).stdout
        names = [n for n in out.decode().split("\0") if n]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for top, dirs, files in os.walk(repo):
            dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("build")]
            names += [os.path.relpath(os.path.join(top, f), repo) for f in files]
    return sorted(n for n in names if os.path.isfile(os.path.join(repo, n)))


def kind(path):
    if path.endswith(".sh"):
        return "shell"
    if path.endswith(".py"):
        return "python"
    try:
        with open(path, "rb") as f:
            first = f.readline(200)
    except OSError:
        return None
    if not first.startswith(b"#!"):
        return None
    # "#!/usr/bin/env bash" names its interpreter second, "#!/bin/sh" first.
    words = first[2:].split() or [b""]
    interpreter = os.path.basename(words[1] if words[0].endswith(b"/env") and len(words) > 1
                                   else words[0])
    if interpreter in (b"bash", b"sh"):
        return "shell"
    if interpreter.startswith(b"python"):
        return "python"
    return None


def main():
    repo = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    files = {"shell": [], "python": []}
    for name in tree_files(repo):
        k = kind(os.path.join(repo, name))
        if k:
            files[k].append(name)
    for tool in (SHELLCHECK, PYFLAKES):
        if shutil.which(tool) is None:
            print(f"lint: {tool} is not installed", file=sys.stderr)
            return 2
    failed = False
    # -x with the script's own folder as the source path: every script sources its neighbours
    # by a path relative to itself.
    runs = [([SHELLCHECK, "-x", "-P", "SCRIPTDIR", "-f", "gcc"], files["shell"]),
            ([PYFLAKES], files["python"])]
    for command, names in runs:
        if not names:
            continue
        result = subprocess.run(command + names, cwd=repo, capture_output=True, text=True)
        output = (result.stdout + result.stderr).strip()
        if result.returncode != 0 or output:
            failed = True
            print(output)
        print(f"lint: {command[0]} read {len(names)} files, "
              f"{'with findings' if result.returncode or output else 'clean'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
