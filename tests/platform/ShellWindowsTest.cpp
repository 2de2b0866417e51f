// The launcher's view of the desktop: the main window's frame, and the box
// that says a launch failed, owned by that window.

#include <QMessageBox>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <cstdlib>

#include "Selection.h"
#include "ShellWindows.h"
#include "ToolLaunch.h"

// Runs the desktop window code against a real widget that doubles as the owner window. One test
// makes a launch fail and reads the resulting message box through a hook set beforehand; the other
// compares a reported frame with the one the widget gives for itself.
class ShellWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void aMissingToolIsSaidInABoxOwnedByTheMainWindow();
    void frame_isTheMainWindowsFrame();
};

namespace {

struct Window : QWidget, core::OwnerWindow {
    core::WindowHandle Handle() override { return static_cast<core::WindowHandle>(winId()); }
};

}  // namespace

void ShellWindowsTest::aMissingToolIsSaidInABoxOwnedByTheMainWindow()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    // A folder that does not exist, so a copy of the tool installed on the machine cannot be found
    // through the search path.
    qputenv("PATH", QFile::encodeName(empty.filePath(QStringLiteral("nowhere"))));
    core::InputFile = "/in.ac3";
    core::OutputFile = "/out.ac3";
    Window window;
    window.show();

    QWidget* owner = nullptr;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Set before Process, because the box comes up during that call; the lambda copies out what
    // the checks below compare.
    platform::DesktopShellWindows::InspectNextBox([&](QMessageBox& box) {
        owner = box.parentWidget();
        text = box.text();
        icon = box.icon();
    });
    platform::DesktopShellWindows windows;
    platform::LinuxShell shell(QFile::encodeName(empty.path()).toStdString(), &windows);
    core::Process(shell, window);

    QCOMPARE(owner, &window);
    QCOMPARE(icon, QMessageBox::Warning);
    QVERIFY2(text.startsWith(QStringLiteral("tolvek.exe was not found")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("beside this program, in ") + empty.path()), qPrintable(text));
    // The failed launch leaves the chosen path as it was. Each path is quoted with a blank before
    // it.
    QCOMPARE(core::InputFile, std::string("/in.ac3"));
    QCOMPARE(core::ToolParameters, std::string(" \"/in.ac3\" \"/out.ac3\""));
}

void ShellWindowsTest::frame_isTheMainWindowsFrame()
{
    Window window;
    window.setGeometry(40, 50, 300, 200);
    window.show();
    platform::DesktopShellWindows windows;
    const std::optional<platform::ScreenRect> frame = windows.Frame(window.Handle());
    QVERIFY(frame);
    const QRect expected = window.frameGeometry();
    QCOMPARE(QRect(frame->x, frame->y, frame->width, frame->height), expected);
    // A zero handle gives no frame rather than an empty rectangle.
    QVERIFY(!windows.Frame(0));
}

QTEST_MAIN(ShellWindowsTest)
#include "ShellWindowsTest.moc"
