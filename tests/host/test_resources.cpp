// The packed message table and dialog templates: what they unpack to (checked against
// the texts and controls written out here, independently of src/resources), the guard
// bytes, the exact consumption of the packed streams, and the absence of ZIP signatures.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/inflate_internal.h"
#include "codecs/inflate_loop.h"
#include "extract/reader.h"
#include "extract/sink.h"
#include "sfx_fixture.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "startup/resources.h"
#include "ui/packed_resources.h"
#include "base/resource_pack.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The only box text the refusals below may show: a pack that decodes too far, a stream longer than
// its buffer, or an allocation that fails.
const char CORRUPT[] =
    "Vellox Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
// Only the start of entry 27 is fixed; expect_texts requires this head plus more than 40 further
// characters.
const char ARCHIVER_MISSING_HEAD[] = "Vellox not found on your system.\n\n";
// Entry 43 must start with this text; beyond it the text is checked only for naming the tool and
// holding no percent sign.
const char ABOUT_HEAD[] = "This self-extracting Zip file was created by";

// Every entry as it must unpack; nullptr for the two texts whose wording is free (27, 43),
// checked separately. Unused indices hold empty texts.
const char* const EXPECTED_TEXTS[52] = {
    /* 0 */ "This is an incomplete self-extractor;\nplease re-create the file and try again.",
    /* 1 */ "Please insert disk %d in drive %s.",
    /* 2 */ "Existing files were kept, so %s was not started.",
    /* 3 */ "Can't run program: %s",
    /* 4 */ "The disk in the drive appears to be\nmissing or has an incorrect label.\n"
            "Insert disk number %d.",
    /* 5 */ "No password specified",
    /* 6 */ "Incorrect password specified",
    /* 7 */ "NOAUTO",
    /* 8 */ "Setup",
    /* 9 */ "AUTO",
    /* 10 */ "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT",
    /* 11 */ "Abort unzip operation?",
    /* 12 */ "File %s already exists.  Kept the existing file.",
    /* 13 */ "Unzip Aborted",
    /* 14 */ "%d file(s) tested: no errors",
    /* 15 */ "Can't find the volume %s beside this self-extractor.",
    /* 16 */ "File %s already exists.  Overwrite file?",
    /* 17 */ "No folder specified.",
    /* 18 */ "The volume %s is incomplete or belongs to another set.",
    /* 19 */ "Zip contains AES-encrypted files, which need Windows 7 or later (bcrypt.dll).",
    /* 20 */ "ZIP damaged: file %s: Bad authentication code.  Possible cause: file transfer error.",
    /* 21 */ "%d file(s) unzipped successfully",
    /* 22 */ "To unzip all files in %s to the specified folder press the Unzip button.",
    /* 23 */ "The selected folder contains unsupported\ncharacters, please choose a different folder.",
    /* 24 */ "Unsafe file name in archive: %s - unzip operation cancelled.",
    /* 25 */ "",
    /* 26 */ "",
    /* 27 */ nullptr,
    /* 28 */ "Can't create output file: %s",
    /* 29 */ "Unsupported compression method",
    /* 30 */ "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file "
             "transfer error.",
    /* 31 */ "Invalid ZIP header.  Possible cause: file transfer error.",
    /* 32 */ "Could not create \"%s\" - unzip operation cancelled.",
    /* 33 */ "",
    /* 34 */ "Unzipping %s",
    /* 35 */ "Error writing to %s.  Possible cause: disk full.",
    /* 36 */ "Error reading %s.  Possible cause: bad disk or file transfer error.",
    /* 37 */ "I/O error on file.  Possible cause: file transfer error.",
    /* 38 */ "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to "
             "the folder specified in the \"Unzip To Folder\" field. This folder will be "
             "created if it does not exist.\n\nYou can also unzip this file with a standard "
             "zip utility like Vellox or PKUNZIP.",
    /* 39 */ "Zip file is damaged, truncated, or has been changed since it was created.   If "
             "you downloaded this file, try downloading again.",
    /* 40 */ "",
    /* 41 */ "",
    /* 42 */ "",
    /* 43 */ nullptr,
    /* 44 */ "",
    /* 45 */ "Drive %s is not a valid drive, unzip operation cancelled.",
    /* 46 */ "",
    /* 47 */ "",
    /* 48 */ "Unzip to Folder:",
    /* 49 */ "TEMP",
    /* 50 */ "Zip contains filenames longer than are allowed by\nWindows. Vellox "
             "Self-Extractor cannot process this\nZip file.",
    /* 51 */ "this self-extractor file",
};

