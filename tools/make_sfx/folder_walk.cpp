#include "make_sfx/folder_walk.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "make_sfx/failure.h"

namespace {

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

FileId id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

struct Walk {
  std::string real_root;            // the input folder with every link resolved, ending in '/'
  std::vector<FileId> leave_out;
  std::vector<FileId> open_folders;  // the folders from the root down to the one listed now
  std::vector<FolderItem> items;
  std::vector<std::string> broken_links;
};

std::string reason() { return strerror(errno); }

// A link whose target lies outside the input folder packs what is not in it: said, since
// it may be more than the user meant to ship.
void warn_if_outside(const Walk& walk, const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return;
  std::string target = real;
  free(real);
  if ((target + "/").compare(0, walk.real_root.size(), walk.real_root) != 0)
    fprintf(stderr, "make-sfx: warning: the symbolic link %s leads outside the input folder, to %s; "
            "what it leads to is packed\n", path.c_str(), target.c_str());
}

void list_folder(Walk& walk, const std::string& path, const std::string& prefix);

void take_item(Walk& walk, const std::string& path, const std::string& name) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) refuse("cannot read " + path + ": " + reason());
  if (S_ISLNK(st.st_mode)) {
    if (stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ELOOP) refuse("cannot follow the symbolic link " + path + ": " + reason());
      walk.broken_links.push_back(path);
      return;
    }
    warn_if_outside(walk, path);
  }
  if (std::find(walk.leave_out.begin(), walk.leave_out.end(), id_of(st)) != walk.leave_out.end()) return;
  if (S_ISDIR(st.st_mode)) {
    if (std::find(walk.open_folders.begin(), walk.open_folders.end(), id_of(st)) != walk.open_folders.end())
      refuse("the symbolic link " + path + " leads back into a folder on its own path (a loop); "
             "remove it or point it elsewhere");
    walk.items.push_back(FolderItem{name + "/", path, true, 0, st.st_mtime});
    list_folder(walk, path, name + "/");
  } else if (S_ISREG(st.st_mode)) {
    walk.items.push_back(FolderItem{name, path, false, uint64_t(st.st_size), st.st_mtime});
  } else {
    refuse(path + " is neither a file nor a folder (a device, socket or pipe); move it out of the "
           "input folder");
  }
}

void list_folder(Walk& walk, const std::string& path, const std::string& prefix) {
  DIR* dir = opendir(path.c_str());
  if (!dir) refuse("cannot list the folder " + path + ": " + reason());
  struct stat st;
  if (fstat(dirfd(dir), &st) != 0) refuse("cannot read " + path + ": " + reason());
  walk.open_folders.push_back(id_of(st));
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* d = readdir(dir)) {
    if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
    errno = 0;
  }
  int error = errno;
  closedir(dir);
  if (error) refuse("cannot list the folder " + path + ": " + strerror(error));
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) take_item(walk, path + "/" + n, prefix + n);
  walk.open_folders.pop_back();
}

}  // namespace

std::vector<FolderItem> walk_folder(const std::string& root, const std::vector<std::string>& leave_out) {
  Walk walk;
  char* real = realpath(root.c_str(), nullptr);
  if (!real) refuse("cannot read the folder " + root + ": " + reason());
  walk.real_root = std::string(real) + "/";
  free(real);
  for (const std::string& path : leave_out) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) walk.leave_out.push_back(id_of(st));
  }
  std::string top = root;
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  list_folder(walk, top, "");
  if (!walk.broken_links.empty()) {
    std::vector<std::string> lines;
    for (const std::string& link : walk.broken_links) lines.push_back(link);
    refuse_list(count_text(lines.size(), "broken symbolic link", "broken symbolic links") +
                    " in the input folder (leading nowhere, or round in a loop of links):",
                lines, "Remove them, or point them at a file or folder, and build again.");
  }
  std::sort(walk.items.begin(), walk.items.end(),
            [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
  return walk.items;
}
