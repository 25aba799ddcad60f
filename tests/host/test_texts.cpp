// The sender's texts (make-sfx --texts): read from the end of the text block, they replace
// the defaults in every box and caption; a key left out keeps its default; a broken list is
// damage. The builder's key table is held to the stub's own defaults here.
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "base/messages.h"
#include "base/resource_pack.h"
#include "make_sfx/texts_file.h"
#include "sfx_fixture.h"
#include "startup/startup.h"
#include "ui/packed_resources.h"
#include "ui/ui_host.h"

namespace {

// The box text expected whenever the sender's text list is refused, shown with the default
// caption.
const char CORRUPT[] =
    "Vellox Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char DAMAGED[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you "
    "downloaded this file, try downloading again.";
const std::string CAPTION_DE = "Vellox Selbstentpacker";
const std::string INCOMPLETE_JA = "\xE4\xB8\x8D\xE5\xAE\x8C\xE5\x85\xA8\xE3\x81\xA7\xE3\x81\x99";

// One list entry: a key byte, the UTF-8 text, then a NUL. For example, entry(KEY_CAPTION, "x") is
// 3 bytes.
std::string entry(int key, const std::string& text) { return std::string(1, char(key)) + text + '\0'; }

class Texts : public StartupTest {
 protected:
  // A hook that returns at once, so no row waits on a dialog.
  void SetUp() override {
    StartupTest::SetUp();
    host_set_dialog_hook([](void*) {});
  }
  // Resets the host between table rows without a full teardown. It re-maps drive C to root and
  // re-installs the quiet hook, because host_reset clears both. It also releases the process state
  // left by the last run.
  void next_case() {
    host_reset();
    host_map_drive('C', root);
    host_set_dialog_hook([](void*) {});
    release_process_state();
  }
  // Runs with an empty command-line tail, so only the plan decides what happens.
  int run(const FakeSfxPlan& plan) {
    install(build_fake_sfx(plan));
    std::u16string tail;
    return sfx_main(GetModuleHandleA(nullptr), nullptr, tail.c_str(), 0);
  }
};

// The completeness word and entry point in each row steer which failure box appears. With 0 and
// 0x1234 the incomplete box shows; with 0xFFFF and 0x9999 the damaged box shows. The last three
// rows break the list: a key one past the last, the dialog template's key, and a text with no NUL.
// Each of these falls back to the corrupt-header box with the default caption.
TEST_F(Texts, TheSendersTextsReplaceTheBoxTextAndCaption) {
  struct Case {
    const char* what;
    std::string translations;
    uint16_t completeness_word;
    uint32_t expected_entry_point;
    std::string text, caption;
  } cases[] = {
      {"text and caption", entry(MSG_INCOMPLETE, INCOMPLETE_JA) + entry(KEY_CAPTION, CAPTION_DE), 0,
       0x1234, INCOMPLETE_JA, CAPTION_DE},
      {"caption only: the text keeps its default", entry(KEY_CAPTION, CAPTION_DE), 0x0000, 0x1234,
       "This is an incomplete self-extractor;\nplease re-create the file and try again.", CAPTION_DE},
      {"another text given: this one keeps its default", entry(MSG_INCOMPLETE, INCOMPLETE_JA), 0xFFFF,
       0x9999, DAMAGED, "Vellox Self-Extractor"},
      {"any order", entry(KEY_CAPTION, CAPTION_DE) + entry(MSG_DAMAGED, "Besch\xC3\xA4" "digt"), 0xFFFF,
       0x9999, "Besch\xC3\xA4" "digt", CAPTION_DE},
      {"a key past the last", entry(TEXT_KEY_COUNT, "x"), 0, 0x1234, CORRUPT, "Vellox Self-Extractor"},
      {"the dialog template's number", entry(MSG_MAIN_DIALOG, "x"), 0, 0x1234, CORRUPT,
       "Vellox Self-Extractor"},
      {"a text without its terminator", std::string(1, char(MSG_INCOMPLETE)) + "x", 0, 0x1234, CORRUPT,
       "Vellox Self-Extractor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    next_case();
    FakeSfxPlan plan;
    plan.translations = c.translations;
    plan.completeness_word = c.completeness_word;
    plan.expected_entry_point = c.expected_entry_point;
    // Every row ends in a failure box, so only the box text and caption are compared, not the exit
    // code.
    EXPECT_NE(run(plan), EXIT_OK);
    ASSERT_EQ(host_boxes().size(), 1u);
    EXPECT_EQ(host_boxes()[0].text, c.text);
    EXPECT_EQ(host_boxes()[0].caption, c.caption);
    // Rows whose list was accepted must show a wide box, even when the text itself kept its
    // default. The corrupt-header rows are exempt.
    if (c.text != CORRUPT) EXPECT_TRUE(host_boxes()[0].wide) << "the texts are UTF-8";
  }
}

// What the dialog would see, taken when the host's dialog runs.
std::vector<std::string> seen_at_dialog;

TEST_F(Texts, TheyFollowTheRunTextAndLeaveTheOthersAlone) {
  FakeSfxPlan plan;
  plan.run = "setup.exe";
  plan.flags |= CF_RUN;
  plan.translations = entry(MSG_UNZIPPED, "%d Datei(en) entpackt") + entry(KEY_UNZIP, "&Entpacken");
  seen_at_dialog.clear();
  // Taken while the dialog runs, after the texts are applied. The snapshot holds the run command,
  // one replaced message, one default message, one replaced control text, and whether KEY_CLOSE
  // got an override; KEY_CLOSE stays null, which shows as "default".
  host_set_dialog_hook([](void*) {
    seen_at_dialog = {app.run_command, message_text(MSG_UNZIPPED), message_text(MSG_UNZIPPING),
                      text_overrides[KEY_UNZIP], text_overrides[KEY_CLOSE] ? "?" : "default"};
  });
  install(build_fake_sfx(plan));
  std::u16string tail;
  sfx_main(GetModuleHandleA(nullptr), nullptr, tail.c_str(), 0);
  EXPECT_EQ(seen_at_dialog, (std::vector<std::string>{"setup.exe", "%d Datei(en) entpackt",
                                                      "Unzipping %s", "&Entpacken", "default"}));
  // The flag shows the override path actually ran, not just that the defaults happened to match.
  EXPECT_TRUE(texts_replaced);
}

// The UTF-16 form of `text`, as a dialog template holds it.
std::vector<uint8_t> utf16(const std::string& text) {
  std::vector<uint8_t> out;
  // Widens each byte to a little-endian unit with a zero high byte, which matches the template
  // only for ASCII text.
  for (char c : text) out.push_back(uint8_t(c)), out.push_back(0);
  return out;
}

bool holds(const uint8_t* block, size_t size, const std::string& text) {
  std::vector<uint8_t> wide = utf16(text);
  // Adding the two-byte terminator means a longer string that merely starts with the same text
  // does not count.
  wide.push_back(0), wide.push_back(0);
  // Every byte offset is tried, not just even ones, so the search does not depend on how the block
  // is aligned.
  for (size_t i = 0; i + wide.size() <= size; ++i)
    if (memcmp(block + i, wide.data(), wide.size()) == 0) return true;
  return false;
}

// The builder checks each text against these defaults: they must be the stub's own.
TEST_F(Texts, TheBuildersDefaultsAreTheStubs) {
  // The messages must be loaded before message_text or the template pointer below can be read.
  load_messages();
  std::vector<uint8_t> password(PASSWORD_WORK_SIZE);
  unpack_password_template(password.data());
  // The main dialog template is reached through the message table under its own key and searched
  // over MAIN_TEMPLATE_COPY bytes.
  const uint8_t* main_template = reinterpret_cast<const uint8_t*>(message_text(MSG_MAIN_DIALOG));
  std::vector<int> seen;
  for (size_t i = 0; i < TEXT_KEY_TOTAL; ++i) {
    const TextKeyInfo& key = TEXT_KEYS[i];
    SCOPED_TRACE(key.name);
    seen.push_back(key.key);
    // The branch order matters. Message keys come first, then the caption. Keys from
    // KEY_PASSWORD_TITLE up live in the password template, and the rest live in the main dialog
    // template.
    if (key.key < MESSAGE_COUNT)
      EXPECT_STREQ(message_text(key.key), key.default_text);
    else if (key.key == KEY_CAPTION)
      EXPECT_STREQ(app_caption(), key.default_text);
    else if (key.key >= KEY_PASSWORD_TITLE)
      EXPECT_TRUE(holds(password.data(), password.size(), key.default_text));
    else
      EXPECT_TRUE(holds(main_template, MAIN_TEMPLATE_COPY, key.default_text));
  }
  // Every key from KEY_CAPTION up to TEXT_KEY_COUNT must appear in TEXT_KEYS, so a newly added key
  // without a name fails here.
  for (int key = KEY_CAPTION; key < TEXT_KEY_COUNT; ++key)
    EXPECT_NE(std::find(seen.begin(), seen.end(), key), seen.end()) << "key " << key << " has a name";
}

// The kinds come out space-separated in order, and "%%" adds none. Flags, width and precision are
// allowed, so "%-10s|%5.2d" gives "s d". A trailing lone "%", "%S", "%*" and "%p" make the whole
// text invalid.
TEST(TextPlaceholders, KindsInOrder) {
  struct Case {
    const char* text;
    bool valid;
    const char* kinds;
  } cases[] = {
      {"Bad CRC %08lx (should be %08lx) in %s", true, "lx lx s"},
      {"%d%% of %u", true, "d u"},
      {"%-10s|%5.2d", true, "s d"},
      {"no placeholder", true, ""},
      {"100%", false, ""},
      {"%S", false, ""},
      {"%*d", false, ""},
      {"%p", false, ""},
  };
  for (const Case& c : cases) {
    std::string kinds;
    EXPECT_EQ(placeholder_kinds(c.text, &kinds), c.valid) << c.text;
    if (c.valid) EXPECT_EQ(kinds, c.kinds) << c.text;
  }
}

}  // namespace
