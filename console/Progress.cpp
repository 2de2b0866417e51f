/*
 * Accepts one exact shape of line and answers nothing for whatever strays from it.
 */
#include "Progress.h"

namespace console {

std::optional<int> ProgressPercent(const std::string& line, const std::string& toolName)
{
    const std::string prefix = toolName + ": ";
    // An empty line already fails the prefix test, so back() is not reached on an empty string.
    if (line.compare(0, prefix.size(), prefix) != 0 || line.back() != '%')
        return std::nullopt;
    const size_t first = line.find_first_not_of(' ', prefix.size());
    if (first >= line.size() - 1 || line.size() - 1 - first > 3)
        return std::nullopt;
    int percent = 0;
    for (size_t at = first; at + 1 < line.size(); ++at) {
        if (line[at] < '0' || line[at] > '9')
            return std::nullopt;
        percent = percent * 10 + (line[at] - '0');
    }
    if (percent > 100)
        return std::nullopt;
    return percent;
}

}  // namespace console
