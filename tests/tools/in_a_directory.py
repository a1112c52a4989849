"""The fixture that the tools' drivers share: each test in a fresh temporary folder, self.dir,
removed after it."""

import tempfile
import unittest
from pathlib import Path


class InADirectory(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)
