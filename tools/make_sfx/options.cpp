/*
 * Turns make-sfx's command line into BuildOptions. parse_options sets every default and reads
 * SOURCE_DATE_EPOCH, then has dashed_words rewrite the arguments, using option_kind to tell which
 * words take a value. It then walks the rewritten words: a dashed word goes to take_option, "--"
 * ends the options, and anything else is an operand. Settings that depend on other options are
 * settled only after the walk: --level's range, the 7z format's limits, the derived flags and the
 * set sizes. Two tables drive both the parsing and the help: flag options set or clear ConfigBlock
 * bits, and text options store into string members of BuildOptions.
 */
#include "make_sfx/options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "make_sfx/entry_compress.h"
#include "make_sfx/failure.h"
#include "make_sfx/help_text.h"
#include "make_sfx/input_limits.h"
#include "base/config_block.h"
#include "make_sfx/look_resources.h"
#include "make_sfx/piece_compress.h"
#include "make_sfx/slash_options.h"
#include "make_sfx/system.h"

namespace {

// This is the upper bound of --jobs, and it also caps the default taken from the core count.
const unsigned MOST_JOBS = 1024;

// Each of these switches sets or clears one ConfigBlock bit. --crc-after-headers and
// --no-crc-after-headers share a bit, so whichever comes later on the command line wins.
struct FlagOption {
  const char* name;
  uint32_t flag;
  bool set;  // false: the option clears the flag
  const char* help;
};

// This order is the order of the help's Flags section and of the names flag_names lists.
const FlagOption FLAG_OPTIONS[] = {
    {"--overwrite", CF_OVERWRITE, true, "replace existing files without asking (the user can still untick it)"},
    {"--password", CF_PASSWORD, true, "ask for the password before the first Unzip (for a ZIP whose entries are encrypted already, as by zip -e)"},
    {"--auto", CF_AUTO, true, "unattended: unpack into the default folder and close (the switch /noauto turns it off)"},
    {"--silent", CF_SILENT, true, "silent by default: no window at all, as if /silent came first (/auto and /noauto override)"},
    {"--crc-after-headers", CF_CRC_AFTER_HEADERS, true, "start the header CRC after the PE headers (default), so the file can be signed later"},
    {"--no-crc-after-headers", CF_CRC_AFTER_HEADERS, false, "let the header CRC cover the PE headers too (the PE checksum is then 0)"},
    {"--spanned", CF_SPANNED, true, "mark the archive as spread over disks labelled PKBACK# n (--volume-size writes such a set)"},
    {"--volumes-exe", CF_VOLUMES_EXE, true, "volume files of a spanned set end in .EXE (else .ZIP): disk 1 holds the self-extractor alone, with the first volume inside it"},
    {"--title-in-window", CF_TITLE_IN_WINDOW, true, "use the title (or \"Setup\") as the dialog's caption"},
    {"--startup-ask", CF_STARTUP_ASK, true, "the start-up message asks Yes/No; No ends the program"},
    {"--ok-cancel", CF_STARTUP_OK_CANCEL, true, "with --startup-ask: OK/Cancel instead of Yes/No"},
    {"--no-archiver-button", CF_NO_ARCHIVER_BUTTON, true, "leave out the dialog's button that starts the Vellox archiver"},
    {"--temp", CF_TEMP, true, "with --run: unpack into a new folder under the user's temporary folder and remove it once the program and every process it started have ended"},
};

// `field` points to a string member of BuildOptions, which take_option writes through
// options.*field.
struct TextOption {
  const char* name;
  std::string BuildOptions::*field;
  const char* placeholder;  // what the help calls the value
  const char* help;
};

// An entry with a null help is skipped by the help's loop. --stub and --icon are described in
// their own sections of the help instead.
const TextOption TEXT_OPTIONS[] = {
    {"--folder", &BuildOptions::folder, "TEXT", "default destination folder, at most 260 bytes (\".\": the self-extractor's folder); without it, the user's temporary folder (TMP or TEMP); %NAME% is expanded from the environment when the self-extractor runs (an unknown name stays as written)"},
    {"--message", &BuildOptions::message, "TEXT", "start-up message, at most 513 bytes"},
    {"--title", &BuildOptions::title, "TEXT", "title, at most 64 bytes; sets the custom-title flag"},
    {"--run", &BuildOptions::run, "\"PROGRAM [ARGS]\"", "after a successful run, start PROGRAM (relative to the destination folder; a quoted path is taken whole; no \"..\" leading out of it) with ARGS and the arguments after a -- on the self-extractor's command line, wait for it and every process it starts, and end with its exit code; at most 260 bytes, not counted in the total above"},
    {"--info", &BuildOptions::info, "TEXT", "information text shown by -info, at most 511 bytes"},
    {"--about", &BuildOptions::about, "TEXT", "the About button's text in place of the self-extractor's own, at most 511 bytes"},
    {"--texts", &BuildOptions::texts_path, "FILE", "every other text the self-extractor shows in the sender's language: FILE is UTF-8, one KEY=text a line (\\n a line break, # a comment line); a key left out keeps its default. The keys (README.md shows their defaults): INCOMPLETE INSERT_DISK PROGRAM_NOT_RUN CANT_RUN BAD_LABEL NO_PASSWORD WRONG_PASSWORD SETUP NEEDS_WINDOWS ABORT_QUESTION KEPT_FILE ABORTED TESTED VOLUME_MISSING OVERWRITE_QUESTION NO_FOLDER VOLUME_WRONG NO_CNG BAD_CODE UNZIPPED INTRO BAD_FOLDER_CHARS UNSAFE_NAME ARCHIVER_MISSING CANT_CREATE BAD_METHOD BAD_CRC BAD_HEADER CANT_CREATE_FOLDER UNZIPPING WRITE_ERROR READ_ERROR IO_ERROR HELP DAMAGED ABOUT BAD_DRIVE BROWSE_TITLE NAME_TOO_LONG THIS_FILE CAPTION FOLDER_LABEL BROWSE_BUTTON OVERWRITE_BOX UNZIP_BUTTON ARCHIVER_BUTTON CLOSE_BUTTON ABOUT_BUTTON HELP_BUTTON PASSWORD_TITLE PASSWORD_PROMPT OK_BUTTON CANCEL_BUTTON. A text keeps its default's placeholders (%d, %s, %08lx): the same kinds, as many, in the same order (%% a percent sign, only in texts with placeholders). Not counted in the total above"},
    {"--volume-size", &BuildOptions::volume_size_text, "BYTES", "write a spanned set for disks of BYTES bytes (k or m for KiB or MiB, as 1400k): the self-extractor and the volumes go into folders disk1, disk2, ... beside OUTPUT, one per disk; sets --spanned"},
    {"--split", &BuildOptions::split_size_text, "SIZE", "for payloads too large for one program file (Windows runs none of 4 GiB or more): write OUTPUT and numbered volumes beside it, each of at most SIZE bytes, named after it (setup.exe, setup.001, setup.002, ...; up to 999 volumes), a ZIP split set, the self-extractor holding none of it (so it can be signed); SIZE in bytes, with k, m or g for KiB, MiB or GiB, below 4 GiB. The self-extractor reads the volumes from its own folder without asking; a missing or damaged volume ends the run, naming the file, with exit code 3"},
    {"--stub", &BuildOptions::stub_path, "FILE", nullptr},
    {"--icon", &BuildOptions::icon_path, "FILE", nullptr},
    {"--password-file", &BuildOptions::password_file, "FILE", "with --encrypt: read the password from the first line of this file instead of standard input"},
};

// The help is built into one string with say and reflowed by wrapped_help before it is printed.
// The last block's printf-style arguments fill its %u, %d and %u, which is why literal percent
// signs there are doubled, as in %%ProgramFiles%%.
void print_help() {
  std::string help;
  say(help, 
      "%s\n"
      "\n"
      "Makes the self-extractor OUTPUT.exe from INPUT, a ZIP file or a folder (packed with\n"
      "deflate, names sorted, folders included). The texts and the archive follow the\n"
      "stub's last PE section, outside the program's image; OUTPUT stays a valid ZIP. The\n"
      "stub is the 32-bit sfx-stub.exe found beside make-sfx or where it is installed,\n"
      "unless --win64 or --stub says otherwise. The older form make-sfx [options] STUB\n"
      "INPUT OUTPUT names the stub as the first operand.\n"
      "\n"
      "Stub:\n"
      "  --stub FILE\n      build from this stub executable\n"
      "  --win64\n      build from the 64-bit stub sfx-stub64.exe (PE32+), for Windows without\n"
      "      32-bit support; the default sfx-stub.exe (PE32) runs on every Windows that\n"
      "      runs 32-bit programs\n"
      "\n"
      "Texts (together at most 1256 bytes, one terminator each included). The message,\n"
      "title, information text, folder and --run may be in any language, given in UTF-8:\n"
      "a character outside ASCII takes 2 to 4 of the bytes, and the self-extractor then\n"
      "takes them through the Unicode calls, whatever the code page of the machine.\n",
      USAGE_LINE);
  // Only text options that have a help line are listed here; the rest are described elsewhere in
  // the help.
  for (const TextOption& t : TEXT_OPTIONS)
    if (t.help) say(help, "  %s %s\n      %s\n", t.name, t.placeholder, t.help);
  say(help, 
      "\nLook (written into the stub's resources before the archive is added, so the\n"
      "integrity check covers them and the result can be signed):\n"
      "  --icon FILE\n      the self-extractor's icon: every image of the icon file FILE (.ico),\n"
      "      in the sizes and colour depths it holds\n"
      "  --version-info KEY=VALUE\n      one string of the version information shown on the\n"
      "      Details tab of the file's properties; give it once per key: FileDescription,\n"
      "      ProductName, CompanyName, FileVersion, ProductVersion, LegalCopyright,\n"
      "      OriginalFilename, InternalName, Comments. FileVersion and ProductVersion may\n"
      "      start with up to four numbers (1.2.3.4), which also fill the numeric version;\n"
      "      another key is written but warned about, naming the nearest known one\n"
      "  --strict\n      refuse the build where it would warn: an unknown --version-info key,\n"
      "      a --run program that is not in the archive\n");
  say(help, "\nFlags:\n");
  for (const FlagOption& f : FLAG_OPTIONS) say(help, "  %s\n      %s\n", f.name, f.help);
  say(help, 
      "\nCompression (of a folder INPUT; a ZIP file is used as it is):\n"
      "  --method NAME\n      deflate (method 8, the default), which every ZIP tool reads, or lzma\n"
      "      (method 14), a quarter smaller on programs, less on small text files, read\n"
      "      by 7-Zip, Python's zipfile and the self-extractor, not by Info-ZIP unzip\n"
      "      nor by every other ZIP tool (with lzma a small file that deflate packs\n"
      "      smaller is deflated); a file the method does not shrink is stored\n"
      "  --level N\n      0 to 12 for deflate: 0 stores every file, 1 to 12 are libdeflate's\n"
      "      levels, faster to smaller (12 is the smallest and slowest); 0 to 9 for lzma,\n"
      "      liblzma's presets, with a dictionary no larger than the file nor than %u MiB\n"
      "      (which bounds the encoder's memory). Default %d for both\n"
      "  --jobs N\n      compress with N threads, 1 to %u (default: the number of cores); the\n"
      "      output is the same bytes for any N (a file is one job with lzma, which\n"
      "      cannot be cut into pieces)\n"
      "  --format 7z\n      the solid format: a 7z archive instead of the ZIP, files in solid\n"
      "      LZMA2 blocks (the x86 filter for 32-bit programs it shrinks), much smaller on\n"
      "      trees whose files share content; --level 0 to 9 are liblzma's presets (the\n"
      "      dictionary is the smaller of 64 MiB and the payload), --encrypt uses 7zAES and\n"
      "      hides the names too, --split cuts plain volumes; a .7z INPUT is taken as it is\n"
      "      when the self-extractor has all its coders\n"
      "\nOther:\n"
      "  --encrypt, --encrypt=aes256\n"
      "      encrypt the files of a folder INPUT with WinZip AES-256 (AE-2), a strong\n"
      "      method, and set --password; the password comes from standard input (asked for\n"
      "      when it is a terminal) or --password-file, never from the command line. The\n"
      "      password is used as its UTF-8 bytes (at most 254 characters); the\n"
      "      self-extractor tries what the user types in UTF-8 and in the ANSI code page, so\n"
      "      a password in any language is typed as it is. The self-extractor decrypts AES\n"
      "      with the cryptography of Windows 7 or later\n"
      "  --encrypt=zipcrypto\n      the same with the traditional ZIP encryption instead, for older\n"
      "      systems; it is weak: it keeps out casual readers, not a determined attacker\n"
      "  --no-header-crc\n      write 0 as the header CRC, so the stub does not check its file\n"
      "  -q, --quiet\n      print nothing but errors and warnings (at a terminal a long build\n"
      "      otherwise shows a progress line)\n"
      "  -h, --help\n      show this text\n"
      "  --version\n      show the version\n"
      "  --\n      end of options; what follows are the operands\n"
      "\n"
      "The same tree and options give the same bytes (AES salts aside), whatever the order\n"
      "the file system lists it in. SOURCE_DATE_EPOCH (seconds since 1970), when set, is the\n"
      "latest file time written: newer files get it instead.\n"
      "\n"
      "Input limits: entries stored (method 0), deflated (method 8) or LZMA (method 14, as\n"
      "7z -mm=LZMA and Python's zipfile write), optionally with the traditional ZIP\n"
      "encryption or WinZip AES (method 99, as 7z -mem=AES256 writes); names of at most\n"
      "200 bytes; at least one entry. Entries of 4 GiB or more and more than 65534\n"
      "entries get Zip64 records, and only they; the self-extractor itself stays under 4 GiB.\n"
      "Archives from streaming writers\n"
      "(data descriptors, Zip64 records of a small archive) are rewritten into the form the\n"
      "stub reads, their entry data unchanged. Names in UTF-8 that are not plain ASCII get\n"
      "the UTF-8 flag (bit 11); other names stay as they are, read in the ANSI code page.\n"
      "A folder INPUT with a file name that is not UTF-8 is refused.\n"
      "\n"
      "Names: what Windows cannot hold or the self-extractor refuses is refused here, every\n"
      "such entry named: characters Windows forbids (< > : \" | ? * and control characters),\n"
      "device names in any part (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, CLOCK$,\n"
      "with or without an extension), parts ending in a dot or a space, \"..\" parts and\n"
      "absolute paths, a backslash in a file name of a folder INPUT, names that differ only\n"
      "in letter case (Windows folds case) and names that appear twice.\n"
      "\n"
      "Folder INPUT: symbolic links are followed, as zip -r does: a link to a folder brings\n"
      "in that folder's files; a link that leads outside INPUT is packed and named in a\n"
      "warning; a link that leads back into a folder on its own path (a loop) and a broken\n"
      "symbolic link (leading nowhere) are refused. OUTPUT inside INPUT is left out of the\n"
      "archive; OUTPUT that is INPUT itself is refused.\n"
      "\n"
      "Exit codes: 0 written; 1 the input, a text or the stub was refused, or writing failed\n"
      "(nothing written); 2 a wrong call.\n"
      "\n"
      "The self-extractor's switches, in any order, each once, and at most one FOLDER (a\n"
      "relative one from the directory it was started in): -info shows the information text;\n"
      "/auto unpacks without the Unzip click, /noauto shows the dialog, /silent shows no\n"
      "window at all (with /password:TEXT and /log:FILE): an existing file is kept unless\n"
      "--overwrite or /overwrite (exit code 1), a missing or wrong password fails, a disk\n"
      "prompt fails, failures go to the console and the log; /? lists them. Any other word\n"
      "ends with exit code 10 before anything is written. Other processes can read a command\n"
      "line: a /password: is visible to them.\n"
      "\n"
      "The self-extractor's exit codes:\n"
      "  0  everything unpacked; -info; the dialog closed after a successful run\n"
      "  1  unpacked, but existing files were kept (answered No, or silent without\n"
      "     overwrite); with --run the program is then not started\n"
      "  2  an entry's data or an archive record is broken (CRC error, AES authentication\n"
      "     code, bad header)\n"
      "  3  the self-extractor is damaged or incomplete (its integrity checks; a missing\n"
      "     volume, or one of another length, of a split set)\n"
      "  4  not enough memory\n"
      " 10  a wrong command line (a word it does not take; silent: no usable folder)\n"
      " 50  the disk is full\n"
      " 51  the archive ends early or cannot be read; silent: a disk prompt\n"
      " 52  an entry could not be written: refused name, folder or file not created,\n"
      "     write failure\n"
      " 80  declined or cancelled: No at the start-up message, Close without a run, an\n"
      "     abort, Cancel at a question or a disk prompt\n"
      " 81  unsupported compression method or Windows version (AES needs Windows 7)\n"
      " 82  the password is missing or wrong\n"
      " 90  the program of --run could not be started (missing, not a program), or the\n"
      "     temporary folder of --temp could not be made\n"
      "With --run, a run that unpacked everything ends with the program's own exit code.\n"
      "\n"
      "Deployment example:\n"
      "  make-sfx --silent --overwrite --folder \"%%ProgramFiles%%\\Vendor\" app/ setup.exe\n"
      "  setup.exe /silent /log:C:\\setup.log     (exit code as above)\n"
      "  make-sfx --silent --temp --run '\"bin\\my setup.exe\" /quiet' app/ install.exe\n"
      "  install.exe -- /lang:en     (runs \"bin\\my setup.exe\" /quiet /lang:en in a new\n"
      "                              temporary folder and ends with its exit code)\n",
      unsigned(MOST_DICTIONARY >> 20), DEFAULT_LEVEL, MOST_JOBS);
  fputs(wrapped_help(help).c_str(), stdout);
}

// A linear search with an exact match; it returns null when the name is absent.
const FlagOption* find_flag_option(const std::string& name) {
  for (const FlagOption& f : FLAG_OPTIONS)
    if (name == f.name) return &f;
  return nullptr;
}

// Same as find_flag_option, over the text options.
const TextOption* find_text_option(const std::string& name) {
  for (const TextOption& t : TEXT_OPTIONS)
    if (name == t.name) return &t;
  return nullptr;
}

// What a dashed word names, for the slash forms (slash_options.h).
OptionKind option_kind(const std::string& name) {
  // These are the options handled directly in take_option rather than through the tables.
  static const char* const VALUED[] = {"--version-info", "--method", "--level", "--jobs"};
  static const char* const ALONE[] = {"--encrypt", "--no-header-crc", "--win64", "--strict", "-q",
                                      "--quiet", "-h", "--help", "--version"};
  // Text options take a value and flag options stand alone. Any word in none of the tables or
  // lists yields NOT_AN_OPTION.
  if (find_text_option(name)) return OPTION_WITH_VALUE;
  for (const char* v : VALUED)
    if (name == v) return OPTION_WITH_VALUE;
  if (find_flag_option(name)) return OPTION_ALONE;
  for (const char* a : ALONE)
    if (name == a) return OPTION_ALONE;
  return NOT_AN_OPTION;
}

// A whole number from `least` to `most`, else a usage error that gives the range.
long read_number(const std::string& text, long least, long most, const char* option) {
  // The empty test is needed because strtol returns 0 without consuming anything. Trailing
  // characters are refused, so "4x" fails. An out-of-range number clamps to LONG_MAX or LONG_MIN,
  // which then falls outside the bounds.
  char* end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < least || value > most)
    usage_error(std::string(option) + " takes a number from " + std::to_string(least) + " to " +
                std::to_string(most) + ", not \"" + text + "\"");
  return value;
}

