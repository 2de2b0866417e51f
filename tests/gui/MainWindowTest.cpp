// The main window on the offscreen platform: its texts, keyboard, frame and
// scrolling, a file named on the command line or dropped on it, and how the
// application reports exceptions.

#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Application.h"
#include "Selection.h"
#include "Unit1.h"

namespace {

// What a modal window showed before it was closed.
struct ModalReport {
    QString title;
    // The parent widget as the box had it while open; tests compare it with the form to check that
    // the box belongs to the main window.
    QWidget* owner = nullptr;
    QString text;
    // Stays NoIcon for a modal window that is not a message box, just as text and buttons stay
    // empty.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Closes every modal window as soon as it is up, keeping what it showed, so no
// test blocks on a dialog or a message box; a message box offering answer is
// answered so.
class ModalCloser : public QObject {
public:
    // With the default NoButton no button matches, so a message box is rejected like any other
    // dialog.
    explicit ModalCloser(QMessageBox::StandardButton answer = QMessageBox::NoButton) : answer_(answer)
    {
        // The timer also fires inside the nested event loop of a modal window, which is how a
        // window that blocks the test's own code still gets closed. The closer must therefore
        // exist before the call that may show one.
        connect(&timer_, &QTimer::timeout, this, [this] { CloseActiveModal(); });
        timer_.start(10);
    }

    // The reference is to the live list, which grows as more windows are closed.
    const QList<ModalReport>& Reports() const { return reports_; }
    QStringList Titles() const
    {
        QStringList titles;
        for (const ModalReport& report : reports_)
            titles << report.title;
        return titles;
    }
    QStringList Texts() const
    {
        QStringList texts;
        for (const ModalReport& report : reports_)
            texts << report.text;
        return texts;
    }

private:
    // Handles one window per tick, the innermost one if several are nested. A window still up at
    // the next tick would be recorded again, so the number of reports also shows that closing
    // worked.
    void CloseActiveModal()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // The title and owner are read for whatever kind of window is up; the last three values
        // are placeholders that a message box overwrites below.
        ModalReport report {modal->windowTitle(), modal->parentWidget(), {}, QMessageBox::NoIcon, {}};
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box) {
            report.text = box->text();
            report.icon = box->icon();
            report.buttons = box->standardButtons();
        }
        // Recorded before the window is closed, because the click or reject below ends the
        // window's loop and the widget may not outlive it.
        reports_ << report;
        // A box without the wanted button yields null here and falls through to reject(), since
        // QMessageBox is itself a QDialog. An answer of No is thus harmless for a box that merely
        // reports an error.
        if (box && box->button(answer_))
            box->button(answer_)->click();
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QMessageBox::StandardButton answer_;
    QTimer timer_;
    QList<ModalReport> reports_;
};

// Makes an empty file named by bytes.
bool MakeFile(const std::string& path)
{
    // Opened by raw bytes, so a name that is not UTF-8 reaches the file system unchanged. There is
    // no O_EXCL or O_TRUNC: a file already there keeps its contents and counts as made.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    // The test of fd comes first, so close() is not called on the -1 of a failed open.
    return fd >= 0 && ::close(fd) == 0;
}

// Sends each key combination of a sequence to whatever has the keyboard: an
// open menu, or else the window.
void Press(QWidget* window, const QKeySequence& keys)
{
    // "Alt+F, O" has a count of 2: Alt+F goes to the window and opens the menu, then O goes to
    // that menu. "Alt+S" has a count of 1 and goes to the window without any wait.
    for (int index = 0; index < keys.count(); ++index) {
        // Looked up anew for each combination, since the one before may have opened a menu.
        QWidget* target = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : window;
        QTest::keyClick(target, keys[index].key(), keys[index].keyboardModifiers());
        // A further key needs the menu to be open, or it would go to the window instead. On
        // failure the macro returns from this helper alone: the test is marked failed, but the
        // caller runs on.
        if (index + 1 < keys.count())
            QTRY_VERIFY(QApplication::activePopupWidget());
    }
}

}  // namespace

