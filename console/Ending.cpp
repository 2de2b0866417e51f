#include "Ending.h"

#include <sys/wait.h>

#include <array>

namespace console {

bool IsVerdict(std::string_view line)
{
    // As the tool begins them.
    static constexpr std::array<std::string_view, 4> leads {
        "No damage found:", "Repaired:", "Damage found:", "Nothing written:"};
    for (const std::string_view lead : leads)
        if (line.substr(0, lead.size()) == lead && line.size() > lead.size())
            return true;
    // A recording's headline sums up its streams: "No damage found in the
    // recording's 2 AC-3 streams: ..." or "Repaired 1 of the recording's 2 ...".
    static constexpr std::string_view recording = "the recording's ";
    static constexpr std::string_view undamaged = "No damage found in ";
    if (line.substr(0, undamaged.size()) == undamaged)
        return line.substr(undamaged.size(), recording.size()) == recording;
    static constexpr std::string_view repaired = "Repaired ";
    if (line.substr(0, repaired.size()) != repaired)
        return false;
    const std::string_view rest = line.substr(repaired.size());
    const size_t digits = rest.find_first_not_of("0123456789");
    static constexpr std::string_view of = " of ";
    return digits != 0 && digits != std::string_view::npos && rest.substr(digits, of.size()) == of
           && rest.substr(digits + of.size(), recording.size()) == recording;
}

std::string DescribeEnd(int waitStatus, std::string_view verdict)
{
    const bool finished = WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
    std::string status;
    if (WIFSIGNALED(waitStatus))
        status = "ended by signal " + std::to_string(WTERMSIG(waitStatus));
    else if (finished)
        status = "finished";
    else
        status = "failed, exit code " + std::to_string(WEXITSTATUS(waitStatus));
    if (verdict.empty())
        return status;
    if (finished)
        return std::string(verdict);
    return std::string(verdict) + " (" + status + ")";
}

}  // namespace console