// SOURCE_DATE_EPOCH, as the reproducible-builds convention defines it: seconds since
// 1970, a file time that no file in the archive passes; a value that is no such number
// is an error, not ignored.
void read_source_date_epoch(BuildOptions& options) {
  const char* text = getenv("SOURCE_DATE_EPOCH");
  // When the variable is unset or empty, file times are not clamped at all.
  options.clamp_times = text && *text;
  if (!options.clamp_times) return;
  char* end = nullptr;
  long long value = strtoll(text, &end, 10);
  // A sign is refused explicitly because strtoll accepts one: "+5" would otherwise read as 5 and
  // "-0" as 0.
  if (*end != '\0' || value < 0 || text[0] == '-' || text[0] == '+')
    usage_error(std::string("SOURCE_DATE_EPOCH must be a number of seconds since 1970, not \"") +
                text + "\"");
  options.latest_time = value;
}

// --method NAME.
void set_method(const std::string& value, BuildOptions& options) {
  // This is set even for deflate, so any --method, along with --level, still makes load_payload
  // refuse a ZIP or .7z INPUT.
  options.compression_given = true;
  if (value != "deflate" && value != "lzma")
    usage_error("--method takes deflate (the default) or lzma, not \"" + value + "\"");
  options.lzma = value == "lzma";
}