// ---- a small DLGTEMPLATE reader ------------------------------------------------------

enum : uint16_t { ATOM_BUTTON = 0x80, ATOM_EDIT = 0x81, ATOM_STATIC = 0x82 };

// One control as the template must hold it. The same struct is reused inside ParsedControl for the
// numeric fields read back. atom is zero when the class is given by name instead of by a
// predefined class atom.
struct ControlRow {
  uint16_t id;
  uint16_t atom;           // 0: named class
  const char* class_name;  // for atom 0
  const char* text;
  uint32_t style;
  int16_t x, y, cx, cy;
};

// Control fields as parse_template read them. The numbers go into row, while the class name and
// text are kept as owned strings here. row.class_name and row.text therefore stay null after
// parsing.
struct ParsedControl {
  ControlRow row;
  std::string class_name;
  std::string text;
  uint32_t ex_style;
  uint16_t creation_bytes;
};

// Header fields of a parsed template plus its controls in template order. end lets expect_dialog
// check that every byte after the last control is zero.
struct ParsedTemplate {
  uint32_t style, ex_style;
  int16_t x, y, cx, cy;
  uint16_t menu, window_class, point_size;
  std::string title, face;
  std::vector<ParsedControl> controls;
  size_t end;  // offset just past the last control
};

// Little-endian cursor over the template bytes. A read past size does not touch memory: it sets
// overrun and yields zero. A truncated template therefore ends parsing, and the caller checks
// overrun once at the end.
struct TemplateReader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool overrun = false;

  uint16_t word() {
    if (pos + 2 > size) {
      overrun = true;
      return 0;
    }
    // Low byte first: the bytes C4 00 give 0x00C4.
    uint16_t value = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
    pos += 2;
    return value;
  }
  uint32_t dword() {
    // Low word first: the bytes C4 00 C8 90 read as 0x00C4 then 0x90C8, giving 0x90C800C4.
    uint32_t low = word();
    return low | static_cast<uint32_t>(word()) << 16;
  }
  // UTF-16 text up to its terminator; the templates hold ASCII only.
  std::string text() {
    std::string out;
    // Stops at the zero terminator or at an overrun, where word also returns zero. Characters
    // above 0x7F become '?', so any non-ASCII character shows up as a text mismatch.
    for (uint16_t c = word(); c != 0 && !overrun; c = word())
      out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
};

// Reads the platform's DLGTEMPLATE header (style, extended style, control count, rectangle, menu,
// class, title, point size, face) and then count control items. The menu and window class are each
// read as a single word, which suits the zero values expect_dialog requires. Returns false when a
// read overran or a creation-data skip went past size.
bool parse_template(const uint8_t* data, size_t size, ParsedTemplate* out) {
  TemplateReader in{data, size};
  out->style = in.dword();
  out->ex_style = in.dword();
  uint16_t count = in.word();
  out->x = static_cast<int16_t>(in.word());
  out->y = static_cast<int16_t>(in.word());
  out->cx = static_cast<int16_t>(in.word());
  out->cy = static_cast<int16_t>(in.word());
  out->menu = in.word();
  out->window_class = in.word();
  out->title = in.text();
  out->point_size = in.word();
  out->face = in.text();
  // Stops early on overrun, so a damaged count cannot drive the loop through zero-filled reads.
  for (int i = 0; i < count && !in.overrun; ++i) {
    // Rounds pos up to a multiple of four, measured from data: 38 becomes 40, while 40 stays 40.
    in.pos = (in.pos + 3) & ~size_t(3);  // each control starts on a DWORD boundary
    ParsedControl control{};
    control.row.style = in.dword();
    control.ex_style = in.dword();
    control.row.x = static_cast<int16_t>(in.word());
    control.row.y = static_cast<int16_t>(in.word());
    control.row.cx = static_cast<int16_t>(in.word());
    control.row.cy = static_cast<int16_t>(in.word());
    control.row.id = in.word();
    // A 0xFFFF word announces a class atom in the next word; otherwise the class is a
    // zero-terminated name, like the meter control's. This peek checks bounds itself because it
    // reads data directly rather than through word.
    if (in.pos + 2 <= size && in.data[in.pos] == 0xFF && in.data[in.pos + 1] == 0xFF) {
      in.word();
      control.row.atom = in.word();
    } else {
      control.class_name = in.text();
    }
    control.text = in.text();
    control.creation_bytes = in.word();
    // Creation data is skipped unread. pos may end past size here, which only the final size
    // comparison catches.
    in.pos += control.creation_bytes;
    out->controls.push_back(control);
  }
  out->end = in.pos;
  // Both tests are needed: overrun covers reads through word, and the size comparison covers a
  // creation-data skip past the end.
  return !in.overrun && in.pos <= size;
}

