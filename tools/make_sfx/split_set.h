// make-sfx --split: a self-extractor and numbered volume files beside it, each of at most
// SIZE bytes (setup.exe, setup.001, setup.002, ...), for payloads that a single program
// file cannot hold: Windows runs no program of 4 GiB or more.
#pragma once

#include <string>
#include <vector>

#include "make_sfx/bytes.h"
#include "make_sfx/options.h"
#include "make_sfx/pe_image.h"
#include "make_sfx/zip_check.h"

// The most volumes a split set has: the stub forms volume numbers of three digits, and the
// volume writer stops at as many (MOST_DISKS).
const unsigned MOST_SPLIT_VOLUMES = 999;

// The files a split set of OUTPUT could be written to beside it, its volumes 1 to 999.
std::vector<std::string> split_volume_paths(const std::string& output_path);

void make_split_set(const Bytes& stub, const PeLayout& pe, uint64_t block_at, const Bytes& text,
                    const Bytes& zip, const ZipLayout& layout, const BuildOptions& options);
