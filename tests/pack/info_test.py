#!/usr/bin/env python3
"""`vastel-pack info` against the options a launcher was packed with: the
JSON form parsed by Python's own json module and compared field by field for
per-run and cache launchers, console and GUI, a bare blob and a launcher whose
version resource is damaged; the text form carries the same facts.

Arguments: the vastel-pack binary, the stub runtime folder, a main library."""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

PACK, RUNTIME, MAIN_LIBRARY = sys.argv[1:4]

DEFAULT_PER_RUN = "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"
DEFAULT_CACHE = "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{PAYLOAD_ID}"
PER_MONITOR = ("true/pm", "PerMonitorV2, PerMonitor")

# Texts a JSON writer must escape: quotes, backslashes, control characters,
# non-ASCII in and beyond the basic plane.
AWKWARD = 'Quote " back\\slash \t tab \x01 \x1f caf\u00e9 \U0001F600'


def run(*args):
    return subprocess.run([PACK, *args], capture_output=True, text=True, encoding="utf-8")


class info(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pack_info_")
        self.addCleanup(shutil.rmtree, self.dir)
        self.app = os.path.join(self.dir, "app")
        os.makedirs(os.path.join(self.app, "data"))
        shutil.copy(MAIN_LIBRARY, os.path.join(self.app, "app.dll"))
        with open(os.path.join(self.app, "data", "big.bin"), "wb") as f:
            f.write(bytes(range(256)) * 400)
        with open(os.path.join(self.app, "small.txt"), "wb") as f:
            f.write(b"hello\n")
        self.largest = 256 * 400
        self.content = os.path.getsize(MAIN_LIBRARY) + self.largest + 6

    def pack(self, name, *options):
        out = os.path.join(self.dir, name)
        r = run("pack", self.app, "--main", "app.dll", "-o", out, "--runtime-dir", RUNTIME, "-q", *options)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def info(self, path):
        r = run("info", "--json", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        return json.loads(r.stdout)

    def test_fields_follow_the_pack_options(self):
        cases = [
            ("Gui.exe", [], dict(subsystem="gui", mode="per-run", spec=DEFAULT_PER_RUN, verify="none",
                                 cleanup="shell", dll_search="safe", company="", product="Gui",
                                 version="1.0.0.0", file_version="1.0.0.0", product_version="1.0.0.0",
                                 level="asInvoker", dpi="unaware", dpi_values=(None, None),
                                 strings={"CompanyName": "", "FileDescription": "Gui", "FileVersion": "1.0.0.0",
                                          "InternalName": "Gui", "OriginalFilename": "Gui.exe",
                                          "ProductName": "Gui", "ProductVersion": "1.0.0.0",
                                          "Version": "1.0.0.0"},
                                 checksum=True, window=None)),
            ("Tool.exe", ["--console", "--cache", "--cache-verify", "full", "--company", "Acme",
                          "--product", "Tool Pro", "--app-version", "2.5 beta", "--file-version", "2.1",
                          "--product-version", "3", "--dll-search", "classic",
                          "--execution-level", "requireAdministrator", "--dpi-aware", "permonitorv2",
                          "--description", AWKWARD, "--copyright", "\u00a9 2024 Acme", "--comments", "Nightly",
                          "--original-filename", "tool-setup.exe", "--internal-name", "toolcore",
                          "--no-checksum", "--window-log", "10"],
             dict(subsystem="console", mode="cache", spec=DEFAULT_CACHE, verify="full", cleanup="shell",
                  dll_search="classic", company="Acme", product="Tool Pro", version="2.5 beta",
                  file_version="2.1.0.0", product_version="3.0.0.0", level="requireAdministrator",
                  dpi="permonitorv2", dpi_values=PER_MONITOR,
                  strings={"Comments": "Nightly", "CompanyName": "Acme", "FileDescription": AWKWARD,
                           "FileVersion": "2.1.0.0", "InternalName": "toolcore",
                           "LegalCopyright": "\u00a9 2024 Acme", "OriginalFilename": "tool-setup.exe",
                           "ProductName": "Tool Pro", "ProductVersion": "3.0.0.0", "Version": "2.5 beta"},
                  checksum=False, window=1024)),
            ("Sized.exe", ["--cache", "--unpack-to", "{PROGRAM_DIR}\\cache\\{PAYLOAD_ID}", "--dpi-aware", "system",
                           "--execution-level", "highestAvailable", "--cleanup", "walk"],
             dict(subsystem="gui", mode="cache", spec="{PROGRAM_DIR}\\cache\\{PAYLOAD_ID}", verify="sizes",
                  cleanup="walk", dll_search="safe", company="", product="Sized", version="1.0.0.0",
                  file_version="1.0.0.0", product_version="1.0.0.0", level="highestAvailable", dpi="system",
                  dpi_values=("true", None), strings=None, checksum=True, window=None)),
            ("Quick.exe", ["--cache", "--cache-verify", "quick", "--company", "Acme"],
             dict(subsystem="gui", mode="cache", spec=DEFAULT_CACHE, verify="quick", cleanup="shell",
                  dll_search="safe", company="Acme", product="Quick", version="1.0.0.0",
                  file_version="1.0.0.0", product_version="1.0.0.0", level="asInvoker", dpi="unaware",
                  dpi_values=(None, None), strings=None, checksum=True, window=None)),
        ]
        for name, options, want in cases:
            with self.subTest(name):
                path = self.pack(name, *options)
                got = self.info(path)
                self.assertEqual(got["schema"], 1)
                self.assertEqual(got["kind"], "launcher")
                self.assertEqual(got["file"], path)
                self.assertEqual(got["file_bytes"], os.path.getsize(path))
                self.assertEqual(got["subsystem"], want["subsystem"])
                self.assertEqual(got["main_library"], "app.dll")
                self.assertEqual(got["unpack"], {"mode": want["mode"], "spec": want["spec"], "verify": want["verify"],
                                                 "cleanup": want["cleanup"], "dll_search": want["dll_search"]})
                self.assertEqual(got["settings"], {k: want[k] for k in
                                                   ("company", "product", "version", "file_version",
                                                    "product_version")})
                payload = got["payload"]
                self.assertEqual(payload["checksum"], want["checksum"])
                self.assertEqual(payload["stream_bytes"], payload["frame_content_bytes"])
                self.assertGreater(payload["stream_bytes"], self.content)
                self.assertLess(payload["frame_bytes"], payload["blob_bytes"])
                self.assertAlmostEqual(payload["ratio"], payload["stream_bytes"] / payload["frame_bytes"], places=3)
                if want["window"] is not None:
                    self.assertEqual(payload["decoder_window_bytes"], want["window"])
                else:
                    self.assertGreaterEqual(payload["decoder_window_bytes"], payload["stream_bytes"])
                self.assertEqual(got["entries"], {"count": 3, "content_bytes": self.content,
                                                  "largest_bytes": self.largest})
                self.assertRegex(got["payload_id"], "^[0-9a-f]{32}$")

                resources = got["resources"]
                self.assertIsNone(resources["problem"])
                manifest = resources["manifest"]
                self.assertEqual(manifest["execution_level"], want["level"])
                self.assertEqual(manifest["ui_access"], "false")
                self.assertEqual(manifest["dpi"], want["dpi"])
                self.assertEqual((manifest["dpi_aware"], manifest["dpi_awareness"]), want["dpi_values"])
                self.assertEqual(manifest["long_path_aware"], "true")
                version = resources["version"]
                self.assertEqual(version["file_version"], want["file_version"])
                self.assertEqual(version["product_version"], want["product_version"])
                self.assertEqual(version["language"], "040904B0")
                if want["strings"] is not None:
                    self.assertEqual(version["strings"], want["strings"])
                self.assertEqual([(i["width"], i["bits"]) for i in resources["icons"]], [(16, 32), (32, 32), (48, 32)])

                text = run("info", path)
                self.assertEqual(text.returncode, 0, text.stderr)
                for line in ("main library        app.dll", "unpack              " +
                             ("cache folder, " if want["mode"] == "cache" else "per-run folder, ") + want["spec"],
                             "payload id          " + got["payload_id"],
                             "  decoder window    %d bytes" % payload["decoder_window_bytes"],
                             "  file version      " + want["file_version"]):
                    self.assertIn(line, text.stdout)

    def test_the_payload_id_is_the_blobs_digest(self):
        # {PAYLOAD_ID}: the first 128 bits of the blob's SHA-256, the same in
        # a launcher of that blob.
        blob = os.path.join(self.dir, "id.blob")
        self.assertEqual(run("pack", self.app, "--main", "app.dll", "--blob-only", "-o", blob, "-q").returncode, 0)
        with open(blob, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()[:32]
        self.assertEqual(self.info(blob)["payload_id"], digest)
        for options in ([], ["--cache"]):
            self.assertEqual(self.info(self.pack("id.exe", *options))["payload_id"], digest, options)

    def test_a_bare_blob_has_no_launcher_fields(self):
        blob = os.path.join(self.dir, "app.blob")
        r = run("pack", self.app, "--main", "app.dll", "--blob-only", "-o", blob, "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        got = self.info(blob)
        self.assertEqual(got["kind"], "blob")
        self.assertEqual(got["main_library"], "app.dll")
        self.assertEqual(got["payload"]["blob_bytes"], os.path.getsize(blob))
        self.assertEqual(got["entries"]["count"], 3)
        for key in ("subsystem", "unpack", "settings", "resources"):
            self.assertIsNone(got[key], key)
        launcher = self.info(self.pack("same.exe"))
        self.assertEqual(launcher["payload"], got["payload"], "the same blob, alone or in a launcher")
        self.assertIn("kind                bare payload blob", run("info", blob).stdout)

    def test_damage_is_reported_not_trusted(self):
        path = self.pack("Damaged.exe")
        with open(path, "rb") as f:
            data = bytearray(f.read())
        # The version resource's own length, just before its key.
        at = data.find("VS_VERSION_INFO".encode("utf-16-le")) - 6
        self.assertGreater(at, 0)
        struct.pack_into("<H", data, at, 0xFFFF)
        with open(path, "wb") as f:
            f.write(data)
        got = self.info(path)
        self.assertIsNone(got["resources"]["version"])
        self.assertEqual(got["resources"]["problem"], "the version resource is damaged")
        self.assertEqual(got["resources"]["manifest"]["execution_level"], "asInvoker", "the rest still read")
        self.assertIn("damaged: the version resource is damaged", run("info", path).stdout)

        not_payload = os.path.join(self.dir, "plain.txt")
        with open(not_payload, "w") as f:
            f.write("no payload here")
        for missing in (not_payload, os.path.join(self.dir, "missing.exe")):
            r = run("info", missing)
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stdout, "")
            self.assertTrue(r.stderr.startswith("vastel-pack: "), r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:])
