/*
 * Judges by the last path component's extension alone, in lower case; the file itself is never
 * looked at.
 */
#include "recording/outputkind.h"

#include <cctype>

namespace tolvek {

OutputKind outputKindOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A leading dot begins a name, not an extension: ".mkv" gives Bare, while "a.b.MKV" gives
  // Matroska.
  if (dot == std::string::npos || dot == 0) return OutputKind::Bare;
  std::string ext;
  for (char c : name.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "mkv") return OutputKind::Matroska;
  if (ext == "mka") return OutputKind::MatroskaAudio;
  if (ext == "ts" || ext == "m2ts" || ext == "mts") return OutputKind::Transport;
  if (ext == "vob" || ext == "mpg" || ext == "mpeg") return OutputKind::ProgramStream;
  return OutputKind::Bare;
}

}  // namespace tolvek