// Qt Test calls init before and cleanup after each data row, so every row starts with a new form
// and an empty folder. A slot ending in _data supplies the rows for the slot of the same name
// without that ending.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void start_showsInitialTexts_data();
    void start_showsInitialTexts();
    void font_isTheStoredOneWithTheDesktopSansSerifStandingIn();
    void dialogs_takeTheirSettingsFromTheFormDescription();
    void window_canBeMinimisedButNotMaximised_andKeepsTheFocus();
    void accelerator_runsItsCommand_data();
    void accelerator_runsItsCommand();
    void longPath_growsItsTextOverThePicture_andScrolls();
    void smallerWindow_showsBothScrollBars();
    void caption_keepsThePathsBytes();
    void namedFile_isChosenAsInputOrRefused_data();
    void namedFile_isChosenAsInputOrRefused();
    void droppedFile_choosesInputOrOutputOrNothing_data();
    void droppedFile_choosesInputOrOutputOrNothing();
    void applicationIcon_isTheIconResource();
    void exceptionReportText_data();
    void exceptionReportText();
    void exceptionInHandler_isReportedAndTheLoopGoesOn_data();
    void exceptionInHandler_isReportedAndTheLoopGoesOn();

private:
    // Tests that send keys, look at scroll bars or check the focus call this first, as a hidden or
    // inactive window would not behave like the user's.
    void ShowActive();
    // Joins bytes, not QStrings, so that a name such as "caf\xe9.ac3" keeps its byte. A trailing
    // "/" in name is kept too.
    std::string Path(const std::string& name) const
    {
        return QFile::encodeName(work_->path()).toStdString() + '/' + name;
    }

    // Rebuilt by init and released by cleanup; null between rows.
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<QTemporaryDir> work_;
    // The current folder before the test, which choosing an input file changes.
    QString startDirectory_;
};

void MainWindowTest::init()
{
    // Sends the writable locations of QStandardPaths to test folders, away from the user's own
    // files.
    QStandardPaths::setTestModeEnabled(true);
    // These are globals that outlive the form, so a choice made in one row would leak into the
    // next without this.
    core::InputFile.clear();
    core::OutputFile.clear();
    core::ToolParameters.clear();
    form_ = std::make_unique<TForm1>(nullptr);
    work_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid());
    // Must be taken before the test body runs, as that may move the process into the temporary
    // folder.
    startDirectory_ = QDir::currentPath();
}

void MainWindowTest::cleanup()
{
    // The form goes first, while the folder its file names point into still exists.
    form_.reset();
    // Leaves the temporary folder before it is deleted. Otherwise the process would sit in a
    // folder that is gone, and the next init would have no valid current path to record.
    QDir::setCurrent(startDirectory_);
    // By bytes: QTemporaryDir cannot remove a name that is not UTF-8.
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed removal does not fail the test.
    std::filesystem::remove_all(QFile::encodeName(work_->path()).toStdString(), ignored);
    work_.reset();
}

void MainWindowTest::ShowActive()
{
    form_->show();
    // Asks for activation explicitly instead of relying on the platform to give it to a newly
    // shown window.
    QApplication::setActiveWindow(form_.get());
    // Activation arrives through the event loop, hence the wait. A failure returns from this
    // helper, not from the test that called it.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void MainWindowTest::start_showsInitialTexts_data()
{
    // The object name, by which the test finds the control among the form's children.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("input") << "StaticText1"
                           << "No file selected";
    QTest::newRow("output") << "StaticText2"
                            << "No file selected";
    QTest::newRow("overall") << "StaticText3"
                             << "Nothing to do";
}

void MainWindowTest::start_showsInitialTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    auto* text = form_->findChild<platform::TStaticText*>(name);
    QVERIFY(text);
    QCOMPARE(QString::fromStdString(text->Caption()), caption);
    // The control sizes itself to its caption: the advance of the text in its own font plus 4
    // pixels. A text with an advance of 90 makes it 94 wide.
    QCOMPARE(text->width(), text->fontMetrics().horizontalAdvance(caption) + 4);
}

