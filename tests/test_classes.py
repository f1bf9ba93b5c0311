"""Prints the test classes that a Python test file defines, one a line, so that the build makes each its own test
entry: long classes then run beside each other rather than one file after another."""

import importlib
import inspect
import os
import sys
import unittest


def main(path):
    folder, name = os.path.split(os.path.abspath(path))
    sys.path.insert(0, folder)
    module = importlib.import_module(os.path.splitext(name)[0])
    loader = unittest.TestLoader()
    classes = [cls for cls in vars(module).values()
               if inspect.isclass(cls) and issubclass(cls, unittest.TestCase) and cls.__module__ == module.__name__
               and loader.getTestCaseNames(cls)]
    for cls in classes:
        print(cls.__name__)


if __name__ == "__main__":
    main(sys.argv[1])
