#include "make_sfx/folder_zip.h"

#include <stdio.h>
#include <stdlib.h>

#include "make_sfx/failure.h"
#include "make_sfx/file_io.h"
#include "make_sfx/name_check.h"
#include "make_sfx/out_file.h"
#include "make_sfx/system.h"
#include "make_sfx/utf8.h"

namespace {

const int TEST_LEVEL = 9;
const unsigned TEST_JOBS = 2;

// Every name and size is checked from the listing before the first file is read.
void check_listing(const std::vector<FolderItem>& items) {
  std::vector<std::string> names;
  for (const FolderItem& item : items) {
    // Linux names are UTF-8 by convention. The flag says so; without it the stub would
    // read the bytes in the ANSI code page.
    if (!is_utf8(item.name))
      refuse("the file name \"" + escaped_name(item.path) +
             "\" is not valid UTF-8 (\\xNN: a byte outside it); rename it");
    names.push_back(item.name);
  }
  check_names(names, NAMES_FROM_FOLDER);
}

}  // namespace

FolderPlan plan_folder(const std::string& folder, const std::vector<std::string>& leave_out) {
  FolderPlan plan{walk_folder(folder, leave_out), 0};
  check_listing(plan.items);
  for (const FolderItem& item : plan.items)
    if (!item.folder) plan.total_bytes += item.size;
  return plan;
}

Bytes pack_folder(const std::string& folder, const std::string& password, Cipher cipher,
                  const std::vector<std::string>& leave_out, bool lzma) {
  FolderPlan plan = plan_folder(folder, leave_out);
  const char* tmp = getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pack.zip";
  OutFile file = out_create(path);
  ArchiveOut out;
  archive_open(out, VolumePlan{NO_LIMIT, NO_LIMIT, 0, false, false}, &file, nullptr);
  PackSettings settings{password, cipher, lzma, TEST_LEVEL, TEST_JOBS, path, false, 0, nullptr};
  pack_folder_into(out, plan, settings);
  sys_close(out.volumes[0].fd);
  Bytes zip = read_input_file(out.volumes[0].temp, "archive");
  sys_remove_file(out.volumes[0].temp.c_str());
  return zip;
}
