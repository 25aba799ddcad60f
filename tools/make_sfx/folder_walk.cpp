/*
 * Lists the input folder depth-first into FolderItems before any file is read. walk_folder
 * resolves the root and records the file ids of the leave_out paths. list_folder and take_item
 * then recurse into each other over one shared Walk, with list_folder keeping its folder's id on
 * open_folders while it lists. Broken links are refused together once the whole tree is listed,
 * and the items are then sorted by full name.
 */
#include "make_sfx/folder_walk.h"

#include <stdio.h>

#include <algorithm>

#include "make_sfx/failure.h"
#include "make_sfx/system.h"

namespace {

struct Walk {
  std::string real_root;            // the input folder with every link resolved, ending in a separator
  std::vector<FileId> leave_out;
  std::vector<FileId> open_folders;  // the folders from the root down to the one listed now
  std::vector<FolderItem> items;
  std::vector<std::string> broken_links;
};

std::string reason() { return sys_error(); }

// A link whose target lies outside the input folder packs what is not in it: said, since
// it may be more than the user meant to ship.
void warn_if_outside(const Walk& walk, const std::string& path) {
  std::string target = sys_real_path(path);
  if (target.empty()) return;
  // The separator is appended to the target so that a sibling sharing the root's prefix counts as
  // outside: with real_root "/in/", the target "/inbox" becomes "/inbox/" and warns, while "/in"
  // itself becomes "/in/" and does not.
  if ((target + PATH_SEPARATOR).compare(0, walk.real_root.size(), walk.real_root) != 0)
    fprintf(stderr, "make-sfx: warning: the symbolic link %s leads outside the input folder, to %s; "
            "what it leads to is packed\n", path.c_str(), target.c_str());
}

void list_folder(Walk& walk, const std::string& path, const std::string& prefix);

void take_item(Walk& walk, const std::string& path, const std::string& name) {
  FileInfo st;
  if (!sys_lstat(path, st)) refuse("cannot read " + path + ": " + reason());
  if (st.kind == KIND_LINK) {
    if (!sys_stat(path, st)) {
      // Only a missing target marks the link broken; any other failure to follow it stops the
      // build at once.
      if (!sys_error_is_missing()) refuse("cannot follow the symbolic link " + path + ": " + reason());
      walk.broken_links.push_back(path);
      return;
    }
    warn_if_outside(walk, path);
  }
  // Compared by file id rather than path, so what the build writes is left out under whichever
  // name or link reaches it.
  if (std::find(walk.leave_out.begin(), walk.leave_out.end(), st.id) != walk.leave_out.end()) return;
  if (st.kind == KIND_FOLDER) {
    // A folder whose id is still open lies on the path from the root to here, so descending into
    // it would never end.
    if (std::find(walk.open_folders.begin(), walk.open_folders.end(), st.id) != walk.open_folders.end())
      refuse("the symbolic link " + path + " leads back into a folder on its own path (a loop); "
             "remove it or point it elsewhere");
    walk.items.push_back(FolderItem{name + "/", path, true, 0, st.modified});
    list_folder(walk, path, name + "/");
  } else if (st.kind == KIND_FILE) {
    walk.items.push_back(FolderItem{name, path, false, st.size, st.modified});
  } else {
    refuse(path + " is neither a file nor a folder (a device, socket or pipe); move it out of the "
           "input folder");
  }
}

void list_folder(Walk& walk, const std::string& path, const std::string& prefix) {
  std::vector<std::string> names;
  FileId id;
  if (!sys_list_folder(path, names, id)) refuse("cannot list the folder " + path + ": " + reason());
  walk.open_folders.push_back(id);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) take_item(walk, path_join(path, n), prefix + n);
  walk.open_folders.pop_back();
}

}  // namespace

std::vector<FolderItem> walk_folder(const std::string& root, const std::vector<std::string>& leave_out) {
  Walk walk;
  std::string real = sys_real_path(root);
  if (real.empty()) refuse("cannot read the folder " + root + ": " + reason());
  walk.real_root = real + PATH_SEPARATOR;
  for (const std::string& path : leave_out) {
    FileInfo st;
    // A path that cannot be stat'ed now records no id, so nothing is left out for it.
    if (sys_stat(path, st)) walk.leave_out.push_back(st.id);
  }
  list_folder(walk, path_trimmed(root), "");
  if (!walk.broken_links.empty()) {
    std::vector<std::string> lines;
    for (const std::string& link : walk.broken_links) lines.push_back(link);
    refuse_list(count_text(lines.size(), "broken symbolic link", "broken symbolic links") +
                    " in the input folder (leading nowhere, or round in a loop of links):",
                lines, "Remove them, or point them at a file or folder, and build again.");
  }
  // Each listing is sorted, but full names need their own sort: the walk yields "a/", "a/x",
  // "a-b", yet '-' sorts before '/', so "a-b" moves first.
  std::sort(walk.items.begin(), walk.items.end(),
            [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
  return walk.items;
}
