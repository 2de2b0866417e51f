#pragma once
// Drives a modal window from inside its own event loop: the test schedules
// what the user does, then calls the function that shows the window.

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace testing_support {

// Runs action on the modal window of type T as soon as it is up, unless
// context is gone first. The action must close the window; one left open, by
// a failed check or otherwise, is closed so that the call that showed it
// returns and the test can report.
template <typename T>
void WhenModal(const QObject* context, std::function<void(T&)> action)
{
    QTimer::singleShot(10, context, [context, action] {
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible()) {
            WhenModal<T>(context, action);
            return;
        }
        // The user works in the window once it has the keyboard.
        if (!QTest::qWaitForWindowActive(window))
            QTest::qFail("the window did not become active", __FILE__, __LINE__);
        else
            action(*window);
        if (window->isVisible()) {
            if (!QTest::currentTestFailed())
                QTest::qFail("the window was left open", __FILE__, __LINE__);
            window->close();
        }
    });
}

}  // namespace testing_support