// Style both expected dialogs must carry. Its first four stored bytes are also compared literally
// in MessageTextAnswersEveryEntryOfTheUnpackedBlock.
const uint32_t DIALOG_STYLE = 0x90C800C4;

// Expected main-dialog controls in template order. expect_dialog compares index by index, so
// reordering either this table or the template fails. Control 201 is the only one with a named
// class.
const ControlRow MAIN_CONTROLS[] = {
    {101, ATOM_STATIC, nullptr, "", 0x50020080, 6, 6, 162, 24},
    {105, ATOM_STATIC, nullptr, "Unzip to &folder: ", 0x50020000, 6, 32, 162, 8},
    {106, ATOM_EDIT, nullptr, "", 0x50810080, 6, 40, 108, 12},
    {115, ATOM_BUTTON, nullptr, "&Browse...", 0x50010000, 118, 39, 50, 14},
    {102, ATOM_BUTTON, nullptr, "&Overwrite files without prompting", 0x50010003, 6, 56, 161, 10},
    {111, ATOM_BUTTON, nullptr, "", 0x50010003, 6, 70, 166, 10},
    {1, ATOM_BUTTON, nullptr, "&Unzip", 0x50010001, 174, 6, 50, 14},
    {113, ATOM_BUTTON, nullptr, "Run &Vellox", 0x50010000, 174, 24, 50, 14},
    {2, ATOM_BUTTON, nullptr, "&Close", 0x50010000, 174, 42, 50, 14},
    {112, ATOM_BUTTON, nullptr, "&About", 0x50010000, 174, 60, 50, 14},
    {104, ATOM_BUTTON, nullptr, "&Help", 0x50010000, 174, 78, 50, 14},
    {103, ATOM_STATIC, nullptr, "", 0x50020080, 17, 82, 153, 8},
    {109, ATOM_STATIC, nullptr, "", 0x50020081, 0, 101, 230, 8},
    {201, 0, "meter", "", 0x50800000, 6, 98, 218, 12},
};

// Expected password-dialog controls in template order, compared index by index like the main
// dialog's.
const ControlRow PASSWORD_CONTROLS[] = {
    {401, ATOM_STATIC, nullptr,
     "This self-extracting Zip file is password protected.\n\nPlease type the &password:",
     0x50020000, 6, 6, 174, 24},
    {402, ATOM_EDIT, nullptr, "", 0x508100A0, 6, 38, 174, 12},
    {1, ATOM_BUTTON, nullptr, "OK", 0x50010001, 35, 56, 50, 14},
    {2, ATOM_BUTTON, nullptr, "Cancel", 0x50010000, 101, 56, 50, 14},
};

// Everything expect_dialog needs beyond what is shared by both dialogs (style, font, empty menu
// and class).
struct DialogExpectation {
  int16_t x, y, cx, cy;
  const char* title;
  const ControlRow* controls;
  size_t control_count;
  size_t length;  // bytes the template occupies, zero tail included
};

