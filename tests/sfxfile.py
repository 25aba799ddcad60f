"""Reading and patching a finished self-extractor, for tests that need to look inside one
or damage it on purpose.

SfxFile holds the whole file in memory. It finds the ConfigBlock by its marker (the first
occurrence, as the stub does), reads and writes its fields, recomputes header_crc exactly
as the stub checks it, and knows the PE header fields the stub and the loader look at.
"""

import os
import struct
import subprocess
import zlib

MARKER = bytes([0x4A, 0x51, 0x54, 0x01, 0x73, 0x66, 0x78, 0x02])
CONFIG_SIZE = 60

CF_OVERWRITE = 0x2
CF_CUSTOM_TITLE = 0x10
CF_PASSWORD = 0x100
CF_AUTO = 0x200
CF_CRC_AFTER_HEADERS = 0x800
CF_SPANNED = 0x1000
CF_VOLUMES_EXE = 0x8000
CF_TITLE_IN_WINDOW = 0x40000
CF_STARTUP_ASK = 0x80000
CF_STARTUP_OK_CANCEL = 0x100000
CF_TEXTS_UTF8 = 0x200000
CF_SILENT = 0x400000
CF_RUN = 0x800000
CF_TEMP = 0x1000000
CF_EXPAND_FOLDER = 0x2000000
CF_SPLIT = 0x4000000
CF_FORMAT_7Z = 0x40000000

# ConfigBlock fields: offset inside the block and struct format (little-endian).
FIELDS = {
    "header_crc": (8, "<I"),
    "archive_start": (12, "<I"),
    "text_block_offset": (16, "<I"),
    "eocd_offset": (20, "<I"),
    "total_uncompressed": (24, "<I"),
    "flags": (28, "<I"),
    "total_uncompressed_high": (32, "<I"),
    "split_least_size": (36, "<I"),
    "completeness_word": (42, "<H"),
    "split_volume_size": (44, "<I"),
    "split_last_size": (48, "<I"),
    "split_last_volume": (52, "<H"),
    "expected_entry_point": (54, "<I"),
}

# PE signature, COFF header and optional header: 32-bit (PE32) and 64-bit (PE32+) images.
PE32_HEADERS_SIZE = 248
PE32_PLUS_HEADERS_SIZE = 264
PE32_PLUS_MAGIC = 0x20B
E_LFANEW_AT = 60
TEXT_COUNT = 5
SECTION_HEADER_SIZE = 40


def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def pe_checksum(data, checksum_offset):
    """The PE image checksum: 16-bit one's-complement-style sum plus the file length,
    with the checksum field itself counted as zero."""
    buf = bytearray(data)
    buf[checksum_offset:checksum_offset + 4] = b"\0\0\0\0"
    if len(buf) % 2:
        buf.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", bytes(buf)):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


