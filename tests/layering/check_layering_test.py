#!/usr/bin/env python3
"""scripts/check_layering.py on small trees made for each case: it passes a
tree whose includes all point down or sideways (the host tool's to itself
and the shared formats only), names exactly the includes
that point up or out, and refuses a tree with nothing to check."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layering.py")

# Every include a floor may make: its own floor (by folder and by bare name),
# the floors below, the payload section's reader, the shared formats, system
# headers; and what the host tool may include: its own headers and the
# shared formats.
SOUND = {
    "launcher/main.cpp": '#include "launcher/main.h"\n#include "unpack/reader.h"\n#include "paths/env.h"\n'
                         '#include "console/fatal.h"\n#include "resources/build_settings.h"\n#include <windows.h>\n',
    "launcher/main.h": "#pragma once\n",
    "unpack/reader.cpp": '#include "reader.h"\n#include "paths/env.h"\n#include <zstd.h>\n',
    "unpack/reader.h": '#include "console/fatal.h"\n',
    "paths/env.cpp": '#include "paths/env.h"\n#include "console/fatal.h"\n',
    "paths/env.h": "#pragma once\n",
    "console/fatal.cpp": '#include "console/fatal.h"\n#include "resources/build_settings.h"\n',
    "console/fatal.h": "#pragma once\n",
    "resources/build_settings.h": '#pragma once\n#include "format/payload_section.h"\n',
    "format/payload_section.h": '#pragma once\n#include "format/payload_format.h"\n#include <stdint.h>\n',
    "format/payload_format.h": "#pragma once\n#include <stddef.h>\n",
    "pack/blob.cpp": '#include "pack/blob.h"\n#include "blob.h"\n#include "format/payload_format.h"\n#include <zstd.h>\n',
    "pack/blob.h": "#pragma once\n#include <string>\n",
}


def make_tree(case, files):
    root = tempfile.mkdtemp(prefix="layering_")
    case.addCleanup(shutil.rmtree, root)
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return root


def run_checker(root):
    done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.splitlines()


class check_layering(unittest.TestCase):
    def test_a_tree_that_only_points_down_passes(self):
        self.assertEqual(run_checker(make_tree(self, SOUND)), (0, []))

    def test_each_include_that_points_up_or_out_is_named(self):
        files = dict(SOUND)
        files["console/fatal.cpp"] = '#include "console/fatal.h"\n#include "unpack/reader.h"\n'
        files["paths/env.cpp"] = '#include "paths/env.h"\n\n#include <launcher/main.h>\n'
        files["unpack/reader.h"] = '#include "console/fatal.h"\n  #  include "launcher/main.h"\n'
        files["resources/build_settings.h"] = '#include "console/fatal.h"\n'
        files["launcher/main.h"] = '#include "tests/support/helper.h"\n'
        files["pack/blob.cpp"] = '#include "pack/blob.h"\n#include "unpack/extract.h"\n#include "resources/build_settings.h"\n'
        files["format/payload_section.h"] = '#include "resources/build_settings.h"\n#include "pack/blob.h"\n'
        files["format/payload_format.h"] = '#include "console/fatal.h"\n'
        code, lines = run_checker(make_tree(self, files))
        self.assertEqual(code, 1)
        self.assertEqual(sorted(lines), sorted([
            "console/fatal.cpp:2: includes unpack/reader.h, from unpack, a floor above console",
            "paths/env.cpp:3: includes launcher/main.h, from launcher, a floor above paths",
            "unpack/reader.h:2: includes launcher/main.h, from launcher, a floor above unpack",
            "resources/build_settings.h:1: includes console/fatal.h, from console, a floor above resources",
            "launcher/main.h:1: includes tests/support/helper.h, outside the launcher's floors",
            "pack/blob.cpp:2: includes unpack/extract.h, but pack includes only its own and format's headers",
            "pack/blob.cpp:3: includes resources/build_settings.h, but pack includes only its own and format's headers",
            "format/payload_section.h:1: includes resources/build_settings.h, from resources, a floor above format",
            "format/payload_section.h:2: includes pack/blob.h, outside the launcher's floors",
            "format/payload_format.h:1: includes console/fatal.h, from console, a floor above format",
        ]))

    def test_a_tree_with_nothing_to_check_is_refused(self):
        for files in ({}, {"launcher/main.cpp": "int main() { return 0; }\n"}, {"tests/a_test.cpp": '#include "x.h"\n'}):
            with self.subTest(files=sorted(files)):
                code, _ = run_checker(make_tree(self, files))
                self.assertEqual(code, 2)


if __name__ == "__main__":
    unittest.main()
