#include "make_sfx/options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "make_sfx/failure.h"
#include "base/config_block.h"

namespace {

struct FlagOption {
  const char* name;
  uint32_t flag;
  bool set;  // false: the option clears the flag
  const char* help;
};

const FlagOption FLAG_OPTIONS[] = {
    {"--overwrite", CF_OVERWRITE, true, "replace existing files without asking (the user can still untick it)"},
    {"--password", CF_PASSWORD, true, "ask for the password before the first Unzip (for a ZIP whose entries are encrypted already, as by zip -e)"},
    {"--auto", CF_AUTO, true, "unattended: unpack into the default folder and close (NOAUTO overrides)"},
    {"--crc-after-headers", CF_CRC_AFTER_HEADERS, true, "start the header CRC after the PE headers (default), so the file can be signed later"},
    {"--no-crc-after-headers", CF_CRC_AFTER_HEADERS, false, "let the header CRC cover the PE headers too (the PE checksum is then 0)"},
    {"--spanned", CF_SPANNED, true, "mark the archive as spread over disks labelled PKBACK# n (--volume-size writes such a set)"},
    {"--volumes-exe", CF_VOLUMES_EXE, true, "volume files of a spanned set end in .EXE (else .ZIP): disk 1 holds the self-extractor alone, with the first volume inside it"},
    {"--title-in-window", CF_TITLE_IN_WINDOW, true, "use the title (or \"Setup\") as the dialog's caption"},
    {"--startup-ask", CF_STARTUP_ASK, true, "the start-up message asks Yes/No; No ends the program"},
    {"--ok-cancel", CF_STARTUP_OK_CANCEL, true, "with --startup-ask: OK/Cancel instead of Yes/No"},
};

struct TextOption {
  const char* name;
  std::string BuildOptions::*field;
  const char* help;
};

const TextOption TEXT_OPTIONS[] = {
    {"--folder", &BuildOptions::folder, "default destination folder, at most 260 characters (\".\": the self-extractor's folder)"},
    {"--message", &BuildOptions::message, "start-up message, at most 513 characters"},
    {"--title", &BuildOptions::title, "title, at most 64 characters; sets the custom-title flag"},
    {"--info", &BuildOptions::info, "information text shown by -info, at most 511 characters"},
    {"--volume-size", &BuildOptions::volume_size_text, "write a spanned set for disks of SIZE bytes (k or m for KiB or MiB, as 1400k): the self-extractor and the volumes go into folders disk1, disk2, ... beside OUTPUT, one per disk; sets --spanned"},
    {"--stub", &BuildOptions::stub_path, nullptr},
    {"--password-file", &BuildOptions::password_file, "with --encrypt: read the password from the first line of this file instead of standard input"},
};

void print_help() {
  printf(
      "%s\n"
      "\n"
      "Makes the self-extractor OUTPUT.exe from INPUT, a ZIP file or a folder (packed with\n"
      "deflate, names sorted, folders included). The texts and the archive become the\n"
      "file's last PE section \"_vellox_\"; OUTPUT stays a valid ZIP. The stub is the 32-bit\n"
      "sfx-stub.exe found beside make-sfx or where it is installed, unless --win64 or\n"
      "--stub says otherwise. The older form make-sfx [options] STUB INPUT OUTPUT names\n"
      "the stub as the first operand.\n"
      "\n"
      "Stub:\n"
      "  --stub FILE\n      build from this stub executable\n"
      "  --win64\n      build from the 64-bit stub sfx-stub64.exe (PE32+), for Windows without\n"
      "      32-bit support; the default sfx-stub.exe (PE32) runs on every Windows that\n"
      "      runs 32-bit programs\n"
      "\n"
      "Texts (together at most 1256 bytes, one terminator each included):\n",
      USAGE_LINE);
  for (const TextOption& t : TEXT_OPTIONS)
    if (t.help) printf("  %s TEXT\n      %s\n", t.name, t.help);
  printf("\nFlags:\n");
  for (const FlagOption& f : FLAG_OPTIONS) printf("  %s\n      %s\n", f.name, f.help);
  printf(
      "\nOther:\n"
      "  --encrypt, --encrypt=aes256\n      encrypt the files of a folder INPUT with WinZip AES-256 (AE-2), a strong\n"
      "      method, and set --password; the password comes from standard input (asked for\n"
      "      when it is a terminal) or --password-file, never from the command line. The\n"
      "      self-extractor decrypts it with the cryptography of Windows 7 or later\n"
      "  --encrypt=zipcrypto\n      the same with the traditional ZIP encryption instead, for older\n"
      "      systems; it is weak: it keeps out casual readers, not a determined attacker\n"
      "  --no-header-crc\n      write 0 as the header CRC, so the stub does not check its file\n"
      "  -q, --quiet\n      print nothing but errors\n"
      "  -h, --help\n      show this text\n"
      "  --version\n      show the version\n"
      "  --\n      end of options; what follows are the operands\n"
      "\n"
      "Input limits: entries stored (method 0) or deflated (method 8), optionally with the\n"
      "traditional ZIP encryption or WinZip AES (method 99, as 7z -mem=AES256 writes); every entry and the archive under 4 GiB; names of at most\n"
      "200 bytes; at least one and at most 65534 entries. Archives from streaming writers\n"
      "(data descriptors, Zip64 records of a small archive) are rewritten into the form the\n"
      "stub reads, their entry data unchanged. Names in UTF-8 that are not plain ASCII get\n"
      "the UTF-8 flag (bit 11); other names stay as they are, read in the ANSI code page.\n"
      "A folder INPUT with a file name that is not UTF-8 is refused.\n"
      "\n"
      "Exit codes: 0 written; 1 the input, a text or the stub was refused, or writing failed\n"
      "(nothing written); 2 a wrong call.\n");
}

const FlagOption* find_flag_option(const std::string& name) {
  for (const FlagOption& f : FLAG_OPTIONS)
    if (name == f.name) return &f;
  return nullptr;
}

const TextOption* find_text_option(const std::string& name) {
  for (const TextOption& t : TEXT_OPTIONS)
    if (name == t.name) return &t;
  return nullptr;
}

// Handles one option at argv[i]; answers the index of the last argument it used.
int take_option(int argc, char** argv, int i, BuildOptions& options) {
  std::string arg = argv[i];
  std::string value;
  bool inline_value = false;
  size_t equals = arg.find('=');
  if (equals != std::string::npos) {
    value = arg.substr(equals + 1);
    arg = arg.substr(0, equals);
    inline_value = true;
  }
  if (const TextOption* t = find_text_option(arg)) {
    if (!inline_value) {
      if (i + 1 >= argc) usage_error("option " + arg + " needs a text");
      value = argv[++i];
    }
    options.*(t->field) = value;
    if (t->field == &BuildOptions::title) options.flags |= CF_CUSTOM_TITLE;
    return i;
  }
  if (arg == "--encrypt") {
    if (inline_value && value != "aes256" && value != "zipcrypto")
      usage_error("--encrypt takes aes256 (the default) or zipcrypto, not \"" + value + "\"");
    options.encrypt = true;
    options.zipcrypto = value == "zipcrypto";
    options.flags |= CF_PASSWORD;
    return i;
  }
  if (inline_value && arg == "--password")
    usage_error("--password takes no value: a password on the command line can be read by "
                "every user of the machine; use --encrypt with standard input or --password-file");
  if (inline_value) usage_error("option " + arg + " takes no value");
  if (const FlagOption* f = find_flag_option(arg)) {
    if (f->set)
      options.flags |= f->flag;
    else
      options.flags &= ~f->flag;
  } else if (arg == "--no-header-crc") {
    options.header_crc = false;
  } else if (arg == "--win64") {
    options.win64 = true;
  } else if (arg == "-q" || arg == "--quiet") {
    options.quiet = true;
  } else if (arg == "-h" || arg == "--help") {
    print_help();
    exit(0);
  } else if (arg == "--version") {
    printf("make-sfx %s\n", MAKE_SFX_VERSION);
    exit(0);
  } else {
    usage_error("unknown option " + arg);
  }
  return i;
}

// "1457664", "1400k" or "2m".
uint64_t parse_size(const std::string& text) {
  char* end = nullptr;
  unsigned long long value = strtoull(text.c_str(), &end, 10);
  uint64_t unit = 1;
  if (*end == 'k' || *end == 'K') unit = 1024, ++end;
  else if (*end == 'm' || *end == 'M') unit = 1024 * 1024, ++end;
  if (end == text.c_str() || *end != '\0' || value == 0 || value > 0xFFFFFFFFull / unit)
    usage_error("--volume-size takes a size in bytes, with k or m for KiB or MiB (as 1400k), up to 4 GiB");
  return value * unit;
}

}  // namespace

