"""make-sfx --icon and --version-info: the sender's icon and version information go into the
stub's resource section before the archive is added. Read back by independent tools:
icoutils (wrestool, icotool) for the icon and Debian's pefile for the version information;
the stub's own checks (header CRC, PE checksum) still hold, standard zip tools still read the
file, and it can still be signed."""

import json
import os
import shutil
import struct
import subprocess
import unittest
import zlib

from test_make_sfx import STUBS, BuilderTestCase, run_make_sfx
from sfxfile import SfxFile

# pefile is Debian's python3-pefile, installed for the system's interpreter.
SYSTEM_PYTHON = "/usr/bin/python3"
DIR_RESOURCE, DIR_BASERELOC = 2, 5
NOT_AN_ICON = "is not an icon file (.ico)"


def png_image(width, height, rgb):
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def dib_image(size, bits, fill):
    """A bottom-up DIB as icons hold it: colour rows, then the 1-bit AND mask."""
    palette = b"" if bits == 32 else bytes(4 * (1 << bits))
    stride = (size * bits + 31) // 32 * 4
    mask_stride = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0,
                         (stride + mask_stride) * size, 0, 0, 0, 0)
    return header + palette + bytes([fill]) * (stride * size) + bytes(mask_stride * size)


def icon_file(images):
    """An .ico from (width, height, bit count, image bytes) tuples."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, data = b"", b""
    for width, height, bits, image in images:
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, bits, len(image),
                               offset + len(data))
        data += image
    return head + entries + data


SAMPLE_ICON = icon_file([(16, 16, 32, dib_image(16, 32, 0x40)), (32, 32, 8, dib_image(32, 8, 3)),
                         (48, 48, 32, dib_image(48, 32, 0x80)),
                         (256, 256, 32, png_image(256, 256, (10, 20, 30)))])

VERSION_STRINGS = {
    "FileDescription": "Déploiement de l'outil — Вклад",
    "ProductName": "Vellox 製品",
    "CompanyName": "Example Ltd.",
    "FileVersion": "2.10.300.4000",
    "ProductVersion": "2.10 beta",
    "LegalCopyright": "© 2026 Example",
}

READ_VERSION = r"""
import json, sys, pefile
pe = pefile.PE(sys.argv[1])
strings, translations = {}, []
for info in pe.FileInfo[0]:
    for table in getattr(info, "StringTable", []):
        strings[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
    for var in getattr(info, "Var", []):
        translations += [str(v) for v in var.entry.values()]
fixed = pe.VS_FIXEDFILEINFO[0]
print(json.dumps({"strings": strings, "translations": translations,
                  "file": [fixed.FileVersionMS, fixed.FileVersionLS],
                  "product": [fixed.ProductVersionMS, fixed.ProductVersionLS],
                  "checksum_ok": pe.verify_checksum()}))
"""


class LookTests(BuilderTestCase):
    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def look_options(self):
        options = ["--icon", self.write("app.ico", SAMPLE_ICON)]
        for key, value in VERSION_STRINGS.items():
            options += ["--version-info", f"{key}={value}"]
        return options

    def icon_images(self, ico_path, folder):
        """Every image of an icon file as icotool extracts it, by file name."""
        os.makedirs(folder)
        subprocess.run(["icotool", "-x", "-o", folder, ico_path], check=True, capture_output=True)
        images = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                images[name.split("_", 1)[1]] = f.read()
        return images

    def test_every_icon_image_reads_back_as_given(self):
        output = self.build(self.sample_zip(), *self.look_options())
        listing = subprocess.run(["wrestool", "-l", output], check=True, capture_output=True,
                                 text=True).stdout
        self.assertEqual(listing.count("type=icon "), 4, listing)
        self.assertEqual(listing.count("type=group_icon "), 1, listing)
        extracted = self.path("extracted.ico")
        subprocess.run(["wrestool", "-x", "--type=14", "-o", extracted, output], check=True,
                       capture_output=True)
        given = self.icon_images(self.path("app.ico"), self.path("given"))
        self.assertEqual(len(given), 4)
        self.assertEqual(self.icon_images(extracted, self.path("back")), given)

    @unittest.skipUnless(os.path.exists(SYSTEM_PYTHON), "no system python3")
    def test_version_information_reads_back_as_given(self):
        output = self.build(self.sample_zip(), *self.look_options())
        result = subprocess.run([SYSTEM_PYTHON, "-c", READ_VERSION, output], capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        info = json.loads(result.stdout)
        self.assertEqual(info["strings"], {"040904B0": VERSION_STRINGS})
        self.assertEqual(info["translations"], ["0x0409 0x04b0"])  # US English, Unicode
        self.assertEqual(info["file"], [2 << 16 | 10, 300 << 16 | 4000])
        self.assertEqual(info["product"], [2 << 16 | 10, 0])  # "beta" stays in the string
        self.assertTrue(info["checksum_ok"])

    def test_the_stub_checks_and_zip_tools_still_pass(self):
        output = self.build(self.sample_zip(), *self.look_options())
        sfx, stub = SfxFile(output), SfxFile(self.stub)
        self.assertEqual(sfx.compute_crc(), sfx.get_field("header_crc"))
        self.assertEqual(sfx.pe_checksum, sfx.compute_pe_checksum())
        self.assert_tools_accept(output)
        # The resource section grew in place; the relocations, where the stub has them,
        # moved behind it with their bytes unchanged.
        old, new = stub.sections(), sfx.sections()
        rsrc_rva = sfx.data_directory(DIR_RESOURCE)[0]
        (at,) = [i for i, s in enumerate(new) if s["virtual_address"] == rsrc_rva]
        self.assertEqual(new[:at], old[:at], "sections before the resources must not move")
        if not stub.data_directory(DIR_BASERELOC)[0]:
            self.assertEqual(len(new), at + 1, "the resources stay the last section")
            return
        rsrc, reloc = new[at], new[at + 1]
        self.assertEqual(reloc["virtual_address"], sfx.data_directory(DIR_BASERELOC)[0])
        self.assertGreaterEqual(reloc["virtual_address"], rsrc["virtual_address"] + rsrc["virtual_size"])
        self.assertEqual(reloc["raw_offset"], rsrc["raw_offset"] + rsrc["raw_size"])
        size = old[at + 1]["raw_size"]
        self.assertEqual(sfx.data[reloc["raw_offset"]:reloc["raw_offset"] + size],
                         stub.data[old[at + 1]["raw_offset"]:old[at + 1]["raw_offset"] + size])

    @unittest.skipUnless(shutil.which("osslsigncode") and shutil.which("openssl"),
                         "osslsigncode or openssl missing")
    def test_signed_after_the_build(self):
        output = self.build(self.sample_zip(), *self.look_options())
        signed, cert = self.sign(output)
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                                capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        after = SfxFile(signed)
        self.assertEqual(after.compute_crc(), after.get_field("header_crc"))

    def test_refusals(self):
        good_entry = struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, 100, 22)
        cases = [  # (what, icon bytes or option list, exit code, message fragment)
            ("a text file", b"not an icon at all\n", 1, NOT_AN_ICON),
            ("a cursor file", struct.pack("<HHH", 0, 2, 1) + good_entry + bytes(100), 1, NOT_AN_ICON),
            ("no image", struct.pack("<HHH", 0, 1, 0), 1, "holds no image"),
            ("a cut list", struct.pack("<HHH", 0, 1, 3) + good_entry, 1, "cut short"),
            ("image past the end", struct.pack("<HHH", 0, 1, 1) + good_entry + bytes(50), 1,
             "lies outside the file"),
            ("image of no known kind", struct.pack("<HHH", 0, 1, 1) + good_entry + b"\x01" * 100, 1,
             "neither a PNG nor a bitmap"),
            ("no equals sign", ["--version-info", "ProductName"], 2, "KEY=VALUE"),
            ("a key with a space", ["--version-info", "Product Name=x"], 2, "letters and digits"),
            ("a number too big", ["--version-info", "FileVersion=1.65536"], 1, "at most 65535"),
            ("a key twice", ["--version-info", "ProductName=a", "--version-info", "ProductName=b"], 2,
             "given twice"),
        ]
        source = self.sample_zip()
        for what, given, code, fragment in cases:
            with self.subTest(what=what):
                options = given if isinstance(given, list) else ["--icon", self.write("bad.ico", given)]
                output = self.path("refused.exe")
                result = run_make_sfx(*options, self.stub, source, output)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(fragment, result.stderr)
                self.assertFalse(os.path.exists(output))


for _arch, _path in STUBS.items():
    _name = f"LookTests_{_arch}"
    globals()[_name] = type(_name, (LookTests,), {"arch": _arch, "stub": _path})
del globals()["LookTests"]


if __name__ == "__main__":
    unittest.main()