class SfxFile:
    def __init__(self, path_or_bytes):
        if isinstance(path_or_bytes, (bytes, bytearray)):
            self.data = bytearray(path_or_bytes)
        else:
            with open(path_or_bytes, "rb") as f:
                self.data = bytearray(f.read())
        self.config_offset = self.data.find(MARKER)
        if self.config_offset < 0:
            raise ValueError("no ConfigBlock marker in the file")

    # --- ConfigBlock -------------------------------------------------------------------
    def field_offset(self, name):
        return self.config_offset + FIELDS[name][0]

    def get_field(self, name):
        offset, fmt = FIELDS[name]
        return struct.unpack_from(fmt, self.data, self.config_offset + offset)[0]

    def set_field(self, name, value):
        offset, fmt = FIELDS[name]
        struct.pack_into(fmt, self.data, self.config_offset + offset, value)

    @property
    def config(self):
        return {name: self.get_field(name) for name in FIELDS}

    # --- header CRC ------------------------------------------------------------------------
    def crc_start(self):
        if self.get_field("flags") & CF_CRC_AFTER_HEADERS:
            return self.e_lfanew + self.pe_headers_size
        return 0

    def compute_crc(self):
        """The CRC-32 the stub computes: [start, archive_start) with header_crc as zeros."""
        end = self.get_field("archive_start")
        block = bytearray(self.data[:end])
        crc_at = self.field_offset("header_crc")
        block[crc_at:crc_at + 4] = b"\0\0\0\0"
        return crc32(bytes(block[self.crc_start():]))

    def recompute_crc(self):
        self.set_field("header_crc", self.compute_crc())

    # --- PE headers ------------------------------------------------------------------------
    @property
    def e_lfanew(self):
        return struct.unpack_from("<I", self.data, E_LFANEW_AT)[0]

    @property
    def pe32_plus(self):
        return self.optional_field(0, "<H") == PE32_PLUS_MAGIC

    @property
    def pe_headers_size(self):
        """Where the section table starts, counted from e_lfanew, as the stub reads it."""
        return PE32_PLUS_HEADERS_SIZE if self.pe32_plus else PE32_HEADERS_SIZE

    @property
    def optional_header_offset(self):
        return self.e_lfanew + 24

    @property
    def entry_point_offset(self):
        return self.optional_header_offset + 16

    @property
    def pe_checksum_offset(self):
        return self.optional_header_offset + 64

    def optional_field(self, offset, fmt="<I"):
        return struct.unpack_from(fmt, self.data, self.optional_header_offset + offset)[0]

    def data_directory(self, index):
        """(rva, size) of a data directory; PE32+ widens the fields before them."""
        first = 112 if self.pe32_plus else 96
        return struct.unpack_from("<II", self.data, self.optional_header_offset + first + 8 * index)

    @property
    def entry_point(self):
        return struct.unpack_from("<I", self.data, self.entry_point_offset)[0]

    @property
    def pe_checksum(self):
        return struct.unpack_from("<I", self.data, self.pe_checksum_offset)[0]

    def compute_pe_checksum(self):
        return pe_checksum(self.data, self.pe_checksum_offset)

    def recompute_pe_checksum(self):
        struct.pack_into("<I", self.data, self.pe_checksum_offset, self.compute_pe_checksum())

    def sections(self):
        """The section table as a list of dicts (name, virtual_size, virtual_address,
        raw_size, raw_offset, characteristics, header_offset)."""
        count = struct.unpack_from("<H", self.data, self.e_lfanew + 6)[0]
        opt_size = struct.unpack_from("<H", self.data, self.e_lfanew + 20)[0]
        table = self.optional_header_offset + opt_size
        result = []
        for i in range(count):
            at = table + i * SECTION_HEADER_SIZE
            name, vsize, vaddr, rsize, roff = struct.unpack_from("<8sIIII", self.data, at)
            chars = struct.unpack_from("<I", self.data, at + 36)[0]
            result.append(dict(name=name.rstrip(b"\0"), virtual_size=vsize, virtual_address=vaddr,
                               raw_size=rsize, raw_offset=roff, characteristics=chars,
                               header_offset=at))
        return result

    # --- text block and archive -----------------------------------------------------------
    def text_block(self):
        """The five texts (bytes, without their NULs) between text_block_offset and
        archive_start; raises ValueError when the block does not hold five NULs."""
        start = self.get_field("text_block_offset")
        raw = bytes(self.data[start:self.get_field("archive_start")])
        parts = raw.split(b"\0")
        if len(parts) < TEXT_COUNT + 1:
            raise ValueError("text block holds fewer than five terminated texts")
        return parts[:TEXT_COUNT]

    def archive(self):
        return bytes(self.data[self.get_field("archive_start"):])

    # --- damage and output ---------------------------------------------------------------
    def flip_byte(self, offset, mask=0xFF):
        self.data[offset] ^= mask

    def write(self, path):
        with open(path, "wb") as f:
            f.write(self.data)


def sign(unsigned, signed, keys_folder):
    """Authenticode-signs `unsigned` into `signed` with osslsigncode, as the README shows,
    using a throw-away certificate made in keys_folder; answers the certificate's path."""
    key, cert = os.path.join(keys_folder, "key.pem"), os.path.join(keys_folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                    "/CN=Throw-away test signer", "-days", "2", "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=60)
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", unsigned,
                    "-out", signed], check=True, capture_output=True, timeout=60)
    return cert
