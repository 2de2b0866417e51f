// Loads the Matroska writer's module, tolvek-matroska.so, from the folder tolvek.exe runs
// from (links resolved), and runs it.
#pragma once

#include <string>
#include <vector>

#include "bytesource.h"
#include "container.h"
#include "recording/matroska.h"
#include "recording/scratch.h"

namespace tolvek {

// As writeMatroska; throws IoError, also when the module cannot be loaded.
MatroskaResult runMatroskaWriter(RandomAccessInput& in, const Container& c,
                                 const std::vector<RepairedTrack>& tracks, const std::string& scratchFolder,
                                 FrameOutput& out);

}  // namespace tolvek