// --level is read once every option is in, since its range depends on --method.
void read_level(BuildOptions& options) {
  const std::string& text = options.level_text;
  // Without --level the default stands, and it is valid in both ranges.
  if (!options.level_given) return;  // DEFAULT_LEVEL, in both ranges
  // The same text is measured against the LZMA preset range under --method lzma or --format 7z,
  // and against the deflate range otherwise. A level accepted for deflate can therefore be refused
  // with lzma.
  if (options.lzma || options.solid)
    options.level = int(read_number(text, 0, MOST_LZMA_LEVEL, options.solid ? "--level with --format 7z" : "--level with --method lzma"));
  else
    options.level = int(read_number(text, LEAST_LEVEL, MOST_LEVEL, "--level"));
}

// What the solid format takes: one method (LZMA2), one cipher (7zAES), plain cuts for
// volumes.
void check_solid(BuildOptions& options) {
  // This runs after the walk, so --format 7z may come before or after the options it rules out.
  if (!options.solid) return;
  if (options.lzma)
    usage_error("--method chooses the ZIP's method; the 7z format packs with LZMA2 (set --level 0-9)");
  if (options.zipcrypto)
    usage_error("--encrypt=zipcrypto is a ZIP cipher; the 7z format encrypts with AES-256 (--encrypt)");
  if (!options.volume_size_text.empty())
    usage_error("--volume-size writes a ZIP spanned over disks, whose records a 7z archive does "
                "not have; use --split SIZE for 7z volumes (NAME.001, NAME.002, ...)");
  // Once this bit is set, main.cpp takes the 7z branches for both a single file and a split set.
  options.flags |= CF_FORMAT_7Z;
}

