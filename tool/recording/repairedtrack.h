// A repaired stream as the recording's writers take it: the stream, its repair as it goes on,
// and whether a viewer hears it.
#pragma once

#include "container.h"
#include "recording/repairfeed.h"
#include "repair.h"

namespace tolvek {

// A repaired AC-3 or E-AC-3 stream, as it is being repaired.
struct RepairedTrack {
  AudioStream stream;
  // Its frames, where its first frame lies against the picture (without video, it starts at
  // its own first timestamp), and where the capture's timestamps jump without time lost,
  // which the repaired stream runs across: there the other streams' timestamps are moved to
  // run on with it. A stream in which the repair found no frame is copied as it is.
  const RepairFeed* feed = nullptr;
  bool isDefault = false;  // the one a viewer hears
};

}  // namespace tolvek
