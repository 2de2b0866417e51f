// What the name of OUTPUT asks for: the repaired stream alone, or the whole recording.
#pragma once

#include <string>

namespace tolvek {

enum class OutputKind {
  Bare,           // the repaired AC-3 stream, as any name not below gets
  Matroska,       // .mkv
  MatroskaAudio,  // .mka: a capture without picture
  Transport,      // .ts, .m2ts, .mts
  ProgramStream,  // .vob, .mpg, .mpeg: refused
};

// By the name's extension, in any case.
OutputKind outputKindOf(const std::string& path);

}  // namespace tolvek
