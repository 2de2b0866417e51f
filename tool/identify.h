// Names what a file holds when it holds no AC-3, where that is easy to tell from its header.
#pragma once

#include <string>

#include "probe.h"

namespace tolvek {

// What describeContent calls a file of no bytes.
inline constexpr const char* kEmptyFile = "an empty file";
// And what a pipe that brought no bytes is called instead.
inline constexpr const char* kEmptyStream = "nothing came through the pipe";

// E.g. "a WAV file of plain PCM audio" or "an Ogg file"; empty when nothing is recognised.
std::string describeContent(RandomAccessInput& in);

}  // namespace tolvek