void parse_options(int argc, char** argv, BuildOptions& options) {
  options.flags = CF_CRC_AFTER_HEADERS;
  options.header_crc = true;
  options.encrypt = false;
  options.zipcrypto = false;
  options.win64 = false;
  options.quiet = false;
  std::vector<std::string> operands;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_ended && strcmp(arg, "--") == 0) {
      options_ended = true;
    } else if (!options_ended && arg[0] == '-' && arg[1] != '\0') {
      i = take_option(argc, argv, i, options);
    } else {
      operands.push_back(arg);
    }
  }
  // Three operands are the older form, STUB INPUT OUTPUT.
  if (operands.size() == 3 && (!options.stub_path.empty() || options.win64))
    usage_error("the stub is named twice: by --stub or --win64 and as the first of three operands");
  if (operands.size() == 3) {
    options.stub_path = operands[0];
    operands.erase(operands.begin());
  }
  if (operands.size() != 2)
    usage_error(operands.size() < 2 ? "INPUT and OUTPUT are both needed"
                                    : "unexpected argument " + operands[3]);
  if (options.win64 && !options.stub_path.empty()) usage_error("--stub and --win64 both name the stub");
  options.input_path = operands[0];
  options.output_path = operands[1];
  if (!options.password_file.empty() && !options.encrypt)
    usage_error("--password-file goes with --encrypt");
  options.volume_size = 0;
  if (!options.volume_size_text.empty()) {
    options.volume_size = parse_size(options.volume_size_text);
    options.flags |= CF_SPANNED;
  }
}

std::string flag_names(uint32_t flags) {
  std::string names;
  for (const FlagOption& f : FLAG_OPTIONS) {
    if (!f.set || !(flags & f.flag)) continue;
    names += (names.empty() ? "" : " ") + std::string(f.name);
  }
  return names;
}