void MainWindowTest::font_isTheStoredOneWithTheDesktopSansSerifStandingIn()
{
    // Run twice, before and after the first showing. A failed QCOMPARE leaves the lambda, not the
    // test, though the failure is still recorded.
    const auto check = [this] {
        const QFont font = form_->font();
        // families() gives the family asked for, not the one found, so this holds on a machine
        // without that font. The style hint checked below is what steers Qt to a sans serif
        // substitute.
        QCOMPARE(font.families(), QStringList {"MS Sans Serif"});
        QCOMPARE(font.pointSize(), 8);
        QCOMPARE(font.styleHint(), QFont::SansSerif);
        QCOMPARE(form_->StaticText1->font(), font);
        QCOMPARE(form_->SpeedButton1->font(), font);
    };
    check();
    // Wrapped in the scroll box at the first showing, the controls keep it.
    ShowActive();
    // The first showing puts the controls under a new parent. Qt widgets inherit fonts from their
    // parent, so the move could change the font, which is why the check is repeated.
    QCOMPARE(form_->centralWidget(), form_->ScrollBox());
    QCOMPARE(form_->StaticText1->parentWidget(), form_->ScrollBox()->widget());
    check();
}

void MainWindowTest::dialogs_takeTheirSettingsFromTheFormDescription()
{
    using Dialog = platform::TOpenDialog;
    QCOMPARE(form_->OpenDialog1->Title(), "Select an ac3 file for processing (*.ac3 / *.wav)");
    QCOMPARE(form_->OpenDialog1->Filter(), "*.ac3|*.ac3|*.wav|*.wav|*.*|*.*");
    QCOMPARE(form_->OpenDialog1->DefaultExt(), "*.ac3");
    QCOMPARE(form_->OpenDialog1->FilterIndex(), 1);
    // The whole set is compared, so an extra option fails as surely as a lost one.
    QCOMPARE(form_->OpenDialog1->Options(), Dialog::ofReadOnly | Dialog::ofPathMustExist | Dialog::ofFileMustExist
                                                | Dialog::ofShareAware | Dialog::ofEnableSizing
                                                | Dialog::ofDontAddToRecent | Dialog::ofForceShowHidden);
    QCOMPARE(form_->SaveDialog1->Title(), "Select file name to save as (.fixed.ac3 extension will be added)");
    QCOMPARE(form_->SaveDialog1->Filter(), "*.ac3|*.fixed.ac3");
    QCOMPARE(form_->SaveDialog1->DefaultExt(), "*.fixed.ac3");
    QCOMPARE(form_->SaveDialog1->FilterIndex(), 1);
    // Unlike the open dialog, this one has ofOverwritePrompt and lacks ofDontAddToRecent, so a
    // saved name may enter the recently-used list.
    QCOMPARE(form_->SaveDialog1->Options(), Dialog::ofReadOnly | Dialog::ofOverwritePrompt | Dialog::ofPathMustExist
                                                | Dialog::ofFileMustExist | Dialog::ofShareAware
                                                | Dialog::ofEnableSizing | Dialog::ofForceShowHidden);
}

void MainWindowTest::window_canBeMinimisedButNotMaximised_andKeepsTheFocus()
{
    const Qt::WindowFlags flags = form_->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    // With this hint the window would have a fixed size; smallerWindow_showsBothScrollBars depends
    // on resizing it.
    QVERIFY(!(flags & Qt::MSWindowsFixedSizeDialogHint));

    ShowActive();
    // No control takes the focus when the window becomes active, so plain letters such as "o" are
    // left to the window as commands.
    QCOMPARE(QApplication::focusWidget(), nullptr);
}

void MainWindowTest::accelerator_runsItsCommand_data()
{
    // Each command shows its own dialog first: its title says which command ran.
    QTest::addColumn<QKeySequence>("keys");
    // The object name of the dialog expected, not its title; the test looks the title up.
    QTest::addColumn<QString>("dialog");
    QTest::newRow("o") << QKeySequence(Qt::Key_O) << "OpenDialog1";
    QTest::newRow("Shift+O") << QKeySequence(Qt::ShiftModifier | Qt::Key_O) << "OpenDialog1";
    QTest::newRow("Alt+O") << QKeySequence(Qt::AltModifier | Qt::Key_O) << "OpenDialog1";
    QTest::newRow("s") << QKeySequence(Qt::Key_S) << "SaveDialog1";
    QTest::newRow("Alt+S") << QKeySequence(Qt::AltModifier | Qt::Key_S) << "SaveDialog1";
    QTest::newRow("Alt+Shift+S") << QKeySequence(Qt::AltModifier | Qt::ShiftModifier | Qt::Key_S) << "SaveDialog1";
    // Two combinations in one sequence: the first opens the menu, the second picks the entry in
    // it.
    QTest::newRow("File > Open") << QKeySequence(QStringLiteral("Alt+F, O")) << "OpenDialog1";
    QTest::newRow("File > Save") << QKeySequence(QStringLiteral("Alt+F, S")) << "SaveDialog1";
}

