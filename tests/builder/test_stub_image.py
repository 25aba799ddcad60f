"""The built stubs as files: a 32-bit GUI program for i386 (PE32) and a 64-bit one for x86-64
(PE32+) that the loader starts without any runtime DLL, that run as the invoking user, and
whose bytes neither look like a ZIP record to a tool that scans for one nor hold a second
ConfigBlock marker for the builder and the header check to trip over. The PE is read with
struct alone; nothing is run."""

import os
import struct
import unittest
import xml.etree.ElementTree as ElementTree

STUBS = {
    "win32": os.path.join(os.environ.get("SFX_WIN32_DIR", ""), "sfx-stub.exe"),
    "win64": os.path.join(os.environ.get("SFX_WIN64_DIR", ""), "sfx-stub64.exe"),
}

PE_SIGNATURE = b"PE\0\0"
MACHINE_I386, MACHINE_AMD64 = 0x14C, 0x8664
PE32_MAGIC, PE32_PLUS_MAGIC = 0x10B, 0x20B
SUBSYSTEM_WINDOWS_GUI = 2
FILE_EXECUTABLE_IMAGE, FILE_LARGE_ADDRESS_AWARE, FILE_32BIT_MACHINE = 0x0002, 0x0020, 0x0100
DIR_IMPORT, DIR_RESOURCE, DIR_DELAY_IMPORT = 1, 2, 13
IMPORT_DESCRIPTOR_SIZE = 20
# What each stub must be: machine, optional header magic and size, file characteristics.
FORMATS = {
    "win32": (MACHINE_I386, PE32_MAGIC, 224, (FILE_EXECUTABLE_IMAGE, FILE_32BIT_MACHINE)),
    "win64": (MACHINE_AMD64, PE32_PLUS_MAGIC, 240, (FILE_EXECUTABLE_IMAGE, FILE_LARGE_ADDRESS_AWARE)),
}
RT_MANIFEST = 24
PROCESS_MANIFEST_ID = 1
RESOURCE_SUBDIRECTORY = 0x80000000

# DLLs that every Windows ships; anything else (msvcrt, libgcc, libstdc++, winpthread, the
# universal C runtime) is a runtime the stub must not need.
SYSTEM_DLLS = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL", "SHELL32.DLL"}
REQUIRED_DLLS = {"KERNEL32.DLL", "USER32.DLL"}

ZIP_SIGNATURES = {
    "local header": bytes.fromhex("504B0304"),
    "central header": bytes.fromhex("504B0102"),
    "end record": bytes.fromhex("504B0506"),
    "data descriptor": bytes.fromhex("504B0708"),
    "spanning marker": bytes.fromhex("504B3030"),
}
CONFIG_MARKER = bytes.fromhex("4A51540173667802")

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
WINDOWS_SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WINDOWS_SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
COMPATIBILITY_V1 = "{urn:schemas-microsoft-com:compatibility.v1}"
# The supportedOS ids Windows knows (Vista, 7, 8, 8.1, 10 and later); a mistyped id is
# silently ignored by the system, so only these count.
KNOWN_OS_IDS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


class PeImage:
    """The headers, sections and data directories of a PE32 or PE32+ file held in memory."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no DOS header")
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_offset:pe_offset + 4] != PE_SIGNATURE:
            raise ValueError("no PE signature at 0x%x" % pe_offset)
        coff = pe_offset + 4
        (self.machine, section_count, _, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        self.optional_size = optional_size
        optional = coff + 20
        (self.magic,) = struct.unpack_from("<H", data, optional)
        (self.subsystem,) = struct.unpack_from("<H", data, optional + 68)
        # PE32+ widens the stack and heap sizes before the directories to 8 bytes each.
        wide = self.magic == PE32_PLUS_MAGIC
        directories = optional + (112 if wide else 96)
        self.thunk_size, self.ordinal_flag = (8, 1 << 63) if wide else (4, 1 << 31)
        (directory_count,) = struct.unpack_from("<I", data, directories - 4)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(directory_count)]
        table = optional + optional_size
        self.sections = []
        for i in range(section_count):
            fields = struct.unpack_from("<8sIIII", data, table + 40 * i)
            name, virtual_size, rva, raw_size, raw_offset = fields
            self.sections.append((name.rstrip(b"\0"), rva, max(virtual_size, raw_size),
                                  raw_size, raw_offset))

    def offset(self, rva):
        """File offset of an RVA that lies in a section's file data."""
        for _, start, size, raw_size, raw_offset in self.sections:
            if start <= rva < start + min(size, raw_size):
                return raw_offset + rva - start
        raise ValueError("RVA 0x%x is in no section's file data" % rva)

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def thunk(self, rva):
        fmt = "<Q" if self.thunk_size == 8 else "<I"
        return struct.unpack_from(fmt, self.data, self.offset(rva))[0]

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def imports(self):
        """DLL name (upper case) -> imported function names (or '#ordinal')."""
        rva, _ = self.directory(DIR_IMPORT)
        found = {}
        while rva:
            lookup, _, _, name_rva, address_table = struct.unpack_from(
                "<IIIII", self.data, self.offset(rva))
            if not name_rva:
                break
            functions = found.setdefault(self.c_string(name_rva).upper(), [])
            thunk = lookup or address_table
            while self.thunk(thunk):
                entry = self.thunk(thunk)
                functions.append("#%d" % (entry & 0xFFFF) if entry & self.ordinal_flag
                                 else self.c_string(entry + 2))
                thunk += self.thunk_size
            rva += IMPORT_DESCRIPTOR_SIZE
        return found

    def resources(self):
        """[(type id, name id, language id, bytes)] of every resource with numeric ids."""
        root, _ = self.directory(DIR_RESOURCE)
        if not root:
            return []
        found = []

        def walk(directory_rva, path):
            named, numbered = struct.unpack_from("<HH", self.data,
                                                 self.offset(directory_rva) + 12)
            entries = self.offset(directory_rva) + 16
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, entries + 8 * i)
                if target & RESOURCE_SUBDIRECTORY:
                    walk(root + (target & ~RESOURCE_SUBDIRECTORY), path + [ident])
                else:
                    data_rva, size = struct.unpack_from("<II", self.data,
                                                        self.offset(root + target))
                    start = self.offset(data_rva)
                    found.append((*path, ident, self.data[start:start + size]))

        walk(root, [])
        return found


