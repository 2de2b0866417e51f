#pragma once
// The launcher's view of the desktop: where the main window is, and a box,
// owned by it, that says why a launch failed.

#include <QMessageBox>

#include <functional>

#include "Shell.h"

namespace platform {

class DesktopShellWindows final : public ShellWindows {
public:
    std::optional<ScreenRect> Frame(core::WindowHandle owner) override;
    void ReportFailure(core::WindowHandle owner, const std::string& message) override;

    // Tests see the next box, made in full, instead of its being shown.
    static void InspectNextBox(std::function<void(QMessageBox&)> inspect);
};

}  // namespace platform