void MainWindowTest::accelerator_runsItsCommand()
{
    QFETCH(QKeySequence, keys);
    QFETCH(QString, dialog);
    ShowActive();
    // A marker text: if the command or the cancelled dialog touched this status, the last check
    // would see it.
    form_->StaticText3->SetCaption("before");
    // Created before the keys are sent, because the dialog may block inside Press until something
    // closes it.
    ModalCloser closer;

    Press(form_.get(), keys);

    // The lookup by TOpenDialog has to find SaveDialog1 as well, so the save dialog's class must
    // remain that type or one derived from it.
    const auto* expected = form_->findChild<platform::TOpenDialog*>(dialog);
    // Waits for the closer's timer to record the dialog. The list must hold just this title, so a
    // different dialog opened first fails the test.
    QTRY_COMPARE(closer.Titles(), QStringList {expected->Title()});
    // A cancelled dialog resets its own status text only.
    QCOMPARE(form_->StaticText3->Caption(), "before");
}

void MainWindowTest::longPath_growsItsTextOverThePicture_andScrolls()
{
    ShowActive();
    QScrollArea* box = form_->ScrollBox();
    QVERIFY(box);
    QVERIFY(!box->horizontalScrollBar()->isVisible());
    // Taken before the caption changes, to show later that the longer text moved neither the
    // picture nor the button beside it.
    const QRect picture = form_->Image1->geometry();
    const QPoint buttonToText = form_->StaticText1->pos() - form_->SpeedButton1->pos();

    // 319 characters, wide enough to overflow the window. The "&" is there because Qt labels can
    // treat it as a shortcut mark, and a path has to show it as it is.
    const std::string path = "/home/user/R&D/" + std::string(300, 'x') + ".ac3";
    form_->StaticText1->SetCaption(path);

    const QString shown = QString::fromStdString(path);
    QCOMPARE(form_->StaticText1->text(), shown);
    QCOMPARE(form_->StaticText1->width(), form_->StaticText1->fontMetrics().horizontalAdvance(shown) + 4);
    // The text keeps its left edge and grows to the right.
    QCOMPARE(form_->StaticText1->pos(), QPoint(104, 12));
    QCOMPARE(form_->Image1->geometry(), picture);
    // The scroll range is updated through the event loop, so the bar may appear a little later
    // than the caption.
    QTRY_VERIFY(box->horizontalScrollBar()->isVisible());
    // QRect::right() is left + width - 1, so the 1 restores the true edge. With a text 2000 wide
    // at x = 104, right() is 2103 and the content 2104 wide; a viewport of 600 then leaves a
    // maximum of 1504.
    QCOMPARE(box->horizontalScrollBar()->maximum(),
             form_->StaticText1->geometry().right() + 1 - box->viewport()->width());

    // Scrolled to the end, the path's end is in view and the controls moved together.
    box->horizontalScrollBar()->setValue(box->horizontalScrollBar()->maximum());
    // The point just past the text's right edge, in viewport coordinates. With the numbers above
    // it lies at 104 + 2000 - 1504 = 600, the viewport's width.
    const QPoint textEnd = form_->StaticText1->mapTo(box->viewport(), QPoint(form_->StaticText1->width(), 0));
    QCOMPARE(textEnd.x(), box->viewport()->width());
    QCOMPARE(form_->StaticText1->pos() - form_->SpeedButton1->pos(), buttonToText);

    // Back to a short text: the content must shrink again, not keep the widest size it had.
    form_->StaticText1->SetCaption(core::NoFileSelected);
    QTRY_VERIFY(!box->horizontalScrollBar()->isVisible());
}

void MainWindowTest::smallerWindow_showsBothScrollBars()
{
    ShowActive();
    QScrollArea* box = form_->ScrollBox();
    // Smaller than the picture both ways, so that neither direction fits.
    form_->resize(150, 80);
    QTRY_VERIFY(box->horizontalScrollBar()->isVisible());
    QTRY_VERIFY(box->verticalScrollBar()->isVisible());
    const QRect picture = form_->Image1->geometry();
    // With the short initial texts the picture is what reaches furthest right and down, so it sets
    // both ranges. The viewport is measured, not the window, since each bar takes room from the
    // other direction.
    QCOMPARE(box->horizontalScrollBar()->maximum(), picture.right() + 1 - box->viewport()->width());
    QCOMPARE(box->verticalScrollBar()->maximum(), picture.bottom() + 1 - box->viewport()->height());
}