// Handles one option at argv[i]; answers the index of the last argument it used.
int take_option(int argc, char** argv, int i, BuildOptions& options) {
  // The word is split at the first '=', so the value may itself hold '=': --version-info=Key=a=b
  // keeps "Key=a=b". Without an inline value, an option that needs one takes the next argument.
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
      // A missing value is a usage error; the option never silently takes nothing.
      if (i + 1 >= argc) usage_error("option " + arg + " needs a text");
      value = argv[++i];
    }
    // Giving a text option again overwrites it, so the last value wins.
    options.*(t->field) = value;
    // An empty --title still sets the custom-title flag.
    if (t->field == &BuildOptions::title) options.flags |= CF_CUSTOM_TITLE;
    return i;
  }
  if (arg == "--version-info") {
    if (!inline_value) {
      if (i + 1 >= argc) usage_error("option --version-info needs KEY=VALUE");
      value = argv[++i];
    }
    // Each --version-info adds one key; a key given twice is refused inside add_version_string.
    add_version_string(options.version_strings, value);
    return i;
  }
  if (arg == "--method") {
    if (!inline_value) {
      if (i + 1 >= argc) usage_error("option " + arg + " needs a value");
      value = argv[++i];
    }
    set_method(value, options);
    return i;
  }
  if (arg == "--format") {
    if (!inline_value) {
      if (i + 1 >= argc) usage_error("option " + arg + " needs a value");
      value = argv[++i];
    }
    if (value != "zip" && value != "7z")
      usage_error("--format takes zip (the default) or 7z, not \"" + value + "\"");
    // This only records the choice; check_solid applies it once every option is in.
    options.solid = value == "7z";
    return i;
  }
  if (arg == "--level" || arg == "--jobs") {
    if (!inline_value) {
      if (i + 1 >= argc) usage_error("option " + arg + " needs a number");
      value = argv[++i];
    }
    if (arg == "--level") {
      // The level is kept as text because its range is known only once --method and --format are.
      // read_level converts it after the walk.
      options.level_text = value;
      options.level_given = options.compression_given = true;
    } else {
      // --jobs has a fixed range, so it is checked at once.
      options.jobs = unsigned(read_number(value, 1, MOST_JOBS, "--jobs"));
    }
    return i;
  }
  if (arg == "--encrypt") {
    // --encrypt alone leaves the value empty, which means AES-256; only =zipcrypto switches the
    // cipher. Either form turns on CF_PASSWORD so that the stub asks for the password.
    if (inline_value && value != "aes256" && value != "zipcrypto")
      usage_error("--encrypt takes aes256 (the default) or zipcrypto, not \"" + value + "\"");
    options.encrypt = true;
    options.zipcrypto = value == "zipcrypto";
    options.flags |= CF_PASSWORD;
    return i;
  }
  // --password=TEXT gets its own message before the generic "takes no value" error can catch it.
  if (inline_value && arg == "--password")
    usage_error("--password takes no value: a password on the command line can be read by "
                "every user of the machine; use --encrypt with standard input or --password-file");
  // Every option that takes a value has returned by this point, so an inline value here is an
  // error.
  if (inline_value) usage_error("option " + arg + " takes no value");
  if (const FlagOption* f = find_flag_option(arg)) {
    // A flag option with set false clears its bit, which lets it undo a default set in
    // parse_options.
    if (f->set)
      options.flags |= f->flag;
    else
      options.flags &= ~f->flag;
  } else if (arg == "--no-header-crc") {
    options.header_crc = false;
  } else if (arg == "--win64") {
    options.win64 = true;
  } else if (arg == "--strict") {
    options.strict = true;
  } else if (arg == "-q" || arg == "--quiet") {
    options.quiet = true;
  } else if (arg == "-h" || arg == "--help") {
    // The process exits here, so later arguments are never read.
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

// "1457664", "1400k", "2m" or (`giga`) "3g"; 0 when it is none of these or 0.
uint64_t read_size(const std::string& text, bool giga) {
  // "1400k" gives 1400 × 1024 = 1433600, and "3g" is read only when `giga` is true. A return of 0
  // means refused: empty text, a leading '-', trailing characters, a result of 4 GiB or more, and
  // "0" itself all give 0.
  char* end = nullptr;
  unsigned long long value = strtoull(text.c_str(), &end, 10);
  uint64_t unit = 1;
  if (*end == 'k' || *end == 'K') unit = 1024, ++end;
  else if (*end == 'm' || *end == 'M') unit = 1024 * 1024, ++end;
  else if (giga && (*end == 'g' || *end == 'G')) unit = 1024 * 1024 * 1024, ++end;
  // The limit is tested before multiplying, so nothing overflows. For example, "4095m" passes
  // while "4096m" exceeds 0xFFFFFFFF / 1048576 = 4095 and is refused.
  if (end == text.c_str() || *end != '\0' || text[0] == '-' || value > 0xFFFFFFFFull / unit) return 0;
  return value * unit;
}

uint64_t parse_size(const std::string& text) {
  uint64_t size = read_size(text, false);
  // A volume may be as large as 0xFFFFFFFF bytes; only --split excludes that value.
  if (size == 0)
    usage_error("--volume-size takes a size in bytes, with k or m for KiB or MiB (as 1400k), up to 4 GiB");
  return size;
}

// A volume's offsets are 32-bit fields, and 0xFFFFFFFF in them means "in the Zip64 field".
uint64_t parse_split_size(const std::string& text) {
  uint64_t size = read_size(text, true);
  // The largest split size is therefore 0xFFFFFFFE bytes. "3g" passes, while "4g" already fails in
  // read_size.
  if (size == 0 || size >= 0xFFFFFFFFull)
    usage_error("--split takes a size in bytes, with k, m or g for KiB, MiB or GiB (as 700m or "
                "2g), below 4 GiB");
  return size;
}

}  // namespace

