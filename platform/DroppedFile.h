#pragma once
// What a drop on the main window carries, and what it may choose there.

#include <optional>
#include <string>

class QMimeData;

namespace platform {

// The one local file data names, as the file system names it; nothing when
// data names anything else: no file, several, a file of another host or
// scheme, or only text.
std::optional<std::string> DroppedFile(const QMimeData& data);

enum class DropChoice { Nothing, Input, Output };

// The input takes a regular file, the output any name but a folder's; the
// dialog's rules for a confirmed name then apply.
DropChoice ChooseDrop(const std::optional<std::string>& file, bool ontoOutputRow);

}  // namespace platform