void MainWindowTest::caption_keepsThePathsBytes()
{
    // Not UTF-8: a Latin-1 name as an older file system may hold it.
    const std::string path = "/tmp/caf\xe9 \"x\"\n&y.ac3";
    form_->StaticText2->SetCaption(path);
    QCOMPARE(form_->StaticText2->Caption(), path);
}

void MainWindowTest::namedFile_isChosenAsInputOrRefused_data()
{
    // Names below the test's folder, made as files unless they name a folder
    // (ending in "/") or are left missing (ending in "?", which is dropped);
    // or an absolute name, taken as it is.
    QTest::addColumn<std::vector<std::string>>("names");
    // Part of the message expected in the box; empty means that the file must be accepted without
    // a box.
    QTest::addColumn<QString>("refusal");
    using Names = std::vector<std::string>;
    QTest::newRow("file") << Names {"capture.ac3"} << QString();
    QTest::newRow("odd bytes") << Names {"caf\xe9 \"x\"\nline\\ $(y).wav"} << QString();
    QTest::newRow("missing") << Names {"missing.ac3?"} << "File not found.";
    // The folder is not made either, and the message must name that cause instead of the missing
    // file.
    QTest::newRow("missing folder") << Names {"nowhere/x.ac3?"} << "Path does not exist.";
    QTest::newRow("folder") << Names {"folder/"} << "This is not a regular file.";
    // Exists and can be opened but is a device, so a mere test for existence would wrongly accept
    // it.
    QTest::newRow("device") << Names {"/dev/null"} << "This is not a regular file.";
    // Both files are made, so their number is the sole reason for the refusal.
    QTest::newRow("several") << Names {"a.ac3", "b.ac3"} << "Only one file can be opened; 2 were named.";
}

void MainWindowTest::namedFile_isChosenAsInputOrRefused()
{
    QFETCH(std::vector<std::string>, names);
    QFETCH(QString, refusal);
    std::vector<std::string> files;
    // A copy, since the "?" is cut off below. Names must not be empty, as front() and back() need
    // a character.
    for (std::string name : names) {
        if (name.front() == '/') {
            files.push_back(name);
            continue;
        }
        if (name.back() == '/')
            QVERIFY(QDir().mkpath(QFile::decodeName(QByteArray::fromStdString(Path(name)))));
        else if (name.back() == '?')
            name.pop_back();
        else
            QVERIFY(MakeFile(Path(name)));
        // "missing.ac3?" arrives here as "missing.ac3", with nothing made on disk.
        files.push_back(Path(name));
    }
    ShowActive();
    ModalCloser closer;

    // Returns after a box, if any, has been closed, so the results below are compared at once
    // without waiting.
    form_->OpenNamedFiles(files);

    if (refusal.isEmpty()) {
        QCOMPARE(closer.Reports().size(), 0);
        // Compared as bytes, which the row with \xe9 needs.
        QCOMPARE(core::InputFile, files.front());
        QCOMPARE(form_->StaticText1->Caption(), files.front());
        QCOMPARE(form_->StaticText3->Caption(), "In ok,");
        // As after a confirmed Open: offered next time, its folder made current.
        QCOMPARE(form_->OpenDialog1->FileName(), files.front());
        QCOMPARE(QDir::currentPath(), work_->path());
        return;
    }
    QCOMPARE(closer.Reports().size(), 1);
    const ModalReport& report = closer.Reports().first();
    // The message may hold more than the expected part, such as the file's name, so it is
    // searched, not compared.
    QVERIFY2(report.text.contains(refusal), qPrintable(report.text));
    QCOMPARE(report.title, "tolvek GUI");
    QCOMPARE(report.owner, form_.get());
    // A refusal leaves the state as init made it: no input, the first texts and no name to offer
    // in the dialog.
    QCOMPARE(core::InputFile, std::string());
    QCOMPARE(form_->StaticText1->Caption(), core::NoFileSelected);
    QCOMPARE(form_->StaticText3->Caption(), core::NothingToDo);
    QCOMPARE(form_->OpenDialog1->FileName(), std::string());
}

