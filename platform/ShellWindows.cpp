/*
 * Connects the launcher to the widgets: an owner handle is resolved to its top-level window, which
 * supplies the frame or parents a modal warning, and an inspector set beforehand receives the next
 * box in place of the user.
 */
#include "ShellWindows.h"

#include <QApplication>
#include <QWidget>

#include "FocusKeeper.h"

namespace platform {
namespace {

std::function<void(QMessageBox&)> nextBoxInspector;

QWidget* WindowOf(core::WindowHandle owner)
{
    QWidget* widget = QWidget::find(static_cast<WId>(owner));
    return widget != nullptr ? widget->window() : nullptr;
}

}  // namespace

std::optional<ScreenRect> DesktopShellWindows::Frame(core::WindowHandle owner)
{
    const QWidget* window = WindowOf(owner);
    if (window == nullptr)
        return std::nullopt;
    const QRect frame = window->frameGeometry();
    return ScreenRect {frame.x(), frame.y(), frame.width(), frame.height()};
}

void DesktopShellWindows::ReportFailure(core::WindowHandle owner, const std::string& message)
{
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), QString::fromStdString(message),
                    QMessageBox::Ok, WindowOf(owner));
    box.setObjectName(QStringLiteral("LaunchFailure"));
    if (nextBoxInspector) {
        // Taken out before the call, so it serves one box and may itself set the next inspector.
        const auto inspect = std::move(nextBoxInspector);
        nextBoxInspector = nullptr;
        inspect(box);
        return;
    }
    // Built before exec, while the focus is still where it must return.
    const FocusKeeper keeper;
    box.exec();
}

void DesktopShellWindows::InspectNextBox(std::function<void(QMessageBox&)> inspect)
{
    nextBoxInspector = std::move(inspect);
}

}  // namespace platform
