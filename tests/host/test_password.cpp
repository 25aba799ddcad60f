// The password prompt: when it is shown, the template it is built from at every prompt,
// what OK stores (at most 254 characters, replacing the previous password), what keeps
// the dialog open, and what running out of memory does.
#include <string.h>

#include <string>
#include <vector>

#include "sfx_fixture.h"
#include "base/error_frame.h"
#include "base/messages.h"
#include "ui/password.h"
#include "ui/ui.h"
#include "ui/ui_host.h"

namespace {

HWND const OWNER = reinterpret_cast<HWND>(uintptr_t(0xD1A));
HWND const PASSWORD_DIALOG = reinterpret_cast<HWND>(uintptr_t(0xB0B));

// What the scripted dialog does: its answer, the text typed before OK (null: no OK).
INT_PTR answer;
const char* typed;
HWND owner_seen;
std::vector<std::vector<uint8_t>> templates_seen;

INT_PTR scripted_dialog(HWND owner, const uint8_t* block) {
  owner_seen = owner;
  templates_seen.emplace_back(block, block + PASSWORD_WORK_SIZE);
  // A dialog that scribbles on its block must not change the next prompt's template.
  memset(const_cast<uint8_t*>(block), 0xEE, PASSWORD_WORK_SIZE);
  if (typed) {
    SetDlgItemTextA(PASSWORD_DIALOG, ID_PASSWORD, typed);
    EXPECT_TRUE(accept_password(PASSWORD_DIALOG));
  }
  return answer;
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::vector<uint8_t> utf16(const std::string& text) {
  std::vector<uint8_t> out;
  for (char c : text) out.insert(out.end(), {uint8_t(c), 0});
  return out;
}

bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

class PasswordPrompt : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    load_messages();
    app.main_window = OWNER;
    app.password_required = true;
    answer = 1;
    typed = nullptr;
    owner_seen = nullptr;
    templates_seen.clear();
    host_set_password_hook(scripted_dialog);
  }
  // Presses OK on the dialog with `text` in the field.
  bool ok_with(const std::string& text) {
    SetDlgItemTextA(PASSWORD_DIALOG, ID_PASSWORD, text.c_str());
    return accept_password(PASSWORD_DIALOG);
  }
};

TEST_F(PasswordPrompt, NotShownWhenTheArchiveIsNotProtected) {
  app.password_required = false;
  EXPECT_TRUE(prompt_password(OWNER));
  EXPECT_EQ(host_password_dialogs(), 0);
}

TEST_F(PasswordPrompt, EveryPromptUnpacksTheTemplateAfresh) {
  EXPECT_TRUE(prompt_password(OWNER));
  EXPECT_TRUE(prompt_password(OWNER));
  ASSERT_EQ(templates_seen.size(), 2u);
  EXPECT_EQ(owner_seen, OWNER);
  EXPECT_EQ(templates_seen[0], templates_seen[1]);
  const std::vector<uint8_t>& t = templates_seen[0];
  const std::vector<uint8_t> style = {0xC4, 0x00, 0xC8, 0x90};
  EXPECT_TRUE(std::equal(style.begin(), style.end(), t.begin()));
  EXPECT_TRUE(contains(t, utf16("Vellox Self-Extractor - Password")));
  EXPECT_TRUE(contains(t, utf16("Please type the &password:")));
  EXPECT_TRUE(contains(t, utf16("MS Sans Serif")));
  EXPECT_EQ(std::vector<uint8_t>(t.begin() + 414, t.end()), std::vector<uint8_t>(600 - 414, 0))
      << "the 600-byte block is zero behind the 414-byte template";
}