void parse_options(int argc, char** argv, BuildOptions& options) {
  // Every field is given its default here, before any option is read. CRC after headers starts on,
  // and only --no-crc-after-headers turns it off.
  options.flags = CF_CRC_AFTER_HEADERS;
  options.header_crc = true;
  options.encrypt = false;
  options.zipcrypto = false;
  options.win64 = false;
  options.quiet = false;
  options.strict = false;
  options.level = DEFAULT_LEVEL;
  options.lzma = false;
  options.solid = false;
  options.level_given = options.compression_given = false;
  // The default number of threads is the core count, capped at MOST_JOBS.
  options.jobs = std::min(sys_cores(), MOST_JOBS);
  read_source_date_epoch(options);
  // The rewritten words replace argv for the walk. `pointers` points into `words`, which lives
  // until the function returns, and argv[0] is kept as it was.
  std::vector<std::string> words = dashed_words(argc, argv, SLASH_OPTIONS, option_kind);
  std::vector<char*> pointers{argv[0]};
  for (std::string& word : words) pointers.push_back(&word[0]);
  argc = int(pointers.size());
  argv = pointers.data();
  std::vector<std::string> operands;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_ended && strcmp(arg, "--") == 0) {
      options_ended = true;
    } else if (!options_ended && arg[0] == '-' && arg[1] != '\0') {
      // take_option returns the last index it consumed, so the loop's ++i steps past a value taken
      // from the next argument.
      i = take_option(argc, argv, i, options);
    } else {
      operands.push_back(arg);
    }
  }
  // Three operands are the older form, STUB INPUT OUTPUT.
  if (operands.size() == 3 && (!options.stub_path.empty() || options.win64))
    usage_error("the stub is named twice: by --stub or --win64 and as the first of three operands");
  // In the older form the first of three operands is the stub; removing it leaves INPUT and
  // OUTPUT.
  if (operands.size() == 3) {
    options.stub_path = operands[0];
    operands.erase(operands.begin());
  }
  // Three operands were cut to two above, so only four or more reach the "unexpected" message, and
  // operands[3] therefore exists.
  if (operands.size() != 2)
    usage_error(operands.size() < 2 ? "INPUT and OUTPUT are both needed"
                                    : "unexpected argument " + operands[3]);
  // This catches --stub and --win64 given together in the two-operand form.
  if (options.win64 && !options.stub_path.empty()) usage_error("--stub and --win64 both name the stub");
  options.input_path = operands[0];
  options.output_path = operands[1];
  // read_level runs before check_solid because it already needs options.solid and options.lzma,
  // both set during the walk.
  read_level(options);
  check_solid(options);
  if (!options.password_file.empty() && !options.encrypt)
    usage_error("--password-file goes with --encrypt");
  // Folders written before expansion existed stay literal: the flag is set only here.
  if (options.folder.find('%') != std::string::npos) options.flags |= CF_EXPAND_FOLDER;
  // CF_RUN is never set by a flag option of its own; it follows from a non-empty --run.
  if (!options.run.empty()) options.flags |= CF_RUN;
  // --temp describes where --run's program is unpacked, so it has no meaning without --run.
  if ((options.flags & CF_TEMP) && options.run.empty()) usage_error("--temp goes with --run");
  // Both sizes are reset to 0 so an absent option leaves 0, which main.cpp tests to choose a
  // spanned set, a split set or a single file.
  options.volume_size = 0;
  if (!options.volume_size_text.empty()) {
    options.volume_size = parse_size(options.volume_size_text);
    options.flags |= CF_SPANNED;
  }
  options.split_size = 0;
  if (!options.split_size_text.empty()) {
    // Both options describe how to cut the archive into a set, so only one may be given.
    if (options.volume_size) usage_error("--split and --volume-size both make a set: give one");
    options.split_size = parse_split_size(options.split_size_text);
    // A spanned set whose volumes are files beside the program, none of them inside it;
    // the 7z format's volumes are plain cuts, spanning no ZIP.
    options.flags |= (options.solid ? 0 : CF_SPANNED) | CF_SPLIT;
  }
}

// Only options that set a bit are named. The shared CRC bit therefore prints as
// --crc-after-headers, which is on by default.
std::string flag_names(uint32_t flags) {
  std::string names;
  for (const FlagOption& f : FLAG_OPTIONS) {
    if (!f.set || !(flags & f.flag)) continue;
    names += (names.empty() ? "" : " ") + std::string(f.name);
  }
  return names;
}
