// make-sfx --split: a self-extractor and numbered volume files beside it, each of at most
// SIZE bytes (setup.exe, setup.001, setup.002, ...), for payloads that a single program
// file cannot hold: Windows runs no program of 4 GiB or more.
#pragma once

#include <string>
#include <vector>

#include "make_sfx/bytes.h"
#include "make_sfx/options.h"
#include "make_sfx/payload.h"
#include "make_sfx/pe_image.h"
#include "make_sfx/sfx_image.h"

// The most volumes a split set has: the stub forms volume numbers of three digits, and the
// volume writer stops at as many (MOST_DISKS).
const unsigned MOST_SPLIT_VOLUMES = 999;

// The files a split set of OUTPUT could be written to beside it, its volumes 1 to 999.
std::vector<std::string> split_volume_paths(const std::string& output_path);

// The volumes of the set an earlier build wrote as OUTPUT: those its self-extractor (a
// split set's, found by its configuration record) names, 1 to the answer; 0 when OUTPUT
// is not such a self-extractor. Refuses, before anything is written, when a file with a
// volume's name exists beside OUTPUT that is not one of them: it is no volume of ours,
// and overwriting or removing it could lose someone's file.
unsigned check_earlier_set(const std::string& output_path);

// Removes the earlier set's volumes past `used`; answers how many it removed.
unsigned remove_stale(const std::string& output_path, unsigned used, unsigned earlier);
// The closing lines of a split set's build.
void print_closing(const BuildOptions& options, const PeLayout& pe, size_t entries,
                   uint64_t program_size, unsigned volumes, unsigned used, unsigned removed);

// `head`: the stub with its text block; `earlier`: what check_earlier_set answered. The
// earlier set's volumes that the new set does not use are removed.
void make_split_set(Bytes head, const PeLayout& pe, uint64_t block_at, const Placement& p,
                    Payload& payload, unsigned earlier, const BuildOptions& options);
