// Lists a folder INPUT before anything of it is read, the way zip -r does: symbolic links
// are followed (a link to a folder brings in that folder's files), a link that leads back
// into a folder on its own path (a loop) is refused, a link that leads outside the input
// folder is named in a warning, and a link that leads nowhere is refused by name. What the
// build writes (the output, a spanned set's disk folders) is left out, so a self-extractor
// built into its own input never packs the one before it.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

struct FolderItem {
  std::string name;  // relative, '/'-separated; folders end in '/'
  std::string path;  // to open: below the input folder, links as found
  bool folder;
  uint64_t size;     // from the listing, for the limits before anything is read
  time_t modified;
};

// The items below `root`, sorted by name. `leave_out`: paths whose files or folders are
// not packed (what the build writes; they need not exist yet).
std::vector<FolderItem> walk_folder(const std::string& root, const std::vector<std::string>& leave_out);
