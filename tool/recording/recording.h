// The recording written back: when OUTPUT is named as a container, every AC-3 and E-AC-3
// stream of the capture's programme is repaired, each into a scratch file, and the capture is
// written again around them: as Matroska (matroska.h) or as the transport stream itself
// (transportrewrite.h). The report gives each stream its verdict, under one line that sums
// them up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bytesource.h"
#include "recording/outputkind.h"
#include "repair.h"

namespace tolvek {

struct RecordingRequest {
  std::string output;  // the path, as given
  OutputKind kind = OutputKind::Matroska;
  std::string inputName;       // quoted, for messages
  bool inputIsStream = false;  // a pipe or FIFO, read once
  Conceal conceal = Conceal::Silence;
  bool keepAudioSpan = false;
  bool all = false;
  bool quiet = false;
};

// Writes the recording to OUTPUT, complete or not at all, and prints the report. Throws
// IoError, having written nothing, for an input that is not a capture or an OUTPUT name it
// cannot be written as.
void writeRecording(RandomAccessInput& in, const RecordingRequest& request,
                    const std::function<void(std::uint64_t)>& progress, const std::function<void()>& beforeLine);

}  // namespace tolvek