// 650 and 414 are the byte lengths the two templates decode to. The unpack tests tie block sizes
// and zero tails to these numbers.
const DialogExpectation MAIN_DIALOG = {94, 23, 230, 114, "", MAIN_CONTROLS, 14, 650};
const DialogExpectation PASSWORD_DIALOG = {
    71, 71, 186, 76, "Vellox Self-Extractor - Password", PASSWORD_CONTROLS, 4, 414};

// available bounds the parse, and want.length is the template's full size. Every byte from the
// parsed end up to that length must be zero, so padding after the last control is checked too.
// available may exceed length, as it does for the stub's work buffer.
void expect_dialog(const uint8_t* data, size_t available, const DialogExpectation& want) {
  ParsedTemplate parsed;
  // ASSERT so nothing is compared against a half-parsed template.
  ASSERT_TRUE(parse_template(data, available, &parsed)) << "template runs past its block";
  EXPECT_EQ(parsed.style, DIALOG_STYLE);
  EXPECT_EQ(parsed.ex_style, 0u);
  EXPECT_EQ(parsed.x, want.x);
  EXPECT_EQ(parsed.y, want.y);
  EXPECT_EQ(parsed.cx, want.cx);
  EXPECT_EQ(parsed.cy, want.cy);
  EXPECT_EQ(parsed.menu, 0) << "no menu";
  EXPECT_EQ(parsed.window_class, 0) << "the default dialog class";
  EXPECT_EQ(parsed.title, want.title);
  EXPECT_EQ(parsed.point_size, 8);
  EXPECT_EQ(parsed.face, "MS Sans Serif");
  // ASSERT so the index loop below never reads past parsed.controls.
  ASSERT_EQ(parsed.controls.size(), want.control_count);
  for (size_t i = 0; i < want.control_count; ++i) {
    const ControlRow& row = want.controls[i];
    const ParsedControl& got = parsed.controls[i];
    SCOPED_TRACE("control " + std::to_string(row.id));
    EXPECT_EQ(got.row.id, row.id);
    EXPECT_EQ(got.row.atom, row.atom);
    // The parsed class name is empty for atom classes, so a null expected name compares as "".
    EXPECT_EQ(got.class_name, row.class_name ? row.class_name : "");
    EXPECT_EQ(got.text, row.text);
    EXPECT_EQ(got.row.style, row.style);
    EXPECT_EQ(got.ex_style, 0u);
    EXPECT_EQ(got.row.x, row.x);
    EXPECT_EQ(got.row.y, row.y);
    EXPECT_EQ(got.row.cx, row.cx);
    EXPECT_EQ(got.row.cy, row.cy);
    EXPECT_EQ(got.creation_bytes, 0);
  }
  // An end past length means the template is longer than expected. It is checked first so the tail
  // loop reads only within length.
  ASSERT_LE(parsed.end, want.length);
  for (size_t i = parsed.end; i < want.length; ++i)
    EXPECT_EQ(data[i], 0) << "tail of the template at " << i;
}

// The texts part of an unpacked block: each entry as expected, back to back.
void expect_texts(const uint8_t* block) {
  // Entry i must start at message_offsets[i] and end with its terminator right before
  // message_offsets[i+1]. The table therefore reaches index 52, where the main template starts.
  // Entry 0 has 78 characters, so offset 0 forces offset 1 to be 79. An empty entry still takes
  // one byte.
  for (int index = 0; index < 52; ++index) {
    SCOPED_TRACE("message " + std::to_string(index));
    const char* text = reinterpret_cast<const char*>(block) + message_offsets[index];
    std::string got = text;
    EXPECT_EQ(message_offsets[index] + static_cast<int32_t>(got.size()) + 1,
              message_offsets[index + 1])
        << "entry does not end one byte before the next";
    // The two entries left null in EXPECTED_TEXTS are checked after the loop instead.
    if (EXPECTED_TEXTS[index]) EXPECT_EQ(got, EXPECTED_TEXTS[index]);
  }
  std::string missing = reinterpret_cast<const char*>(block) + message_offsets[27];
  EXPECT_EQ(missing.rfind(ARCHIVER_MISSING_HEAD, 0), 0u) << missing;
  EXPECT_GT(missing.size(), strlen(ARCHIVER_MISSING_HEAD) + 40) << "describes the archiver";
  std::string about = reinterpret_cast<const char*>(block) + message_offsets[43];
  EXPECT_EQ(about.rfind(ABOUT_HEAD, 0), 0u) << about;
  EXPECT_NE(about.find("Vellox"), std::string::npos) << "names the tool";
  // A '%' here would be read by the formatter as a conversion that has no argument.
  EXPECT_EQ(about.find('%'), std::string::npos) << "shown through the formatter without "
                                                   "arguments";
}