void MainWindowTest::droppedFile_choosesInputOrOutputOrNothing_data()
{
    // What is dropped: "text/uri-list" lines with WORK standing for the test's
    // folder, or else plain text; where: onto the "window" (the picture), the
    // "output text" or the "save button"; the files and folders (ending in
    // "/") made there first; the answer to a box; what becomes the input or
    // the output, there; and what a box said, if one was shown.
    QTest::addColumn<QByteArray>("uris");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QByteArrayList>("made");
    // The value of a QMessageBox::StandardButton; the test casts it back for the closer.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("box");
    // Held as int because Qt Test checks the type of each value against its column, and the
    // enumeration's own type would not match.
    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    const QByteArrayList none;
    const QByteArray nothing;
    QTest::newRow("file onto the window")
        << QByteArray("file://WORK/in.ac3\r\n") << QString() << "window" << QByteArrayList {"in.ac3"} << no
        << QByteArray("in.ac3") << nothing << QString();
    QTest::newRow("capture onto the window")
        << QByteArray("file://WORK/news.m2ts\r\n") << QString() << "window" << QByteArrayList {"news.m2ts"} << no
        << QByteArray("news.m2ts") << nothing << QString();
    // A file manager percent-encodes each byte of a name that is not UTF-8.
    QTest::newRow("name not UTF-8 onto the window")
        << QByteArray("file://WORK/caf%E9%20%22x%22%0A.ac3\r\n") << QString() << "window"
        << QByteArrayList {"caf\xe9 \"x\"\n.ac3"} << no << QByteArray("caf\xe9 \"x\"\n.ac3") << nothing << QString();
    QTest::newRow("host named localhost")
        << QByteArray("file://localhostWORK/in.ac3\r\n") << QString() << "window" << QByteArrayList {"in.ac3"} << no
        << QByteArray("in.ac3") << nothing << QString();
    // The output gets the extension ".fixed.ac3". The dropped file exists, but "capture.fixed.ac3"
    // does not, so there is no question about replacing it.
    QTest::newRow("name without extension onto the output text")
        << QByteArray("file://WORK/capture\r\n") << QString() << "output text" << QByteArrayList {"capture"} << no
        << nothing << QByteArray("capture.fixed.ac3") << QString();
    // A name that has an extension is kept whole, so the output would be the dropped file itself
    // and the box must ask first.
    QTest::newRow("recording onto the output text, replaced")
        << QByteArray("file://WORK/film.mkv\r\n") << QString() << "output text" << QByteArrayList {"film.mkv"} << yes
        << nothing << QByteArray("film.mkv") << "already exists";
    QTest::newRow("existing file onto the Save button, replaced")
        << QByteArray("file://WORK/out.ac3\r\n") << QString() << "save button" << QByteArrayList {"out.ac3"} << yes
        << nothing << QByteArray("out.ac3") << "already exists";
    // The drop is still accepted, as the question comes after it; answering No then leaves the
    // output unset.
    QTest::newRow("existing file onto the output text, kept")
        << QByteArray("file://WORK/out.ac3\r\n") << QString() << "output text" << QByteArrayList {"out.ac3"} << no
        << nothing << nothing << "already exists";
    // A name that does not exist may be dropped as an output, but its folder must exist. The
    // refusal comes in a box after the drop was taken.
    QTest::newRow("output in a missing folder")
        << QByteArray("file://WORK/nowhere/out\r\n") << QString() << "output text" << none << no << nothing << nothing
        << "Path does not exist.";
    // Refused during the drag without a box, unlike several names given to OpenNamedFiles.
    QTest::newRow("several files") << QByteArray("file://WORK/a.ac3\r\nfile://WORK/b.ac3\r\n") << QString() << "window"
                                   << QByteArrayList {"a.ac3", "b.ac3"} << no << nothing << nothing << QString();
    QTest::newRow("folder onto the window") << QByteArray("file://WORK/folder\r\n") << QString() << "window"
                                            << QByteArrayList {"folder/"} << no << nothing << nothing << QString();
    QTest::newRow("folder onto the output text") << QByteArray("file://WORK/folder\r\n") << QString() << "output text"
                                                 << QByteArrayList {"folder/"} << no << nothing << nothing << QString();
    QTest::newRow("missing file onto the window") << QByteArray("file://WORK/gone.ac3\r\n") << QString() << "window"
                                                  << none << no << nothing << nothing << QString();
    // The file exists, but plain text that happens to be a path does not count as a dropped file.
    QTest::newRow("text") << QByteArray() << "WORK/in.ac3"
                          << "window" << QByteArrayList {"in.ac3"} << no << nothing << nothing << QString();
    QTest::newRow("web address") << QByteArray("https://example.org/in.ac3\r\n") << QString() << "window" << none << no
                                 << nothing << nothing << QString();
    QTest::newRow("file of another host") << QByteArray("file://elsewhere.example.org/in.ac3\r\n") << QString()
                                          << "window" << none << no << nothing << nothing << QString();
}

