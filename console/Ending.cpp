/*
 * Recognises a verdict by the words it begins with, and joins one with a process's wait status
 * into a single phrase.
 */
#include "Ending.h"

#include <sys/wait.h>

#include <array>

namespace console {

bool IsVerdict(std::string_view line)
{
    // As tool/verdict.cpp begins them.
    static constexpr std::array<std::string_view, 4> leads {
        "No damage found:", "Repaired:", "Damage found:", "Nothing written:"};
    // The line must go on past the lead: "Repaired:" alone is no verdict.
    for (const std::string_view lead : leads)
        if (line.substr(0, lead.size()) == lead && line.size() > lead.size())
            return true;
    return false;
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
    // Exit code 2 after "Damage found: x" gives "Damage found: x (failed, exit code 2)".
    return std::string(verdict) + " (" + status + ")";
}

}  // namespace console