// Raw deflate (negative window bits, no zlib header) into a fixed 65536-byte buffer. Z_FINISH must
// reach Z_STREAM_END in one call, so a larger output fails the expectation instead of being
// silently cut.
Bytes zlib_inflate(const uint8_t* packed, size_t size) {
  z_stream z;
  memset(&z, 0, sizeof z);
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  Bytes out(1 << 16);
  z.next_in = const_cast<uint8_t*>(packed);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Produces raw deflate streams for the staged tests. deflateBound sizes the output so that one
// Z_FINISH call completes. Level 0 gives stored blocks; level 9 gives compressed ones.
Bytes zlib_deflate(const Bytes& plain, int level) {
  z_stream z;
  memset(&z, 0, sizeof z);
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, plain.size()));
  z.next_in = const_cast<uint8_t*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Tries every offset for each four-byte signature, the last possible one included (at + 4 <=
// size). Data shorter than four bytes never matches.
bool holds_zip_signature(const uint8_t* data, size_t size) {
  static const uint8_t signatures[][4] = {{'P', 'K', 3, 4}, {'P', 'K', 1, 2}, {'P', 'K', 5, 6},
                                          {'P', 'K', 7, 8}, {'P', 'K', '0', '0'}};
  for (const auto& signature : signatures)
    for (size_t at = 0; at + 4 <= size; ++at)
      if (memcmp(data + at, signature, 4) == 0) return true;
  return false;
}

// ---- the generated data, read with zlib ---------------------------------------------

TEST(PackedResources, UnpackWithZlibToTheTextsAndTheMainTemplate) {
  Bytes block = zlib_inflate(packed_resources, packed_resources_size);
  // The decoded size pins the pack's layout: the texts up to entry 52, followed by exactly the
  // 650-byte main template and nothing more.
  ASSERT_EQ(block.size(), static_cast<size_t>(message_offsets[MSG_MAIN_DIALOG]) + 650);
  // The decoded data must not reach GUARD_POSITION, where the guard bytes lie.
  EXPECT_LE(block.size(), static_cast<size_t>(GUARD_POSITION));
  EXPECT_EQ(message_offsets[0], 0);
  expect_texts(block.data());
  const uint8_t* main = block.data() + message_offsets[MSG_MAIN_DIALOG];
  // available is the rest of the decoded block, so the parse cannot leave what zlib produced.
  expect_dialog(main, block.size() - message_offsets[MSG_MAIN_DIALOG], MAIN_DIALOG);
}

TEST(PackedResources, PasswordTemplateUnpacksWithZlibTo414Bytes) {
  Bytes block = zlib_inflate(packed_password_template, packed_password_template_size);
  ASSERT_EQ(block.size(), 414u);
  expect_dialog(block.data(), block.size(), PASSWORD_DIALOG);
}

TEST(PackedResources, HoldNoZipSignature) {
  EXPECT_FALSE(holds_zip_signature(packed_resources, packed_resources_size));
  EXPECT_FALSE(holds_zip_signature(packed_password_template, packed_password_template_size));
  // The offset table's raw bytes are searched as well.
  EXPECT_FALSE(holds_zip_signature(reinterpret_cast<const uint8_t*>(message_offsets),
                                   sizeof message_offsets));
  // The test's own search finds a signature where there is one.
  const uint8_t planted[] = {0x00, 'P', 'K', 5, 6, 0x00};
  // Proves the search itself works: the planted signature sits at offset 1.
  EXPECT_TRUE(holds_zip_signature(planted, sizeof planted));
}

// ---- unpacking with the stub's own inflater ------------------------------------------

class ResourcesTest : public StartupTest {
 protected:
  // Each test gets a fresh, zeroed inflate_window of WINDOW_ALLOCATION bytes. The ASSERT ends the
  // test if that allocation fails.
  void SetUp() override {
    StartupTest::SetUp();
    inflate_window = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, WINDOW_ALLOCATION));
    ASSERT_NE(inflate_window, nullptr);
  }
  // Exactly one box, with the error icon and the fixed caption.
  void expect_header_corrupt_box() {
    ASSERT_EQ(host_boxes().size(), 1u);
    EXPECT_EQ(host_boxes()[0].text, CORRUPT);
    EXPECT_EQ(host_boxes()[0].caption, "Vellox Self-Extractor");
    EXPECT_EQ(host_boxes()[0].style, static_cast<UINT>(MB_ICONERROR));
  }
};

