#pragma once
// The few platform operations the front-end core relies on. The window layer
// provides them with real widgets; tests provide fakes.

#include <cstdint>
#include <string>
#include <vector>

namespace core {

// A file dialog as the commands see it.
class FileDialog {
public:
    virtual ~FileDialog() = default;
    // Shows the dialog modally; true only when the user confirmed a file.
    virtual bool Execute() = 0;
    // The full path of the file chosen at the last confirmed Execute.
    virtual std::string FileName() const = 0;
};

// A status text on the main window.
class StatusText {
public:
    virtual ~StatusText() = default;
    virtual std::string Caption() const = 0;
    virtual void SetCaption(const std::string& caption) = 0;
};

using WindowHandle = std::uintptr_t;

// The window that owns a launched tool.
class OwnerWindow {
public:
    virtual ~OwnerWindow() = default;
    virtual WindowHandle Handle() = 0;
};

// Shows the tool's window without activating it, so the front-end keeps the focus.
constexpr int SW_SHOWNA = 8;

// What the shell is asked to start.
struct LaunchRequest {
    WindowHandle owner = 0;
    const char* operation = nullptr;
    const char* file = nullptr;
    // The composed parameter line; a launcher that takes one command line uses it.
    const char* parameters = nullptr;
    // Null: the tool starts in the front-end's current directory.
    const char* directory = nullptr;
    int showCommand = 0;
    // The arguments the tool receives, one per path, byte for byte. The Linux
    // launcher passes these: the parameter line cannot be split back into them,
    // as a path may hold the very double quote that delimits it there.
    std::vector<std::string> arguments;
};

// Stands in for the shell's program launcher. A result above 32 means the
// program was started; 32 or below is an error code.
class Shell {
public:
    virtual ~Shell() = default;
    virtual std::intptr_t ShellExecuteA(const LaunchRequest& request) = 0;
};

}  // namespace core
