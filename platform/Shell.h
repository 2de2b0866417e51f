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

// The program that shows a console tool's output in a window of its own, when
// it lies beside the front-end; and the descriptor on which it reports whether
// the tool runs.
inline constexpr const char* ConsoleHostFileName = "tolvek-console";
inline constexpr int ConsoleHostReportFd = 3;

// A window's frame on the screen.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// What the launcher needs of the window layer, which it has no part of itself.
class ShellWindows {
public:
    virtual ~ShellWindows() = default;
    // Where owner's frame is on the screen, so that the tool's window can keep clear of it.
    virtual std::optional<ScreenRect> Frame(core::WindowHandle owner) = 0;
    // Tells the user, in a box owned by owner, why a launch failed.
    virtual void ReportFailure(core::WindowHandle owner, const std::string& message) = 0;
};

class LinuxShell final : public core::Shell {
public:
    // programFolder is searched before PATH; the default is the executable's
    // folder. Without windows, failures go unreported and the tool's window
    // is placed where the desktop puts it.
    explicit LinuxShell(std::string programFolder = ExecutableFolder(), ShellWindows* windows = nullptr);

    // Starts request.file with request.arguments as its arguments, fully
    // detached: in its own session, standard input from /dev/null, standard
    // output and error inherited, in request.directory or else the current
    // directory. Asked for a window shown without activation, it starts the
    // console host beside the front-end, when there is one, on the tool
    // instead. Never runs a shell. Returns once the program has been executed
    // or has failed to be; a failure is reported to windows.
    std::intptr_t ShellExecuteA(const core::LaunchRequest& request) override;

private:
    std::intptr_t Fail(const core::LaunchRequest& request, int code, const std::string& message);

    std::string programFolder_;
    ShellWindows* windows_;
};

}  // namespace platform