TEST_F(ResourcesTest, MessageTextAnswersEveryEntryOfTheUnpackedBlock) {
  // run_in_frame returns 0 when the call finishes normally; the refusal tests below expect
  // UNWIND_ERROR.
  ASSERT_EQ(run_in_frame(startup_frame, [] { unpack_resources(); }), 0);
  ASSERT_NE(app.resource_block, nullptr);
  EXPECT_TRUE(host_boxes().empty());
  expect_texts(app.resource_block);
  // message_text must return pointers into resource_block itself, at the table's offsets, for
  // every one of MESSAGE_COUNT entries.
  for (int index = 0; index < MESSAGE_COUNT; ++index)
    EXPECT_EQ(message_text(index),
              reinterpret_cast<const char*>(app.resource_block) + message_offsets[index]);
  // Consecutive entries must also sit back to back when reached through message_text.
  for (int index = 0; index < MSG_MAIN_DIALOG; ++index)
    EXPECT_EQ(message_text(index) + strlen(message_text(index)) + 1, message_text(index + 1))
        << "message " << index;

  const uint8_t* main = reinterpret_cast<const uint8_t*>(message_text(MSG_MAIN_DIALOG));
  // The first bytes of the main template: DIALOG_STYLE stored low byte first.
  const uint8_t style_bytes[] = {0xC4, 0x00, 0xC8, 0x90};
  EXPECT_EQ(memcmp(main, style_bytes, 4), 0);
  // Parses against the rest of the work buffer rather than against the decoded length, as the
  // dialog code would see it.
  expect_dialog(main, RESOURCE_WORK_SIZE - message_offsets[MSG_MAIN_DIALOG], MAIN_DIALOG);
}

