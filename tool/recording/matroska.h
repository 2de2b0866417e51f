// The recording written as Matroska, with Debian's libavformat: the capture's programme read
// packet by packet, its picture, subtitles and other streams copied as they are, and each
// repaired AC-3 stream put in place of its original with timestamps of our own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytesource.h"
#include "container.h"
#include "recording/repairedtrack.h"
#include "recording/scratch.h"

namespace tolvek {

struct MatroskaResult {
  std::vector<std::string> tracks;  // what each track of the file is, for the report
  std::vector<std::string> notes;   // streams that had to be left out, and why
};

// Reads the programme of c out of in and writes it to out, in order; a scratch file in
// scratchFolder holds it first only where the writer would go back past its header. Throws
// IoError. Lives in the module tolvek-matroska.so (matroskamodule.h loads it).
MatroskaResult writeMatroska(RandomAccessInput& in, const Container& c, const std::vector<RepairedTrack>& tracks,
                             const std::string& scratchFolder, FrameOutput& out);

// The module's entry point: writeMatroska, its failure's message in error instead of thrown.
using MatroskaEntry = bool (*)(RandomAccessInput* in, const Container* c, const std::vector<RepairedTrack>* tracks,
                               const std::string* scratchFolder, FrameOutput* out, MatroskaResult* result,
                               std::string* error);
inline constexpr const char* kMatroskaEntry = "tolvek_write_matroska";

}  // namespace tolvek