// The modal result's low byte decides: OK (1) goes on, Cancel (0) stops, and a dialog
// that could not be created (-1) goes on with whatever password there is.
TEST_F(PasswordPrompt, DialogResults) {
  const std::pair<INT_PTR, bool> cases[] = {{1, true}, {0, false}, {-1, true}, {0x100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    answer = c.first;
    EXPECT_EQ(prompt_password(OWNER), c.second);
  }
  EXPECT_EQ(app.password, nullptr);
  EXPECT_TRUE(host_boxes().empty());
}

TEST_F(PasswordPrompt, CancelKeepsThePreviousPassword) {
  typed = "first";
  EXPECT_TRUE(prompt_password(OWNER));
  typed = nullptr;
  answer = 0;
  EXPECT_FALSE(prompt_password(OWNER));
  EXPECT_STREQ(app.password, "first");
}

TEST_F(PasswordPrompt, OkWithAnEmptyFieldKeepsTheDialogOpen) {
  EXPECT_FALSE(ok_with(""));
  EXPECT_EQ(app.password, nullptr);
  ASSERT_TRUE(ok_with("x"));
  EXPECT_FALSE(ok_with(""));
  EXPECT_STREQ(app.password, "x") << "an empty OK changes nothing";
}

TEST_F(PasswordPrompt, AtMost254CharactersAreStored) {
  const std::string typed_300(300, 'k');
  for (const std::string& text : {std::string(254, 'k'), std::string(255, 'k'), typed_300}) {
    SCOPED_TRACE(text.size());
    ASSERT_TRUE(ok_with(text));
    EXPECT_EQ(std::string(app.password), std::string(254, 'k'));
  }
}

// The field is read in Unicode and kept in UTF-8 and, where that differs, in the ANSI code
// page (Latin-1 on the host; what it cannot hold becomes '?'). The limit counts UTF-16
// units: a character outside the BMP takes two.
TEST_F(PasswordPrompt, KeepsTheTypedTextInUtf8AndInTheAnsiCodePage) {
  struct Row {
    const char* what;
    std::u16string typed;
    std::string utf8;
    const char* ansi;  // null: the same as UTF-8, not kept twice
  } rows[] = {
      {"Latin-1", u"p\u00E4ssw\u00F6rd", "p\xC3\xA4ssw\xC3\xB6rd", "p\xE4ssw\xF6rd"},
      {"ASCII after it", u"open sesame", "open sesame", nullptr},
      {"Cyrillic", u"\u043A\u043B\u044E\u0447", "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", "????"},
      {"outside the BMP", u"key\U0001F511", "key\xF0\x9F\x94\x91", "key?"},
      {"254 units kept of 300", std::u16string(300, u'\u00E4'), repeat("\xC3\xA4", 254),
       nullptr},
  };
  std::string ansi_254(254, '\xE4');
  rows[4].ansi = ansi_254.c_str();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetDlgItemTextW(PASSWORD_DIALOG, ID_PASSWORD, row.typed.c_str());
    ASSERT_TRUE(accept_password(PASSWORD_DIALOG));
    EXPECT_EQ(std::string(app.password), row.utf8);
    if (row.ansi) {
      ASSERT_NE(app.password_ansi, nullptr);
      EXPECT_EQ(std::string(app.password_ansi), row.ansi);
      EXPECT_EQ(app.password_ansi, app.password + row.utf8.size() + 1) << "one block holds both";
    } else {
      EXPECT_EQ(app.password_ansi, nullptr);
    }
  }
}

// Windows 95 and 98 answer no wide call: the field is read in the ANSI code page there.
TEST_F(PasswordPrompt, WithoutWideCallsTheFieldIsReadInTheAnsiCodePage) {
  host_set_version(0x80000004);
  app.version = 0x80000004;  // as start-up found it
  ASSERT_TRUE(ok_with("p\xE4ss"));
  EXPECT_STREQ(app.password, "p\xC3\xA4ss");
  EXPECT_STREQ(app.password_ansi, "p\xE4ss");
  EXPECT_FALSE(ok_with(""));
}

TEST_F(PasswordPrompt, EachConfirmedPromptReplacesThePassword) {
  ASSERT_TRUE(ok_with("a"));
  char* first = app.password;
  ASSERT_TRUE(ok_with("bc"));
  EXPECT_STREQ(app.password, "bc");
  // The first block is freed (the leak checker would say otherwise) and the new one holds
  // the text and its terminator: a 3-byte block, which the address checker guards.
  EXPECT_EQ(app.password[2], '\0');
  (void)first;
}

TEST_F(PasswordPrompt, NoMemoryForTheNewPasswordKeepsTheDialogOpenWithoutOne) {
  ASSERT_TRUE(ok_with("old"));
  host_fail_alloc_after(0);
  EXPECT_FALSE(ok_with("new"));
  EXPECT_EQ(app.password, nullptr) << "the previous password is already gone";
  host_fail_alloc_after(-1);
  EXPECT_TRUE(ok_with("new"));
  EXPECT_STREQ(app.password, "new");
}

TEST_F(PasswordPrompt, NoMemoryForTheTemplateEndsTheProgram) {
  host_fail_alloc_after(0);
  volatile bool returned = false;
  int code = OPEN_FRAME(startup_frame);
  if (code == 0) {
    prompt_password(OWNER);
    returned = true;
  }
  frame_withdraw(&startup_frame);
  EXPECT_FALSE(returned);
  EXPECT_EQ(code, UNWIND_ERROR);
  ASSERT_EQ(host_boxes().size(), 1u);
  EXPECT_EQ(host_boxes()[0].text, "no memory for resources");
  EXPECT_EQ(host_boxes()[0].style, UINT(MB_ICONERROR));
  EXPECT_EQ(host_boxes()[0].owner, OWNER);
  EXPECT_EQ(host_password_dialogs(), 0);
}

TEST_F(PasswordPrompt, NoBlockForTheDialogStopsWithoutAMessage) {
  long long before = host_allocations();
  ASSERT_TRUE(prompt_password(OWNER));
  // The dialog's block is the prompt's last allocation (the inflater's tables come before).
  host_fail_alloc_after(int(host_allocations() - before - 1));
  EXPECT_FALSE(prompt_password(OWNER));
  EXPECT_EQ(host_password_dialogs(), 1) << "only the first prompt showed the dialog";
  EXPECT_TRUE(host_boxes().empty());
}

}  // namespace