TEST_F(ResourcesTest, BlockEndsInZerosAndTheIntactGuardBytes) {
  ASSERT_EQ(run_in_frame(startup_frame, [] { unpack_resources(); }), 0);
  const uint8_t* block = app.resource_block;
  // The end of the decoded data: entry 52's offset plus the 650-byte template.
  size_t end = message_offsets[MSG_MAIN_DIALOG] + 650;
  // Bytes between the decoded end and the guard were never written, so they must still be zero.
  for (size_t i = end; i < GUARD_POSITION; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
  EXPECT_EQ(block[GUARD_POSITION], 0xDE);
  EXPECT_EQ(block[GUARD_POSITION + 1], 0xAD);
  // The dialog copies 1024 bytes from entry 52; all of them lie inside the block.
  EXPECT_LE(message_offsets[MSG_MAIN_DIALOG] + MAIN_TEMPLATE_COPY, RESOURCE_WORK_SIZE);
}

// The stub is a 32-bit program: its inflater has only the byte-at-a-time loop, whose
// look-ahead decides how many bytes a stream costs.
struct PlainLoopOnly {
  // Selects the plain loop for the object's lifetime. The destructor restores FAST_WIDE even when
  // an ASSERT returns early.
  PlainLoopOnly() { select_inflate_loop(PLAIN); }
  ~PlainLoopOnly() { select_inflate_loop(FAST_WIDE); }
};

// The inflater requests each packed stream to its last byte and not one byte more: with
// the exact count the reader ends empty, and with one spare byte that byte stays unread.
TEST_F(ResourcesTest, MemoryModeConsumesEachPackedStreamExactly) {
  PlainLoopOnly plain_loop;
  struct Stream {
    const char* name;
    const uint8_t* packed;
    int32_t size;
  } streams[] = {{"resource pack", packed_resources, packed_resources_size},
                 {"password template", packed_password_template, packed_password_template_size}};
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.name);
    Bytes input(stream.packed, stream.packed + stream.size);
    // The copy carries one byte after the stream, so the spare case offers a real extra byte.
    input.push_back(0x55);  // spare byte
    for (int32_t spare : {0, 1}) {
      SCOPED_TRACE(spare ? "one spare byte" : "exact count");
      Bytes output(RESOURCE_WORK_SIZE);
      int code = run_in_frame(startup_frame, [&] {
        EXPECT_EQ(inflate_buffer(input.data(), stream.size + spare, output.data(),
                                 uint32_t(output.size())),
                  INFLATE_OK);
      });
      ASSERT_EQ(code, 0);
      // in_count is what the reader was offered but never asked for. In both rounds in_pos must
      // stop right after the stream, so the spare byte is never requested.
      EXPECT_EQ(reader.in_count, spare) << "bytes left unrequested";
      EXPECT_EQ(reader.in_pos, input.data() + stream.size) << "requests";
    }
  }
}