void MainWindowTest::droppedFile_choosesInputOrOutputOrNothing()
{
    QFETCH(QByteArray, uris);
    QFETCH(QString, text);
    QFETCH(QString, where);
    QFETCH(QByteArrayList, made);
    QFETCH(int, answer);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(QString, box);
    const QByteArray work = QFile::encodeName(work_->path());
    for (const QByteArray& name : made) {
        if (name.endsWith('/'))
            QVERIFY(QDir().mkpath(QFile::decodeName(work + '/' + name)));
        else
            QVERIFY(MakeFile(Path(name.toStdString())));
    }
    ShowActive();
    // Lets the last status check tell the outcomes apart: an input replaces this text, an output
    // adds to it, and a refused drop leaves it.
    form_->StaticText3->SetCaption("before");

    // The drag events keep a pointer to this object, so it must outlive them.
    QMimeData data;
    // The folder is percent-encoded as a file manager would do it, with "/" left as it is so the
    // path keeps its parts.
    if (!uris.isEmpty())
        data.setData(QStringLiteral("text/uri-list"), uris.replace("WORK", work.toPercentEncoding("/")));
    if (!text.isEmpty())
        data.setText(text.replace(QStringLiteral("WORK"), work_->path()));
    // The casts give the three branches one common type; a value of where that is neither name
    // means the picture.
    QWidget* target = where == "output text"   ? static_cast<QWidget*>(form_->StaticText2)
                      : where == "save button" ? static_cast<QWidget*>(form_->SpeedButton2)
                                               : static_cast<QWidget*>(form_->Image1);
    // The events go to the form, so the position is in its coordinates, and the form has to work
    // out from it which control was hit.
    const QPoint position = target->mapTo(form_.get(), target->rect().center());
    // A box also means that the drop was taken, even where neither input nor output changed.
    const bool accepted = !input.isEmpty() || !output.isEmpty() || !box.isEmpty();
    // Must be running before the posted events are sent below: the box blocks in there until the
    // closer answers it.
    ModalCloser closer(static_cast<QMessageBox::StandardButton>(answer));

    // As a drag goes: Qt delivers the move and the drop only to a window
    // that took the drag as it entered.
    QDragEnterEvent enter(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &enter);
    QDragMoveEvent move(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &move);
    // Sent whatever the move said, as the drop itself must refuse what the move did.
    QDropEvent drop(position, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &drop);
    // The answers of the move and the drop must agree, so the user sees during the drag what the
    // drop will do.
    QCOMPARE(move.isAccepted(), accepted);
    QCOMPARE(drop.isAccepted(), accepted);
    // The choice follows once the drop is over.
    QCoreApplication::sendPostedEvents();

    QCOMPARE(closer.Reports().size(), box.isEmpty() ? 0 : 1);
    for (const ModalReport& report : closer.Reports()) {
        QVERIFY2(report.text.contains(box), qPrintable(report.text));
        QCOMPARE(report.title, "tolvek GUI");
        QCOMPARE(report.owner, form_.get());
    }
    const std::string inputPath = input.isEmpty() ? std::string() : Path(input.toStdString());
    const std::string outputPath = output.isEmpty() ? std::string() : Path(output.toStdString());
    QCOMPARE(core::InputFile, inputPath);
    QCOMPARE(core::OutputFile, outputPath);
    QCOMPARE(form_->StaticText1->Caption(), input.isEmpty() ? core::NoFileSelected : inputPath);
    QCOMPARE(form_->StaticText2->Caption(), output.isEmpty() ? core::NoFileSelected : outputPath);
    // An input sets the status afresh, while an output appends to what was there: "before" becomes
    // "before Out ok".
    QCOMPARE(form_->StaticText3->Caption(), !input.isEmpty()    ? "In ok,"
                                            : !output.isEmpty() ? "before Out ok"
                                                                : "before");
    // As after a confirmed dialog: offered there next time.
    QCOMPARE(form_->OpenDialog1->FileName(), inputPath);
    QCOMPARE(form_->SaveDialog1->FileName(), outputPath);
}