def occurrences(data, pattern):
    at, found = data.find(pattern), []
    while at >= 0:
        found.append(at)
        at = data.find(pattern, at + 1)
    return found


class StubImageTests:
    """Mixed into one test case per stub below; `arch` names the stub."""
    arch = None

    @classmethod
    def setUpClass(cls):
        path = STUBS[cls.arch]
        if not os.path.exists(path):
            raise AssertionError("the %s stub is not built: %r" % (cls.arch, path))
        with open(path, "rb") as f:
            cls.data = f.read()
        cls.image = PeImage(cls.data)
        print("\n%s stub size: %d bytes" % (cls.arch, len(cls.data)))

    def test_gui_program_of_its_format(self):
        image = self.image
        machine, magic, optional_size, characteristics = FORMATS[self.arch]
        self.assertEqual(image.machine, machine)
        self.assertEqual(image.magic, magic, "the optional header's format")
        self.assertEqual(image.optional_size, optional_size,
                         "the standard optional header, where the stub's CRC start assumes it")
        self.assertEqual(image.subsystem, SUBSYSTEM_WINDOWS_GUI, "no console window")
        for flag in characteristics:
            self.assertTrue(image.characteristics & flag, "characteristic 0x%x" % flag)

    def test_imports_only_system_dlls(self):
        imports = self.image.imports()
        for dll in sorted(imports):
            print("imports %s: %s" % (dll, " ".join(sorted(imports[dll]))))
        self.assertTrue(REQUIRED_DLLS <= set(imports),
                        "the import table was read: %s" % sorted(imports))
        self.assertLessEqual(set(imports), SYSTEM_DLLS,
                             "only system DLLs, no C or C++ runtime")
        self.assertEqual(self.image.directory(DIR_DELAY_IMPORT), (0, 0),
                         "no DLL is loaded behind the import table's back")

    def test_manifest_runs_as_invoker_on_known_systems(self):
        manifests = [r for r in self.image.resources() if r[0] == RT_MANIFEST]
        self.assertEqual(len(manifests), 1, "exactly one manifest resource")
        _, name, _, text = manifests[0]
        self.assertEqual(name, PROCESS_MANIFEST_ID,
                         "the loader reads a program's manifest from id 1 only")
        root = ElementTree.fromstring(text)
        levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
        self.assertEqual(levels, ["asInvoker"])
        systems = [e.get("Id") for e in root.iter(COMPATIBILITY_V1 + "supportedOS")]
        self.assertTrue(systems, "supportedOS entries")
        self.assertEqual(len(systems), len(set(systems)), "no system listed twice")
        self.assertLessEqual({s.lower() for s in systems}, KNOWN_OS_IDS)

    def test_manifest_asks_for_dpi_awareness_and_the_system_look(self):
        (text,) = [r[3] for r in self.image.resources() if r[0] == RT_MANIFEST]
        root = ElementTree.fromstring(text)
        # Per-monitor awareness where the system knows it, the older system-wide form before.
        awareness = [e.text for e in root.iter(WINDOWS_SETTINGS_2016 + "dpiAwareness")]
        self.assertEqual([a.replace(" ", "").split(",")[0] for a in awareness], ["PerMonitorV2"])
        self.assertEqual([e.text for e in root.iter(WINDOWS_SETTINGS_2005 + "dpiAware")], ["true/pm"])
        controls = [e.attrib for e in root.iter(ASM_V1 + "assemblyIdentity")
                    if e.get("name") == "Microsoft.Windows.Common-Controls"]
        self.assertEqual(len(controls), 1, "one dependency on the common controls")
        self.assertEqual((controls[0]["version"], controls[0]["publicKeyToken"]),
                         ("6.0.0.0", "6595b64144ccf1df"))

    def test_no_zip_record_signature_anywhere(self):
        for name, signature in ZIP_SIGNATURES.items():
            with self.subTest(name):
                self.assertEqual(occurrences(self.data, signature), [],
                                 "offsets of the %s signature" % name)

    def test_config_marker_occurs_exactly_once(self):
        self.assertEqual(len(occurrences(self.data, CONFIG_MARKER)), 1)


class Win32StubImageTests(StubImageTests, unittest.TestCase):
    arch = "win32"


class Win64StubImageTests(StubImageTests, unittest.TestCase):
    arch = "win64"


if __name__ == "__main__":
    unittest.main()