TEST_F(ResourcesTest, PasswordTemplateFills414BytesOfTheZeroedBuffer) {
  Bytes buffer(PASSWORD_WORK_SIZE);
  ASSERT_EQ(run_in_frame(startup_frame, [&] { unpack_password_template(buffer.data()); }), 0);
  // After unpacking, memory mode is off and the reader pointer is cleared.
  EXPECT_FALSE(memory_mode);
  EXPECT_EQ(reader.in_pos, nullptr);
  // The sink stopped exactly 414 bytes in. The loop below shows the rest of the zeroed buffer
  // untouched.
  EXPECT_EQ(sink.out_pos, buffer.data() + 414) << "decoded length";
  expect_dialog(buffer.data(), buffer.size(), PASSWORD_DIALOG);
  for (size_t i = 414; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
}

// Staged packs of the lengths around the guard bytes. Decoding past GUARD_POSITION is
// noticed only where a written byte differs from the guard byte at that position.
TEST_F(ResourcesTest, GuardBytesRefuseAPackThatDecodesTooFar) {
  struct Case {
    size_t length;
    // By the case comments, length 5618 puts the last byte on GUARD_POSITION. Only 0xDE there
    // passes, because the check compares values, not lengths.
    int last_byte;  // value of the last decoded byte (the others are 'x')
    bool accepted;
  } cases[] = {
      {5616, 'x', true},
      {5617, 'x', true},   // fills the block up to the first guard byte
      {5618, 'x', false},  // overwrites 0xDE
      {5618, 0xDE, true},  // writes the guard's own value
      {5619, 0x00, false}, // 0xDE kept, 0xAD overwritten
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("decodes to " + std::to_string(c.length) + " bytes");
    host_boxes().clear();
    Bytes plain(c.length, 'x');
    plain.back() = static_cast<uint8_t>(c.last_byte);
    // For 5619 the byte on GUARD_POSITION keeps the guard's own value. Only the second guard byte
    // then differs (0x00 against 0xAD), which isolates that check.
    if (c.length == 5619) plain[GUARD_POSITION] = 0xDE;
    Bytes packed = zlib_deflate(plain, 9);
    int code = run_in_frame(startup_frame, [&] { unpack_resource_stream(packed.data(), int32_t(packed.size())); });
    if (c.accepted) {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(host_boxes().empty());
      ASSERT_NE(app.resource_block, nullptr);
      EXPECT_EQ(memcmp(app.resource_block, plain.data(), c.length), 0);
      // The block is released through GlobalHandle. Resetting the pointer keeps the next case's
      // null check meaningful.
      GlobalFree(GlobalHandle(app.resource_block));
      app.resource_block = nullptr;
    } else {
      EXPECT_EQ(code, UNWIND_ERROR);
      expect_header_corrupt_box();
      // A refused pack must leave no block behind.
      EXPECT_EQ(app.resource_block, nullptr);
    }
    EXPECT_FALSE(memory_mode);
  }
}

// A stream that decodes past the end of its buffer, whatever the packed bytes say, stops
// there and ends in the header-corrupt text: the resource pack's work buffer and the
// password template's 600 bytes alike. The buffers here are exactly as large, so a byte
// written past one is a heap overflow.
TEST_F(ResourcesTest, AStreamLongerThanItsBufferIsRefusedWithoutWritingPastIt) {
  struct Case {
    const char* what;
    size_t length;
    bool password_template;
  } cases[] = {
      {"resource pack", RESOURCE_WORK_SIZE + 1, false},
      {"resource pack", 40000, false},   // goes on past a window flush
      {"resource pack", 100000, false},
      {"password template", PASSWORD_WORK_SIZE + 1, true},
      {"password template", 5000, true},
      {"password template", 70000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " decoding to " + std::to_string(c.length));
    host_boxes().clear();
    // The length decides the case; the bytes are all 'x', so the packed stream itself is valid
    // deflate.
    Bytes packed = zlib_deflate(Bytes(c.length, 'x'), 9);
    // Exactly PASSWORD_WORK_SIZE bytes, so any write past the end leaves the vector's allocation,
    // where a heap checker would report it.
    Bytes buffer(PASSWORD_WORK_SIZE);
    int code = run_in_frame(startup_frame, [&] {
      if (c.password_template)
        unpack_password_stream(packed.data(), int32_t(packed.size()), buffer.data());
      else
        unpack_resource_stream(packed.data(), int32_t(packed.size()));
    });
    EXPECT_EQ(code, UNWIND_ERROR);
    expect_header_corrupt_box();
    EXPECT_EQ(app.resource_block, nullptr);
    EXPECT_FALSE(memory_mode);
    // Even after a refusal, memory mode is off and the reader pointer is cleared.
    EXPECT_EQ(reader.in_pos, nullptr);
  }
}

TEST_F(ResourcesTest, APasswordTemplateThatFillsItsBufferExactlyIsAccepted) {
  // PASSWORD_WORK_SIZE bytes decode to exactly the buffer's size: the boundary just below the
  // refused PASSWORD_WORK_SIZE + 1 case.
  Bytes plain(PASSWORD_WORK_SIZE, 'p');
  Bytes packed = zlib_deflate(plain, 9);
  Bytes buffer(PASSWORD_WORK_SIZE);
  ASSERT_EQ(run_in_frame(startup_frame, [&] {
              unpack_password_stream(packed.data(), int32_t(packed.size()), buffer.data());
            }),
            0);
  EXPECT_TRUE(host_boxes().empty());
  EXPECT_TRUE(buffer == plain);
}

// Out of memory for either block: the header-corrupt text. A stored pack needs no code
// tables, so the work buffer and resource_block are the only allocations.
TEST_F(ResourcesTest, EitherAllocationFailingReportsTheHeaderCorruptText) {
  // Level 0 gives stored blocks, so no code tables are allocated.
  Bytes packed = zlib_deflate(Bytes(100, 'x'), 0);
  // successful is the number of allocations allowed to succeed. 0 makes the work buffer fail; 1
  // lets it pass and makes resource_block fail.
  for (int successful : {0, 1}) {
    SCOPED_TRACE(successful == 0 ? "work buffer" : "resource_block");
    // Resets the host before each round, so the second round does not inherit the first one's box
    // or allocation limit.
    host_reset();
    host_fail_alloc_after(successful);
    int code = run_in_frame(startup_frame, [&] { unpack_resource_stream(packed.data(), int32_t(packed.size())); });
    EXPECT_EQ(code, UNWIND_ERROR);
    expect_header_corrupt_box();
    EXPECT_EQ(app.resource_block, nullptr);
  }
}

}  // namespace