void MainWindowTest::applicationIcon_isTheIconResource()
{
    const QIcon icon = QApplication::windowIcon();
    // One size and no other, so Qt scales this image wherever it needs a different one.
    QCOMPARE(icon.availableSizes(), QList<QSize> {QSize(32, 32)});
    // Both sides are brought to one format first, since QImage treats images of different formats
    // as unequal.
    QCOMPARE(icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
             QImage(":/tolvek.ico").convertToFormat(QImage::Format_ARGB32));
}

void MainWindowTest::exceptionReportText_data()
{
    // The rows fit one rule: a full stop is added when the last character comes after "." in
    // ASCII. Letters, digits and "?" do; "!", ")" and "," come before it. An empty message stays
    // empty.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "x"
                            << "x.";
    QTest::newRow("digit") << "error 5"
                           << "error 5.";
    QTest::newRow("full stop") << "x."
                               << "x.";
    QTest::newRow("question mark") << "x?"
                                   << "x?.";
    QTest::newRow("exclamation mark") << "x!"
                                      << "x!";
    QTest::newRow("comma") << "x,"
                           << "x,";
    QTest::newRow("parenthesis") << "(x)"
                                 << "(x)";
    QTest::newRow("empty") << ""
                           << "";
}

void MainWindowTest::exceptionReportText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(platform::ExceptionReportText(message.toStdString())), shown);
}

void MainWindowTest::exceptionInHandler_isReportedAndTheLoopGoesOn_data()
{
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<QStringList>("reports");
    // Two calls throw, hence two reports, with the full stop added by the rule tested above.
    QTest::newRow("class-library exception") << "Exception" << QStringList {"Disk full.", "Disk full."};
    QTest::newRow("silent abort") << "EAbort" << QStringList {};
    // Still reported, but with an empty text: what() is not shown.
    QTest::newRow("any other exception") << "runtime_error" << QStringList {"", ""};
}

void MainWindowTest::exceptionInHandler_isReportedAndTheLoopGoesOn()
{
    QFETCH(QString, thrown);
    QFETCH(QStringList, reports);
    // A timer's handler: the loop delivers it like any other event.
    QTimer timer;
    // Counts calls, not boxes, so it also proves the loop went on for the silent EAbort.
    int calls = 0;
    connect(&timer, &QTimer::timeout, this, [&] {
        // Stopped before the throw, which skips the rest of the handler; otherwise the timer would
        // go on throwing and the number of reports would not settle.
        if (++calls == 2)
            timer.stop();
        if (thrown == "Exception")
            throw platform::Exception("Disk full");
        if (thrown == "EAbort")
            throw platform::EAbort("never shown");
        throw std::runtime_error("never shown");
    });
    ModalCloser closer;

    // The second call shows the loop went on after the first exception.
    timer.start(0);
    QTRY_COMPARE(calls, 2);

    // Waited for separately, because the second call may come before the closer has recorded both
    // boxes. For EAbort the list is expected to be empty.
    QTRY_COMPARE(closer.Texts(), reports);
    for (const ModalReport& report : closer.Reports()) {
        QCOMPARE(report.title, "tolvek GUI");
        QCOMPARE(report.icon, QMessageBox::Critical);
        QCOMPARE(report.buttons, QMessageBox::Ok);
    }
}

int main(int argc, char* argv[])
{
    // The program's own application class, not a plain QApplication, as the tests check its icon
    // and its reporting of exceptions.
    platform::TApplication application(argc, argv);
    // The title that the message boxes are expected to carry in the tests above.
    application.SetTitle(QStringLiteral("tolvek GUI"));
    // A dropped output goes to the recently-used list: a temporary one.
    QTemporaryDir dataHome;
    // Set before the tests run, and the folder outlives them as it is destroyed after the test
    // object.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    MainWindowTest test;
    // The number of failed tests becomes the exit status, so 0 means success.
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
