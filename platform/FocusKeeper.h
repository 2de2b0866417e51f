#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace platform {

// Gives the keyboard back to the window and control that had it before a
// modal window took it, as the desktop does not always do that by itself.
class FocusKeeper {
public:
    FocusKeeper() : window_(QApplication::activeWindow()), focus_(QApplication::focusWidget()) {}
    ~FocusKeeper()
    {
        if (window_)
            window_->activateWindow();
        if (focus_)
            focus_->setFocus();
    }
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> focus_;
};

}  // namespace platform
