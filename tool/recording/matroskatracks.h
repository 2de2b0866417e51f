// The Matroska file's tracks: each stream of the capture's programme in its place, copied or
// repaired, with its language and the flags a player picks a track by; and the report's line
// for each.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>
#include <vector>

#include "container.h"
#include "recording/repairedtrack.h"

namespace tolvek::mkv {

// Which input stream became which track.
struct TrackMap {
  std::vector<int> outIndex;    // for each input stream: its track, or -1 when left out
  std::vector<int> repairedOf;  // for each input stream: the repaired track that replaces it
  std::vector<int> trackOut;    // for each repaired stream: its track
  std::vector<int> trackIn;     // for each repaired stream: the input stream it replaces, or -1
  int picture = -1;             // the input stream of the picture that starts the recording
};

// Makes oc's tracks for the programme of c in ic, the repaired streams in tracks put in place
// of their originals (one that libavformat did not find goes after the rest). Streams that
// Matroska has no place for are named in notes. Throws IoError when nothing is left.
TrackMap makeTracks(const AVFormatContext* ic, AVFormatContext* oc, const Container& c,
                    const std::vector<RepairedTrack>& tracks, std::vector<std::string>& notes);

// The report's line for each track of oc, in order.
std::vector<std::string> trackLines(const AVFormatContext* ic, const AVFormatContext* oc, const TrackMap& map,
                                    Packing packing);

}  // namespace tolvek::mkv
