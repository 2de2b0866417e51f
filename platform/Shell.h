#pragma once
// The Linux stand-in for the shell's program launcher.

#include <optional>
#include <string>

#include "Platform.h"

namespace platform {

// The folder that holds the running executable, with links resolved.
std::string ExecutableFolder();

// Finds a program named by a bare file name: first in programFolder, then in
// each absolute folder of PATH. The current directory is never searched.
std::optional<std::string> FindProgram(const std::string& name, const std::string& programFolder,
                                       const char* searchPath);

// Error codes the launcher returns, as the shell it stands in for numbers them.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_NOASSOC = 31;
inline constexpr int LaunchSucceeded = 42;

class LinuxShell final : public core::Shell {
public:
    // programFolder is searched before PATH; the default is the executable's folder.
    explicit LinuxShell(std::string programFolder = ExecutableFolder());

    // Starts request.file with request.arguments as its arguments, fully
    // detached: in its own session, standard input from /dev/null, standard
    // output and error inherited, in request.directory or else the current
    // directory. Never runs a shell. Returns once the program has been
    // executed or has failed to be.
    std::intptr_t ShellExecuteA(const core::LaunchRequest& request) override;

private:
    std::string programFolder_;
};

}  // namespace platform
