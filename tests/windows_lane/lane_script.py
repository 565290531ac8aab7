"""Loads one of the lane's scripts (scripts/windows/NAME) as a module, for the tests that hold
its logic to a table: the scripts' file names have hyphens, so they cannot be imported."""

import importlib.util
import os
import sys

sys.dont_write_bytecode = True
SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "windows")


def load(file_name):
    module_name = os.path.splitext(file_name)[0].replace("-", "_")
    spec = importlib.util.spec_from_file_location(module_name, os.path.join(SCRIPTS, file_name))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
