#pragma once
// Reads the tool's progress off its carriage-return progress line.

#include <optional>
#include <string>

namespace console {

// The percentage a progress line "NAME: NN%" shows, where NAME is the tool's
// name and blanks may pad the figure; nothing for any other line.
std::optional<int> ProgressPercent(const std::string& line, const std::string& toolName);

}  // namespace console
