// Packs a folder into a ZIP archive the stub can unpack, listed and checked as a whole
// before any file is read (folder_walk.h, name_check.h): every file compressed with the
// chosen method and level (entry_compress.h; raw deflate at level 9 by default) or stored
// when that does not shrink it, a directory entry for every folder
// (empty ones included), DOS times from the files, names relative with '/', sorted so the
// same tree always gives the same bytes, sizes in the local headers (no data descriptors).
// Names outside ASCII are stored as Linux has them, in UTF-8, with flag bit 11; a name that
// is not UTF-8 is refused.
// With a password every file is encrypted (folders carry no data and stay plain), with
// WinZip AES-256 (AE-2) or the traditional cipher, each with its own random salt or
// header, so only an unencrypted pack is the same bytes every time.
#pragma once

#include <string>
#include <vector>

#include "make_sfx/bytes.h"
#include "make_sfx/entry_compress.h"

enum Cipher { CIPHER_AES_256, CIPHER_ZIPCRYPTO };

// `leave_out`: files and folders not to pack even when they lie in the folder (what the
// build writes). `how`: --method and --level.
Bytes pack_folder(const std::string& folder, const std::string& password = "",
                  Cipher cipher = CIPHER_AES_256, const std::vector<std::string>& leave_out = {},
                  const Compression& how = DEFAULT_COMPRESSION);
