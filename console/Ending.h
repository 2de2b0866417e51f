#pragma once
// How a run ended, in the words its window shows: the tool's verdict, and the
// exit status whenever the tool did not finish well.

#include <string>
#include <string_view>

namespace console {

// Whether line is a verdict as tolvek.exe begins its report with: its first
// words say what came out. Any other program's first line is not.
bool IsVerdict(std::string_view line);

// "finished", "failed, exit code N" or "ended by signal N"; after a verdict,
// the verdict alone for a tool that finished well, else the verdict with the
// rest in brackets beside it.
std::string DescribeEnd(int waitStatus, std::string_view verdict = {});

}  // namespace console
