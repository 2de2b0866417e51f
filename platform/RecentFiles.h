#pragma once
// The desktop's list of recently used files (the freedesktop recently-used.xbel).

#include <string>

namespace platform {

// $XDG_DATA_HOME/recently-used.xbel, or ~/.local/share/recently-used.xbel.
std::string RecentFilesPath();

// Adds path (bytes as the file system names them) to the list, registered for
// this application. Returns false when the list could not be read or written;
// a list that cannot be read is left as it is.
bool AddToRecentFiles(const std::string& path);

}  // namespace platform
