// The tool's own window: the terminal it reads, where it goes, and, with fake
// tools written by the tests, what it shows of a real run on a pseudo-terminal,
// how it stops one, the recording it offers after a capture's repair, and that
// the host's death hangs up on its tool.

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QUrl>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "ConsoleWindow.h"
#include "Desktop.h"
#include "FileDialogDriver.h"
#include "ModalDriver.h"
#include "Mux.h"
#include "OpenWindows.h"
#include "Placement.h"
#include "Progress.h"
#include "Recording.h"
#include "Terminal.h"
#include "ToolRun.h"
#include "silentframe.h"

namespace {

// How long a wait for another process may take before it counts as hung: far more than a
// loaded machine needs, since a wait ends as soon as its state is reached.
constexpr int WaitMs = 120000;

// Joins the lines that have left the screen with those still on it, oldest first. TakeScrolledOff
// hands its lines over and keeps none, so a second call on the same terminal would return the
// screen's lines alone.
QString Shown(console::Terminal& terminal)
{
    QStringList lines;
    for (const std::string& line : terminal.TakeScrolledOff())
        lines << QString::fromStdString(line);
    for (const std::string& line : terminal.ScreenLines())
        lines << QString::fromStdString(line);
    return lines.join(u'\n');
}

// Whether a process exists at all: running, or ended and not yet reaped.
bool Exists(pid_t pid)
{
    // A process that has ended keeps its folder in /proc until its parent reaps it, so a false
    // result proves the reaping as well as the end. The check on pid turns the 0 that an
    // unreadable number parses to into "does not exist".
    return pid > 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Answers the question the window asks, once it shows.
bool Answer(QWidget& window, QMessageBox::StandardButton answer)
{
    // Set inside the polling lambda and used after it, so the search that ends the wait also
    // yields the box to click. The question does not block its caller: the tests call close(), get
    // false back and answer here afterwards.
    QMessageBox* question = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            question = window.findChild<QMessageBox*>();
            return question != nullptr && question->isVisible();
        },
        WaitMs);
    if (!shown)
        return false;
    // The box must hold a button of the given kind, since button() returns null for one it lacks.
    // The click is handled before click() returns, so the next line can tell at once whether the
    // question went down. The box must therefore survive its own click.
    question->button(answer)->click();
    return !question->isVisible();
}

// Takes the URLs the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // In order of arrival. The tests compare the size first and then index the list, so a URL
    // opened twice would show up as a failure.
    QList<QUrl> opened;
public slots:
    // Must stay a slot with this name and one QUrl parameter: QDesktopServices finds it by the
    // string "open" that the tests pass to setUrlHandler, not through a checked pointer.
    void open(const QUrl& url) { opened << url; }
};

// Answers every message box as soon as it is up, keeping its text: the Save
// dialog's rules ask in boxes of their own, which wait for an answer.
class BoxAnswerer : public QObject {
public:
    // Has to exist before the click that brings up a box. That click does not return while the box
    // waits in an event loop of its own, and this timer is what still runs inside that loop.
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer)
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            // The cast gives null for a modal dialog that is not a message box, a file dialog for
            // instance, and such a dialog is left alone. The same check covers the ticks on which
            // nothing modal is up.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            // Read before the click, which closes the box. Each box answered adds one entry, so a
            // test can compare the whole list and notice a box too many as well as a wrong text.
            texts << box->text();
            // A box without the expected button is rejected instead of left open, as the test
            // would otherwise hang in the box's event loop. The text is already kept by then, so
            // the comparison still shows which box came up.
            if (QAbstractButton* button = box->button(answer_))
                button->click();
            else
                box->reject();
        });
        // Checks a hundred times a second, often enough that answering a box adds no noticeable
        // time to a test.
        timer_.start(10);
    }

    // Empty when no box came up, which is what the rows without an expected box compare against.
    QStringList texts;

private:
    QMessageBox::StandardButton answer_;
    QTimer timer_;
};

// What a capture's report begins with, as the tool prints it.
const QByteArray CaptureVerdict =
    "Repaired: 2 damaged frames (64 ms) replaced by silence; the output lasts 0:03.008, in step with the picture.";
// The line under the verdict in a capture's report. InputOfReport takes its "input: MPEG transport
// stream" as the sign of a transport stream, so a fake run that prints it gets the recording
// offered; one that prints "input: AC-3 stream" does not.
const QByteArray TransportInput =
    "input: MPEG transport stream, 188-byte packets; audio PID 0x0101 (257), AC-3, program 1";
// Holds an apostrophe, in "recording's", so CaptureTool has to echo it in double quotes, while its
// other texts stand in single ones. An apostrophe added to those others would end the shell's
// string early.
const QString RecordingVerdict = QStringLiteral(
    "Repaired: 1 of the recording's 2 AC-3 streams; written with every stream of the programme, the sound in step "
    "with the picture.");

// A fake tool that keeps each run's INPUT and OUTPUT, NUL after each, in
// "args", and makes OUTPUT: a bare stream from a capture, or, for a name
// ending in .mkv, a recording, unless failRecording.
QByteArray CaptureTool(bool failRecording = false)
{
    // The arguments are noted before anything else, so a run that then fails counts in Runs() too.
    // NUL separates them because it is the one byte no argument can hold, which lets names with
    // blanks, quotes and line breaks come back intact. The command ": >" makes OUTPUT as an empty
    // file; the failing branch exits without it.
    return "printf '%s\\0%s\\0' \"$1\" \"$2\" >> \"$record/args\"\n"
           "case \"$2\" in\n*.mkv)\n"
           + (failRecording
                  ? QByteArray("  echo 'Nothing written: cannot write the recording: No space left on device.'; "
                               "exit 1 ;;\n")
                  : "  echo \"" + RecordingVerdict.toUtf8() + "\"; echo '" + TransportInput + "'; : > \"$2\" ;;\n")
           + "*) echo '" + CaptureVerdict + "'; echo '" + TransportInput + "'; : > \"$2\" ;;\nesac\n";
}

}  // namespace

// Tests the parts of the console host from the inside out: first the terminal, the progress and
// report readers and the window placement on plain values, then a ConsoleWindow on scripts and on
// the real tool, and last the host as a process of its own. Test functions share no results; what
// they have in common is work_, which init() renews, and the process-wide settings it resets.
class ConsoleTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before every data row, so a row
    // finds no files of the row before it.
    void init();

    // Qt Test calls a slot ending in _data first, then the slot of the same name without the
    // ending once per row. The two must stay paired by name, and the names and types in QFETCH
    // must match the columns added.
    void terminal_showsWhatAConsoleShows_data();
    void terminal_showsWhatAConsoleShows();
    void terminal_keepsOnlyTheLastLinesThatScrolledOff();
    void progressPercent_readsOnlyTheToolsProgressLine_data();
    void progressPercent_readsOnlyTheToolsProgressLine();
    void notificationBody_takesNoMarkupFromTheText_data();
    void notificationBody_takesNoMarkupFromTheText();
    void placeBeside_keepsClearOfTheOwnerWhereTheScreenAllows_data();
    void placeBeside_keepsClearOfTheOwnerWhereTheScreenAllows();
    void placeBeside_keepsClearOfTheWindowsOfEarlierRuns_data();
    void placeBeside_keepsClearOfTheWindowsOfEarlierRuns();
    void placeBeside_cascadesManyWindowsWithEveryTitleBarInSight_data();
    void placeBeside_cascadesManyWindowsWithEveryTitleBarInSight();
    void openWindows_listsTheOtherRunningHostsWindows();
    void openWindows_ignoresAFileItDidNotWrite_data();
    void openWindows_ignoresAFileItDidNotWrite();

    void window_showsTheRunAndHowItEnded_data();
    void window_showsTheRunAndHowItEnded();
    void window_showsTheRealToolsVerdict_data();
    void window_showsTheRealToolsVerdict();
    void window_floodOfOutputKeepsOnlyTheScrollBackAndTheVerdict();
    void window_opensTheOutputsFolderWithoutAFileManager();
    void window_announcesTheEndOfALongRunOnlyWhenNotActive_data();
    void window_announcesTheEndOfALongRunOnlyWhenNotActive();
    void window_closedWhileTheToolRunsAsksAndStopsItWithTerm();
    void window_toolEndingWhileAskingTakesTheQuestionDown();
    void window_closedAgainWhileStoppingEndsAToolThatIgnoresTerm();
    void inputOfReport_readsACaptureOffTheReportsHeadline_data();
    void inputOfReport_readsACaptureOffTheReportsHeadline();
    void namesRecording_followsTheExtensionAsTheToolDoes_data();
    void namesRecording_followsTheExtensionAsTheToolDoes();
    void offeredRecordingName_isTheOutputsNameWithMkvButNeverInput_data();
    void offeredRecordingName_isTheOutputsNameWithMkvButNeverInput();
    void window_offersTheRecordingOnlyAfterACapturesRepairToABareStream_data();
    void window_offersTheRecordingOnlyAfterACapturesRepairToABareStream();
    void window_savesTheRecordingFromTheSameInputAndShowsItsRun();
    void window_saveRecordingKeepsTheSaveDialogsRules_data();
    void window_saveRecordingKeepsTheSaveDialogsRules();
    void window_saveRecordingShowsTheSaveDialogAtTheOfferedName();
    void window_recordingThatFailedIsOfferedAgain();
    void window_toolGoneBeforeTheRecordingSaysSoAndKeepsTheOffer();
    void window_savesTheRealToolsRecording_data();
    void window_savesTheRealToolsRecording();
    void host_killedHangsUpOnItsToolAndReapsAToolThatEnded();

private:
    // Writes an executable shell script named name into the work folder.
    QString WriteTool(const QString& name, const QByteArray& body);
    QByteArray Recorded(const QString& name) const;
    // Runs tool on input and output in a window that may run it again, and
    // waits for its end.
    std::unique_ptr<console::ConsoleWindow> ShowRun(console::ToolRun& run, const QString& tool, const QByteArray& input,
                                                    const QByteArray& output);
    // The (INPUT, OUTPUT) pair of each run that CaptureTool kept.
    QList<QPair<QByteArray, QByteArray>> Runs() const;
    // Joins bytes, not QStrings, so a name such as "cap \xe9.ts", which is not UTF-8, reaches the
    // file system unchanged. A trip through QString could replace the odd byte.
    QByteArray WorkFile(const QByteArray& name) const { return QFile::encodeName(work_->path()) + '/' + name; }

    // The current test's folder. Fake tools reach it as $record, and assigning a new one deletes
    // the old with its contents.
    std::unique_ptr<QTemporaryDir> work_;
};

// Gives the coming test or row a folder of its own and takes back the process-wide settings an
// earlier one may have left.
void ConsoleTest::init()
{
    // The new folder is made before the old one goes, so the two paths differ and a tool that
    // outlived its test cannot write into the new test's records.
    work_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid());
    // The hosts started here keep their windows' frames in the test's own folder,
    // and a saved recording goes to its list of recent files.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(work_->path()));
    // Set anew for each row, since the value names a folder that is deleted with the row. A
    // leftover value would point at a folder that is gone.
    qputenv("XDG_DATA_HOME", QFile::encodeName(work_->path()));
    // The hook is static and the tests' lambdas capture locals by reference, so one left behind
    // would refer to variables that no longer exist. Without a hook the real Save dialog opens,
    // which window_saveRecordingShowsTheSaveDialogAtTheOfferedName depends on.
    console::ConsoleWindow::SetNextRecordingName({});
}

// Reads back what CaptureTool appended. The first pair is the repair and the second the recording,
// in the order they ran.
QList<QPair<QByteArray, QByteArray>> ConsoleTest::Runs() const
{
    QFile file(work_->filePath(QStringLiteral("args")));
    // A file that cannot be opened, as before the first run, gives an empty list and so no runs.
    // The NUL after the last field leaves one empty piece at the end: "a", NUL, "b", NUL splits
    // into "a", "b" and "".
    QList<QByteArray> fields = file.open(QIODevice::ReadOnly) ? file.readAll().split('\0') : QList<QByteArray>();
    QList<QPair<QByteArray, QByteArray>> runs;
    // Takes the fields in twos and stops before the empty last piece. One run gives three pieces:
    // at 0 the test is 1 < 3, at 2 it is 3 < 3 and the loop ends.
    for (qsizetype at = 0; at + 1 < fields.size(); at += 2)
        runs.append({fields[at], fields[at + 1]});
    return runs;
}

// Brings a window to the state in which it can offer a recording. The window keeps using run, so
// the caller declares run first and it is destroyed last. Null means that the tool did not start
// or did not end in time; callers check for it before using the window.
std::unique_ptr<console::ConsoleWindow> ConsoleTest::ShowRun(console::ToolRun& run, const QString& tool,
                                                             const QByteArray& input, const QByteArray& output)
{
    // The file to run and the name it is given as its first argument are separate: whatever the
    // script is called, the tool sees itself as "tolvek.exe", the name its progress lines and
    // messages carry.
    if (run.Start(tool.toStdString(), {"tolvek.exe", input.toStdString(), output.toStdString()}, 24, 80) != 0)
        return nullptr;
    auto window = std::make_unique<console::ConsoleWindow>(run, QStringLiteral("tolvek.exe"), input, output);
    // Tells the window which program to run again, and under which name, when a recording is to be
    // saved. It is done before the window shows and the events that end the run are handled, so
    // the end finds the offer prepared.
    window->OfferRecordings(tool.toStdString(), "tolvek.exe");
    window->show();
    auto* label = window->findChild<QLabel*>(QStringLiteral("Result"));
    // Both conditions are needed. The process can be over before the window has put its result in
    // the label, and a test that looked in between would read "running".
    if (!QTest::qWaitFor([&] { return !run.Running() && label->text() != QStringLiteral("running"); }, WaitMs))
        return nullptr;
    return window;
}

// Writes a script that plays the tool. An empty path returned means that the file could not be
// opened.
QString ConsoleTest::WriteTool(const QString& name, const QByteArray& body)
{
    const QString path = work_->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // PATH is set in the script, so it finds printf, seq and sleep in the same places whatever
    // environment the test was started in. The variable record lets the scripts name files in the
    // work folder, which Recorded() and Runs() then read.
    file.write("#!/bin/sh\nPATH=/usr/bin:/bin\nrecord=" + QFile::encodeName(work_->path()) + "\n" + body);
    // Closing writes the buffered text out, and it has to come before the run: Linux refuses to
    // execute a file that is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Returns what a script wrote to the named file, without the line end echo adds. A file not there
// yet reads as empty, so the tests can poll until the result is no longer empty.
QByteArray ConsoleTest::Recorded(const QString& name) const
{
    QFile file(work_->filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

void ConsoleTest::terminal_showsWhatAConsoleShows_data()
{
    // The bytes as the terminal's other end delivers them (line ends already
    // CR LF), written in pieces at each '|'.
    QTest::addColumn<QByteArray>("output");
    // One string for scroll-back and screen together, as Shown() joins them.
    QTest::addColumn<QString>("shown");
    // The last CR LF leaves the cursor on an empty third row. It is not expected in the result, so
    // blank rows below the text do not count as lines.
    QTest::newRow("lines") << QByteArray("one\r\ntwo\r\n") << QStringLiteral("one\ntwo");
    // A bare CR takes the cursor back to the first column and the new figure overwrites the old
    // one; ESC [K then clears whatever is left to the right. The cut falls between the two
    // updates, so the second Write must go on where the first stopped.
    QTest::newRow("progress rewritten in place")
        << QByteArray("start\r\ntolvek.exe:  10%\x1b[K|\rtolvek.exe:  55%\x1b[K")
        << QStringLiteral("start\ntolvek.exe:  55%");
    // CR followed by ESC [K empties the row, so the report line takes the place of the progress
    // line and no trace of the 10% stays in the text.
    QTest::newRow("progress cleared for a report line")
        << QByteArray("start\r\ntolvek.exe:  10%\x1b[K\r\x1b[Kframe 3 damaged\r\n")
        << QStringLiteral("start\nframe 3 damaged");
    // 0xE9 announces a longer sequence, but a blank follows, so it becomes one replacement
    // character and the blank survives. 0xFF and 0xFE can begin nothing and give one each.
    QTest::newRow("bytes that are not UTF-8")
        << QByteArray("caf\xe9 \xff\xfe ok\r\n") << QStringLiteral(u"caf\uFFFD \uFFFD\uFFFD ok");
    // The three bytes of the euro sign arrive in three Write calls. The terminal has to hold an
    // unfinished sequence from one call to the next; decoding each piece alone would give
    // replacement characters.
    QTest::newRow("UTF-8 split between reads") << QByteArray("\xe2|\x82|\xac 5\r\n") << QStringLiteral(u"\u20AC 5");
    // The title, colours and cursor hiding must leave no text behind. On the second row x is
    // written in the first column, the move three columns left stops at the edge, and y overwrites
    // x, so just "y" remains.
    QTest::newRow("colours, title, clearing, cursor moves")
        << QByteArray("\x1b]0;a title\x07\x1b[1;31mred\x1b[0m\r\n\x1b[2Kx\x1b[3Dy\x1b[?25l\r\n")
        << QStringLiteral("red\ny");
    // The counterpart of the dropped rows at the bottom: an empty row with text below it is part
    // of the output and is kept.
    QTest::newRow("blank lines between lines stay") << QByteArray("a\r\n\r\nb\r\n") << QStringLiteral("a\n\nb");
}

void ConsoleTest::terminal_showsWhatAConsoleShows()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, shown);
    // 24 rows, 80 columns and at most 100 lines of scroll-back. The rows' texts are far smaller
    // than that, so nothing is lost here for want of room.
    console::Terminal terminal(24, 80, 100);
    // The bar marks a cut between two reads and is not itself written, so a row cannot test a bar
    // in the output.
    for (const QByteArray& piece : output.split('|'))
        terminal.Write(piece.constData(), static_cast<size_t>(piece.size()));
    QCOMPARE(Shown(terminal), shown);
}

// Checks the limit of the scroll-back, that taking it empties it, and that the first lines of a
// run can still be had afterwards.
void ConsoleTest::terminal_keepsOnlyTheLastLinesThatScrolledOff()
{
    console::Terminal terminal(24, 80, 100);
    QByteArray output;
    for (int line = 1; line <= 1000; ++line)
        output += QByteArray::number(line) + "\r\n";
    terminal.Write(output.constData(), static_cast<size_t>(output.size()));
    const std::vector<std::string> scrolledOff = terminal.TakeScrolledOff();
    QCOMPARE(scrolledOff.size(), size_t(100));
    QCOMPARE(scrolledOff.front(), std::string("878"));
    QCOMPARE(terminal.ScreenLines().back(), std::string("1000"));
    // Taken lines are not handed out again, so a caller can append each batch to its text without
    // repeats.
    QVERIFY(terminal.TakeScrolledOff().empty());
    // The report's headline is kept when the scroll-back has dropped it.
    QCOMPARE(terminal.FirstLines(2), (std::vector<std::string> {"1", "2"}));

    // Fewer lines scrolled off than are kept: the screen's first lines follow them.
    console::Terminal shortRun(4, 80, 100);
    // Six lines and the empty row after them make seven rows on a screen of four, so 1, 2 and 3
    // have scrolled off and 4, 5 and 6 are on the screen.
    const QByteArray few("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n");
    shortRun.Write(few.constData(), static_cast<size_t>(few.size()));
    // Three lines come from those scrolled off and two from the screen, without a gap or a repeat
    // where the two meet.
    QCOMPARE(shortRun.FirstLines(5), (std::vector<std::string> {"1", "2", "3", "4", "5"}));
    // Asking for more than there is gives the six lines there are. The empty row under the cursor
    // is not counted as a seventh.
    QCOMPARE(shortRun.FirstLines(9), (std::vector<std::string> {"1", "2", "3", "4", "5", "6"}));
}

// A progress line is the program's name, a colon, blanks, a number from 0 to 100 and a percent
// sign. The rows that differ in one of these must read as ordinary text, or a message could move
// the progress bar.
void ConsoleTest::progressPercent_readsOnlyTheToolsProgressLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("percent");  // -1: not a progress line
    QTest::newRow("padded") << QStringLiteral("tolvek.exe:   7%") << 7;
    QTest::newRow("whole") << QStringLiteral("tolvek.exe: 100%") << 100;
    QTest::newRow("over a hundred") << QStringLiteral("tolvek.exe: 101%") << -1;
    // Begins with the right name and ends in a percentage, but has words in between. Looking at
    // the two ends alone would take it for progress.
    QTest::newRow("report line") << QStringLiteral("tolvek.exe: cannot open x: 5%") << -1;
    QTest::newRow("another program") << QStringLiteral("other.exe: 50%") << -1;
    QTest::newRow("no figure") << QStringLiteral("tolvek.exe: %") << -1;
    QTest::newRow("empty") << QString() << -1;
}

void ConsoleTest::progressPercent_readsOnlyTheToolsProgressLine()
{
    QFETCH(QString, line);
    QFETCH(int, percent);
    // An absent value is turned into -1, which no percentage can be, so that one int column can
    // hold both outcomes.
    QCOMPARE(console::ProgressPercent(line.toStdString(), "tolvek.exe").value_or(-1), percent);
}

void ConsoleTest::notificationBody_takesNoMarkupFromTheText_data()
{
    // A verdict naming a folder that someone named to look like a link.
    const QString text =
        QStringLiteral("Nothing written: cannot open '<a href=\"file:///x\">Click</a> &amp; <b>'/in.ac3.");
    // The list a notification server gives of what it supports. Whether "body-markup" is in it
    // decides if the text needs escaping.
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    // This server shows the body as it stands, so escaping would put entities such as &lt; before
    // the user's eyes.
    QTest::newRow("plain text") << QStringList {QStringLiteral("body"), QStringLiteral("actions")} << text;
    // Here &, < and > are escaped, and the "&amp;" already in the name becomes "&amp;amp;", so it
    // reads as typed. Quotes may stay as they are, since the text does not end up inside an
    // attribute.
    QTest::newRow("markup")
        << QStringList {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("body-hyperlinks")}
        << QStringLiteral("Nothing written: cannot open '&lt;a href=\"file:///x\"&gt;Click&lt;/a&gt; &amp;amp; "
                          "&lt;b&gt;'/in.ac3.");
}

void ConsoleTest::notificationBody_takesNoMarkupFromTheText()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    // The same text as in the _data function, written out again because the first row expects it
    // back unchanged. The two have to be edited together.
    QCOMPARE(console::NotificationBody(
                 QStringLiteral("Nothing written: cannot open '<a href=\"file:///x\">Click</a> &amp; <b>'/in.ac3."),
                 capabilities),
             body);
}

void ConsoleTest::placeBeside_keepsClearOfTheOwnerWhereTheScreenAllows_data()
{
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<QRect>("placed");
    // A 600 x 400 window, at least 300 x 200, on a 1024 x 768 screen.
    QTest::newRow("right") << QRect(0, 100, 400, 300) << QRect(408, 100, 600, 400);
    // The owner reaches the right edge, so the window goes to its left with a gap of 8: 624 - 8 -
    // 600 = 16.
    QTest::newRow("left") << QRect(624, 100, 400, 300) << QRect(16, 100, 600, 400);
    // Neither side has 600 pixels: 224 remain on the right and 300 on the left. The window goes
    // below, at 0 + 300 + 8 = 308, and ends at 708, within the 768 of the screen.
    QTest::newRow("below, level with the left edge") << QRect(300, 0, 500, 300) << QRect(300, 308, 600, 400);
    // Below the owner there are just 18 pixels, so the window goes above it: 450 - 8 - 400 = 42.
    QTest::newRow("above") << QRect(300, 450, 500, 300) << QRect(300, 42, 600, 400);
    // Level with the owner, the window would end at 600 + 400 = 1000. It is moved up to 768 - 400
    // = 368 and keeps its full size.
    QTest::newRow("kept on the screen") << QRect(0, 600, 400, 150) << QRect(408, 368, 600, 400);
    // No side takes the full size. Above there are 308 - 8 = 300 pixels of height and below 768 -
    // 467 = 301, so below wins by one, and the height shrinks from 400 to 301 while the width
    // stays.
    QTest::newRow("made smaller to fit the roomiest side") << QRect(337, 308, 350, 151) << QRect(337, 467, 600, 301);
    // Left and right leave 192 pixels and above and below 142, less than the smallest size, so an
    // overlap cannot be avoided. At 1024 - 600 = 416 in the top right corner the window leaves the
    // left part of the owner's title bar, from 200 on, uncovered.
    QTest::newRow("no room even smaller: over the least of it, clear of its title bar")
        << QRect(200, 150, 624, 468) << QRect(416, 0, 600, 400);
}

void ConsoleTest::placeBeside_keepsClearOfTheOwnerWhereTheScreenAllows()
{
    QFETCH(QRect, owner);
    QFETCH(QRect, placed);
    const QRect screen(0, 0, 1024, 768);
    // The empty list stands for no earlier windows, so the owner alone is avoided here.
    const QRect place = console::PlaceBeside(owner, {}, QSize(600, 400), QSize(300, 200), screen);
    QCOMPARE(place, placed);
    QVERIFY(screen.contains(place));
}

void ConsoleTest::placeBeside_keepsClearOfTheWindowsOfEarlierRuns_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<QList<QRect>>("taken");
    QTest::addColumn<QRect>("placed");
    // A 600 x 400 window, at least 300 x 200.
    const QRect wide(0, 0, 1920, 1080);
    // The smaller screen makes the rows below run out of room, while the wide one has space for
    // several windows at full size.
    const QRect small(0, 0, 1024, 768);
    // The place right of the owner is taken, so the next one right of that window is used: 408 +
    // 600 + 8 = 1016.
    QTest::newRow("beside the earlier window")
        << wide << QRect(0, 0, 400, 300) << QList<QRect> {QRect(408, 0, 600, 400)} << QRect(1016, 0, 600, 400);
    // A third window in the row would begin at 1624 and end at 2224, beyond 1920. It goes below
    // the first one instead: 0 + 400 + 8 = 408.
    QTest::newRow("below the first of two")
        << wide << QRect(0, 0, 400, 300) << QList<QRect> {QRect(408, 0, 600, 400), QRect(1016, 0, 600, 400)}
        << QRect(408, 408, 600, 400);
    // Below the earlier window 768 - 508 = 260 pixels remain. That is under the 400 wanted but
    // over the smallest height of 200, so shrinking is preferred to covering a window.
    QTest::newRow("made smaller below the earlier window")
        << small << QRect(0, 100, 400, 300) << QList<QRect> {QRect(408, 100, 600, 400)} << QRect(408, 508, 600, 260);
    // Both title bars begin at x = 200, so a window from x = 416 on overlaps the two frames and
    // still leaves the left ends of their title bars in sight.
    QTest::newRow("no room: over the earlier window, clear of its title bar")
        << small << QRect(200, 150, 624, 468) << QList<QRect> {QRect(200, 368, 600, 400)} << QRect(416, 0, 600, 400);
    // The last entry counts as the latest window, and the new one sits 32 pixels right of and
    // below it: 300 + 32 = 332 both ways. The order of the list therefore matters.
    QTest::newRow("no room: stepped off the latest window")
        << small << QRect(0, 0, 300, 200)
        << QList<QRect> {QRect(308, 0, 600, 400), QRect(0, 208, 600, 400), QRect(300, 300, 600, 400)}
        << QRect(332, 332, 600, 400);
}

void ConsoleTest::placeBeside_keepsClearOfTheWindowsOfEarlierRuns()
{
    QFETCH(QRect, screen);
    QFETCH(QRect, owner);
    QFETCH(QList<QRect>, taken);
    QFETCH(QRect, placed);
    const QRect place = console::PlaceBeside(owner, std::vector<QRect>(taken.begin(), taken.end()), QSize(600, 400),
                                             QSize(300, 200), screen);
    QCOMPARE(place, placed);
    QVERIFY(screen.contains(place));
}

// Follows the list of windows that the hosts share through one file: entries are read and checked,
// this process's own is written, placed by Claim, replaced and removed, and the file's text is
// compared along the way.
void ConsoleTest::openWindows_listsTheOtherRunningHostsWindows()
{
    const QString file = work_->filePath(QStringLiteral("windows"));
    // An entry of a host that has ended, one of a running host, and lines no host wrote.
    QProcess other;
    // Plays another host that is still running. Its process has to stay alive for as long as its
    // entry is expected to count.
    other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(other.waitForStarted());
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    QVERIFY(ended.waitForFinished());
    QFile entries(file);
    QVERIFY(entries.open(QIODevice::WriteOnly));
    // A line holds the host's process number, then the frame as x, y, width and height, then the
    // edges as left, top, right and bottom. The second line is the one good entry; "junk" has no
    // numbers at all.
    entries.write(QByteArray::number(ended.processId()) + " 1 2 3 4 0 0 0 0\n" + QByteArray::number(other.processId())
                  + " 10 20 300 200 1 22 1 1\n" + "junk\n");
    // Entries of the running host that no host writes: an empty frame, and figures
    // beyond any screen, whose sums would overflow.
    for (const char* figures :
         {" 1 2 0 4 0 0 0 0", " 2147483600 0 100 100 0 0 0 0", " 0 0 2147483647 2147483647 0 0 0 0",
          " 0 -2147483600 100 100 0 0 0 0", " 10 20 300 200 2147483647 22 1 1", " 10 20 300 200 1 -22 1 1",
          " 99999999999 20 300 200 1 22 1 1"})
        entries.write(QByteArray::number(other.processId()) + figures + "\n");
    // This process number is too large for a pid_t. Cut down to fit, it could name some unrelated
    // process, so the line has to be refused.
    entries.write("99999999999 10 20 300 200 1 22 1 1\n");
    entries.close();

    const console::OpenWindows windows(file);
    // Writes this process's own entry, which the next line must not get back: Others() leaves out
    // the caller's window.
    windows.Record(QRect(5, 6, 70, 80), QMargins(1, 2, 3, 4));
    std::vector<console::OpenWindows::Window> others = windows.Others();
    // One entry is left of all that was written: the lines with an empty frame, with figures out
    // of range and without numbers are passed over, and do not stop the reading of the rest.
    QCOMPARE(others.size(), size_t(1));
    QCOMPARE(others[0].host, static_cast<pid_t>(other.processId()));
    QCOMPARE(others[0].frame, QRect(10, 20, 300, 200));
    QCOMPARE(others[0].edges, QMargins(1, 22, 1, 1));
    // A window placed where the others are seen is recorded in the same go.
    std::vector<console::OpenWindows::Window> seen;
    // The function passed in gets the other hosts' windows and returns where the new one goes. It
    // leaves host at 0, and the line found in the file below carries this process's number, so
    // Claim fills that in itself.
    windows.Claim([&seen](const std::vector<console::OpenWindows::Window>& current) {
        seen = current;
        return console::OpenWindows::Window {0, QRect(30, 40, 70, 80), QMargins(1, 2, 3, 4)};
    });
    // This process's earlier entry is not among those passed in, so a window being placed does not
    // avoid its own old position.
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].frame, QRect(10, 20, 300, 200));
    QVERIFY(entries.open(QIODevice::ReadOnly));
    QVERIFY(entries.readAll().contains(QByteArray::number(getpid()) + " 30 40 70 80 1 2 3 4\n"));
    entries.close();
    // Another host sees this one's window, and its new frame once recorded again.
    windows.Record(QRect(50, 60, 70, 80), QMargins(1, 2, 3, 4));
    QVERIFY(entries.open(QIODevice::ReadOnly));
    const QByteArray text = entries.readAll();
    entries.close();
    QVERIFY(text.contains(QByteArray::number(getpid()) + " 50 60 70 80 1 2 3 4\n"));
    // Two lines remain, the other host's and this one's. Recording again replaces the process's
    // line instead of adding one, and the entries that did not count have been dropped from the
    // file.
    QCOMPARE(text.count('\n'), 2);

    other.kill();
    // Waiting reaps the process. Until then its number would still exist, and its entry could
    // count as a running host's.
    other.waitForFinished();
    windows.Forget();
    QVERIFY(windows.Others().empty());
    QVERIFY(entries.open(QIODevice::ReadOnly));
    // The file is emptied, not removed: it can still be opened. The last entries went when this
    // host was forgotten and the other one had ended.
    QCOMPARE(entries.readAll(), QByteArray());
}

// The counts in inSight are what the placement must at least reach. Runs beyond it still have to
// lie on the screen and in a spot of their own.
void ConsoleTest::placeBeside_cascadesManyWindowsWithEveryTitleBarInSight_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<int>("runs");
    // How many windows of their smallest size leave every title bar in sight.
    QTest::addColumn<int>("inSight");
    const QRect wide(0, 0, 1920, 1080);
    QTest::newRow("20 runs") << wide << 20 << 20;
    QTest::newRow("100 runs") << wide << 100 << 100;
    // Room for the left ends of about 40 title bars; then each window still has a spot of its own.
    QTest::newRow("100 runs on a small screen") << QRect(0, 0, 1024, 768) << 100 << 40;
}

void ConsoleTest::placeBeside_cascadesManyWindowsWithEveryTitleBarInSight()
{
    QFETCH(QRect, screen);
    QFETCH(int, runs);
    QFETCH(int, inSight);
    // The window's frame as Qt's default font and openbox make it, and its smallest.
    const QRect owner(10, 10, 420, 300);
    // Nearly half as wide as the larger screen, so not even two windows fit beside the owner at
    // full size and most runs test the cascade.
    const QSize size(926, 560);
    const QSize minimum(364, 190);
    // Each run's window goes above those before it: the left end of every
    // earlier title bar, and of the owner's, must stay in sight.
    const auto titleBar = [](const QRect& frame) { return QRect(frame.topLeft(), QSize(24, 20)); };
    // Frames in the order they were placed, oldest first, as PlaceBeside expects them.
    std::vector<QRect> taken;
    for (int run = 0; run < runs; ++run) {
        const QRect place = console::PlaceBeside(owner, taken, size, minimum, screen);
        QVERIFY2(screen.contains(place), qPrintable(QStringLiteral("run %1 is off the screen").arg(run)));
        // A window may be made smaller to find room, but not below the size its contents need.
        QVERIFY(place.width() >= minimum.width() && place.height() >= minimum.height());
        // Holds for every run, those past inSight included. Two windows with the same top left
        // corner would look like one, and the earlier would be hard to find.
        for (size_t earlier = 0; earlier < taken.size(); ++earlier)
            QVERIFY2(taken[earlier].topLeft() != place.topLeft(),
                     qPrintable(QStringLiteral("run %1 sits where run %2 does").arg(run).arg(earlier)));
        // Each new window is checked against all the earlier title bars. Since later windows lie
        // on top, a bar that none of them touches is in sight after the last run.
        if (run < inSight) {
            QVERIFY2(!place.intersects(titleBar(owner)), qPrintable(QStringLiteral("run %1 hides the owner").arg(run)));
            for (size_t earlier = 0; earlier < taken.size(); ++earlier)
                QVERIFY2(!place.intersects(titleBar(taken[earlier])),
                         qPrintable(QStringLiteral("run %1 hides the title bar of run %2").arg(run).arg(earlier)));
        }
        // The frame returned goes into the list for the next run, so one bad placement affects the
        // ones that follow.
        taken.push_back(place);
    }
}

// Four things that can stand at the file's path and are not a list this user's hosts wrote. The
// entry inside, where there is one, is sound, so it is the file itself that has to be turned down.
void ConsoleTest::openWindows_ignoresAFileItDidNotWrite_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("larger than any list of windows") << QStringLiteral("large");
    QTest::newRow("another user's") << QStringLiteral("foreign");
}

void ConsoleTest::openWindows_ignoresAFileItDidNotWrite()
{
    QFETCH(QString, kind);
    const QString file = work_->filePath(QStringLiteral("windows"));
    const QByteArray name = QFile::encodeName(file);
    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(other.waitForStarted());
    // A valid entry of a running process. Were the file accepted, Others() would return it, so the
    // count of 0 below really shows that the file was refused.
    const QByteArray entry = QByteArray::number(other.processId()) + " 10 20 300 200 1 22 1 1\n";
    if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(::mkdir(name.constData(), 0700) == 0);
    } else {
        QFile entries(file);
        QVERIFY(entries.open(QIODevice::WriteOnly));
        // An entry is at least 25 bytes long, so 4000 of them make 100,000 bytes or more.
        entries.write(kind == QLatin1String("large") ? entry.repeated(4000) : entry);
        entries.close();
        if (kind == QLatin1String("foreign")) {
            // Changing a file's owner needs root, so the row is skipped for other users instead of
            // passing without having tested anything.
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            QVERIFY(::chown(name.constData(), 65534, 65534) == 0);
        }
    }
    struct stat before {};
    // Taken with lstat before the object is used, so that the comparison at the end shows whether
    // Record or Forget touched what was there.
    QVERIFY(::lstat(name.constData(), &before) == 0);

    // Read on a thread of its own: a window that waits on the file must not hold up the test.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The flags are shared and captured by value. If the wait times out, the test function returns
    // while the detached thread may still run, and the thread must not write to variables that are
    // gone.
    auto found = std::make_shared<std::atomic<size_t>>(0);
    // Opening a FIFO blocks until somebody opens its other end, and here nobody does. The whole
    // cycle of Record, Others and Forget runs in the thread, so a wait in any of the three shows
    // up as a timeout.
    std::thread([file, done, found] {
        const console::OpenWindows windows(file);
        windows.Record(QRect(5, 6, 70, 80), QMargins(1, 2, 3, 4));
        found->store(windows.Others().size());
        windows.Forget();
        // Set last. Once the test sees it, the count stored before it is visible too, and the file
        // is no longer in use.
        done->store(true);
    }).detach();
    QTRY_VERIFY_WITH_TIMEOUT(done->load(), WaitMs);
    QCOMPARE(found->load(), size_t(0));
    struct stat after {};
    QVERIFY(::lstat(name.constData(), &after) == 0);
    // Type and permissions, size and owner are as before: a file that is not the program's own is
    // neither written nor emptied nor taken over.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_uid, before.st_uid);
    other.kill();
    other.waitForFinished();
}

void ConsoleTest::window_showsTheRunAndHowItEnded_data()
{
    // The fake tool gets the input and the output, "$2", in the work folder.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("result");
    // The bar's final value. A run that ends well shows 100 whatever it last reported; one that
    // does not keeps the last figure seen, or 0.
    QTest::addColumn<int>("progress");
    QTest::addColumn<bool>("offersFolder");
    // The last figure printed is 90, yet the bar ends at 100 because the exit code is 0. The
    // progress lines are cleared before the report and leave nothing in the text.
    QTest::newRow("repaired: the verdict, and the output to show")
        << QByteArray("for p in 10 40 90; do printf '\\rtolvek.exe: %3d%%\\033[K' $p; sleep 0.05; done\n"
                      "printf '\\r\\033[K'; echo 'Repaired: 3 damaged frames (0.1 s) replaced by silence.'\n"
                      "echo \"input: $1\"; : > \"$2\"\n")
        << QStringLiteral("Repaired: 3 damaged frames (0.1 s) replaced by silence.\ninput: in.ac3")
        << QStringLiteral("Repaired: 3 damaged frames (0.1 s) replaced by silence.") << 100 << true;
    // The run succeeds but its output is not there, so there is nothing to show in a folder. The
    // button follows the file, not the exit code alone.
    QTest::newRow("no damage, but no output made either")
        << QByteArray("echo 'No damage found: the output is an exact copy of the audio.'\n")
        << QStringLiteral("No damage found: the output is an exact copy of the audio.")
        << QStringLiteral("No damage found: the output is an exact copy of the audio.") << 100 << false;
    // The first line is a verdict and stays as the result, with the way the run ended added in
    // brackets. The line sent to standard error shows as well, since both streams end up in the
    // terminal.
    QTest::newRow("nothing written")
        << QByteArray("echo 'Nothing written: this file holds no AC-3 audio; it looks like a PNG image.'\n"
                      "echo 'tolvek.exe: no AC-3 or E-AC-3 frame found' >&2; exit 1\n")
        << QStringLiteral("Nothing written: this file holds no AC-3 audio; it looks like a PNG image.\n"
                          "tolvek.exe: no AC-3 or E-AC-3 frame found")
        << QStringLiteral(
               "Nothing written: this file holds no AC-3 audio; it looks like a PNG image. (failed, exit code 1)")
        << 0 << false;
    // The pause lets the window see 42% before the line is cleared. The line that takes its place
    // begins with the program's name but is no verdict, so the result gives the exit code alone.
    QTest::newRow("failed, progress where it stopped")
        << QByteArray(
               "printf 'tolvek.exe:  42%%'; sleep 0.2; printf '\\r\\033[Ktolvek.exe: caf\\351 lost\\n' >&2; exit 3\n")
        << QStringLiteral(u"tolvek.exe: caf\uFFFD lost") << QStringLiteral("failed, exit code 3") << 42 << false;
    // The output was made, but the run did not end by itself, so the folder is not offered: what a
    // killed tool leaves may be incomplete.
    QTest::newRow("ended by a signal") << QByteArray("echo going; : > \"$2\"; kill -KILL $$\n")
                                       << QStringLiteral("going") << QStringLiteral("ended by signal 9") << 0 << false;
    // Only words the tool itself would open a report with count as a verdict. Any other first line
    // stays in the text and the result says just how the run ended.
    QTest::newRow("another program's first line is no verdict")
        << QByteArray("echo 'TERMINAL YES'; exit 3\n") << QStringLiteral("TERMINAL YES")
        << QStringLiteral("failed, exit code 3") << 0 << false;
    QTest::newRow("another program that ends well")
        << QByteArray("echo 'TERMINAL YES'; : > \"$2\"\n") << QStringLiteral("TERMINAL YES")
        << QStringLiteral("finished") << 100 << true;
    // A verdict printed before the kill is still shown, with the signal in brackets, and the
    // output is not offered although its file exists.
    QTest::newRow("a verdict, then a signal")
        << QByteArray("echo 'Repaired: 3 damaged frames (0.1 s) replaced by silence.'; : > \"$2\"; kill -KILL $$\n")
        << QStringLiteral("Repaired: 3 damaged frames (0.1 s) replaced by silence.")
        << QStringLiteral("Repaired: 3 damaged frames (0.1 s) replaced by silence. (ended by signal 9)") << 0 << false;
}

void ConsoleTest::window_showsTheRunAndHowItEnded()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);
    QFETCH(QString, result);
    QFETCH(int, progress);
    QFETCH(bool, offersFolder);
    const QString tool = WriteTool(QStringLiteral("tolvek.exe"), body);
    const QByteArray output = QFile::encodeName(work_->filePath(QStringLiteral("out.ac3")));

    console::ToolRun run;
    // The tool gets "in.ac3" while the window is told "/data/in.ac3". The title shows the last
    // part of the path, so it reads the same either way.
    QCOMPARE(run.Start(tool.toStdString(), {"tolvek.exe", "in.ac3", output.toStdString()}, 24, 80), 0);
    console::ConsoleWindow window(run, QStringLiteral("tolvek.exe"), "/data/in.ac3", output);
    window.show();
    QCOMPARE(window.windowTitle(), QStringLiteral("tolvek.exe - in.ac3"));
    auto* label = window.findChild<QLabel*>(QStringLiteral("Result"));
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), result, WaitMs);
    // Compared without a further wait, so the title must have its result by the time the label
    // does.
    QCOMPARE(window.windowTitle(), QStringLiteral("tolvek.exe - in.ac3 - ") + result);
    QCOMPARE(window.findChild<QPlainTextEdit*>(QStringLiteral("Output"))->toPlainText(), shown);
    QCOMPARE(window.findChild<QProgressBar*>(QStringLiteral("Progress"))->value(), progress);
    QCOMPARE(window.findChild<QPushButton*>(QStringLiteral("OpenFolder"))->isVisible(), offersFolder);
    QVERIFY(!run.Running());
    // The tool has been reaped by now: an ended process still waiting for that would keep its
    // folder in /proc.
    QVERIFY(!Exists(run.Id()));
}

void ConsoleTest::window_showsTheRealToolsVerdict_data()
{
    // Silent frames are whole, valid AC-3 frames: 20 of them last 640 ms.
    std::vector<std::uint8_t> frame = tolvek::buildSilentFrame(tolvek::SilentFrameParams {0, 20, 8, 0, 2, 0});
    QByteArray clean;
    // Twenty equal frames of 32 ms make the 640 ms that the verdict gives as 0:00.640.
    for (int i = 0; i < 20; ++i)
        clean.append(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
    QByteArray damaged = clean;
    // Changes one bit inside the sixth frame and leaves its length and its start as they are. The
    // stream stays in step and exactly one frame is damaged, the 32 ms of the verdict.
    damaged[static_cast<qsizetype>(5 * frame.size() + 300)] ^= 1;
    // The length is given because the bytes are data, not text. They are the signature by which a
    // PNG file is known.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.append(4000, '\x42');
    // The same frames in the captures whose recording the window offers.
    const std::vector<tolvek::test::Bytes> frames(20, frame);
    const auto asBytes = [](const tolvek::test::Bytes& bytes) {
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    };

    QTest::addColumn<QByteArray>("input");  // none: the input is missing
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("written");
    // True just for the two captures. A bare stream holds nothing but the sound, so there is no
    // recording to write around it.
    QTest::addColumn<bool>("offersRecording");
    QTest::newRow("clean") << clean << QStringLiteral("No damage found: the output is an exact copy of the audio.")
                           << true << false;
    QTest::newRow("repaired")
        << damaged
        << QStringLiteral("Repaired: 1 damaged frame (32 ms) replaced by silence; the output lasts 0:00.640; a bare "
                          "stream has no timestamps to tell whether whole frames went missing.")
        << true << false;
    QTest::newRow("transport stream") << asBytes(tolvek::test::tsFile(tolvek::test::tsStream(frames)))
                                      << QStringLiteral("No damage found: the output is an exact copy of the audio.")
                                      << true << true;
    QTest::newRow("program stream") << asBytes(tolvek::test::psFile(frames))
                                    << QStringLiteral("No damage found: the output is an exact copy of the audio.")
                                    << true << true;
    QTest::newRow("not AC-3") << png
                              << QStringLiteral("Nothing written: this file holds no AC-3 audio; it looks like a PNG "
                                                "image. (failed, exit code 1)")
                              << false << false;
    QTest::newRow("nothing written") << QByteArray()
                                     << QStringLiteral(
                                            "Nothing written: cannot open in.ac3: No such file or directory. "
                                            "(failed, exit code 1)")
                                     << false << false;
}

void ConsoleTest::window_showsTheRealToolsVerdict()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, verdict);
    QFETCH(bool, written);
    QFETCH(bool, offersRecording);
    // An empty input means that no file is written, which gives the row about an input that cannot
    // be opened.
    if (!input.isEmpty()) {
        QFile file(work_->filePath(QStringLiteral("in.ac3")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(input);
    }
    // The tool runs in the work folder, and is given the input by a relative name.
    const QByteArray here = QFile::encodeName(QDir::currentPath());
    // A child process inherits the current folder at its start, so the change has to be made
    // before Start and can be undone right after it.
    QVERIFY(QDir::setCurrent(work_->path()));
    console::ToolRun run;
    const int started = run.Start(TOLVEK_EXE, {"tolvek.exe", "in.ac3", "out.ac3"}, 24, 80);
    QVERIFY(QDir::setCurrent(QFile::decodeName(here)));
    // Compared after the folder has been restored. A failing check leaves the function at once,
    // and the process would otherwise stay in a folder that is about to be deleted.
    QCOMPARE(started, 0);
    // The output goes to the window with its full path. The test's own folder is no longer the
    // tool's, so "out.ac3" alone would be looked for in the wrong place.
    console::ConsoleWindow window(run, QStringLiteral("tolvek.exe"), "in.ac3",
                                  QFile::encodeName(work_->filePath(QStringLiteral("out.ac3"))));
    window.OfferRecordings(TOLVEK_EXE, "tolvek.exe");
    window.show();
    auto* label = window.findChild<QLabel*>(QStringLiteral("Result"));
    QTRY_VERIFY_WITH_TIMEOUT(!run.Running() && label->text() != QStringLiteral("running"), WaitMs);
    QCOMPARE(label->text(), verdict);
    QCOMPARE(window.windowTitle(), QStringLiteral("tolvek.exe - in.ac3 - ") + verdict);
    QCOMPARE(window.findChild<QPushButton*>(QStringLiteral("OpenFolder"))->isVisible(), written);
    // The tool's report tells a capture from a bare stream.
    QCOMPARE(window.findChild<QPushButton*>(QStringLiteral("SaveRecording"))->isVisible(), offersRecording);
}

void ConsoleTest::window_floodOfOutputKeepsOnlyTheScrollBackAndTheVerdict()
{
    // Four times the scroll-back: enough to show what is dropped, few enough for a loaded machine.
    constexpr int lines = 4 * console::ConsoleWindow::ScrollbackLines;
    const QString tool = WriteTool(QStringLiteral("tolvek.exe"),
                                   "echo 'Repaired: all of it.'; seq 1 " + QByteArray::number(lines) + "\n");
    console::ToolRun run;
    QCOMPARE(run.Start(tool.toStdString(), {"tolvek.exe"}, 24, 80), 0);
    console::ConsoleWindow window(run, QStringLiteral("tolvek.exe"), {}, {});
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QLabel*>(QStringLiteral("Result"))->text(),
                              QStringLiteral("Repaired: all of it."), WaitMs);
    const QTextDocument* text = window.findChild<QPlainTextEdit*>(QStringLiteral("Output"))->document();
    // The text may hold the scroll-back and one screen on top of it, and no more, however much the
    // tool prints.
    QVERIFY(text->blockCount() <= console::ConsoleWindow::ScrollbackLines + console::ConsoleWindow::Rows);
    QCOMPARE(text->lastBlock().text(), QString::number(lines));
    // The line before the last must be the number before it. That rules out an empty block at the
    // end and a gap where the scroll-back meets the screen.
    QCOMPARE(text->findBlockByNumber(text->blockCount() - 2).text(), QString::number(lines - 1));
    // The verdict was the first line and has long been dropped from the text, yet it is still the
    // result. With no input given, the title goes straight from the program's name to it.
    QCOMPARE(window.windowTitle(), QStringLiteral("tolvek.exe - Repaired: all of it."));
    QVERIFY(!window.findChild<QPushButton*>(QStringLiteral("OpenFolder"))->isVisible());
}

void ConsoleTest::window_opensTheOutputsFolderWithoutAFileManager()
{
    // No session bus here: no file manager can show the file, so its folder is opened.
    const QByteArray folder = QFile::encodeName(work_->path()) + "/caf\xe9 \"x\"";
    QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    const QByteArray output = folder + "/out.fixed.ac3";
    // The output is the script's first argument here, "$1", as the run passes no input.
    const QString tool = WriteTool(QStringLiteral("tolvek.exe"), "echo 'Repaired: done.'; : > \"$1\"\n");
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    console::ToolRun run;
    QCOMPARE(run.Start(tool.toStdString(), {"tolvek.exe", output.toStdString()}, 24, 80), 0);
    console::ConsoleWindow window(run, QStringLiteral("tolvek.exe"), "/in.ac3", output);
    window.show();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("OpenFolder"));
    QTRY_VERIFY_WITH_TIMEOUT(button->isVisible(), WaitMs);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(catcher.opened.size(), 1);
    // The handler must not outlive catcher, which is a local object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // The folder is opened, not the file in it. Its bytes are percent-encoded as they are, 0xE9 as
    // %E9 and the quotes as %22, so the URL leads to the right folder although the name is not
    // UTF-8.
    QCOMPARE(catcher.opened[0].toEncoded(), "file://" + folder.toPercentEncoding("/"));
    // A name that is not UTF-8 is beyond what the temporary folder removes.
    QVERIFY(::unlink(output.constData()) == 0 && ::rmdir(folder.constData()) == 0);
}

void ConsoleTest::window_announcesTheEndOfALongRunOnlyWhenNotActive_data()
{
    QTest::addColumn<bool>("longRun");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("announced");
    QTest::newRow("long, left for another window") << true << false << true;
    QTest::newRow("long, watched") << true << true << false;
    QTest::newRow("short") << false << false << false;
}

void ConsoleTest::window_announcesTheEndOfALongRunOnlyWhenNotActive()
{
    QFETCH(bool, longRun);
    QFETCH(bool, active);
    QFETCH(bool, announced);
    // The tool waits until the window is as the row wants it.
    const QString tool =
        WriteTool(QStringLiteral("tolvek.exe"), "while [ ! -e \"$record/go\" ]; do sleep 0.05; done\n"
                                                "echo 'No damage found: the output is an exact copy of the audio.'\n");
    console::ToolRun run;
    QCOMPARE(run.Start(tool.toStdString(), {"tolvek.exe"}, 24, 80), 0);
    console::ConsoleWindow window(run, QStringLiteral("tolvek.exe"), "/in.ac3", {});
    // The shortest time in milliseconds for a run to count as long: 0 makes any run long, an hour
    // makes this one short. No test has to wait for real time to pass.
    window.SetLongRun(longRun ? 0 : 3600 * 1000);
    QSignalSpy spy(&window, &console::ConsoleWindow::Announced);
    window.show();
    // The user has turned to another window, or to this one.
    QWidget other;
    other.show();
    // Turning to the other window is what makes the tool's window inactive; merely not activating
    // it would leave its state to the desktop.
    QWidget& watched = active ? static_cast<QWidget&>(window) : other;
    watched.activateWindow();
    // The tool is let go only after the wanted window is active, because what counts is which
    // window is active when the run ends.
    QVERIFY(QTest::qWaitForWindowActive(&watched));
    QFile go(work_->filePath(QStringLiteral("go")));
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    auto* label = window.findChild<QLabel*>(QStringLiteral("Result"));
    QTRY_COMPARE_WITH_TIMEOUT(label->text(),
                              QStringLiteral("No damage found: the output is an exact copy of the audio."), WaitMs);
    // Counted as soon as the label has the verdict, so the announcement has to be made by then.
    QCOMPARE(spy.size(), announced ? 1 : 0);
    if (announced)
        QCOMPARE(spy[0][0].toString(), label->text());
}

void ConsoleTest::window_closedWhileTheToolRunsAsksAndStopsItWithTerm()
{
    // A shell runs its trap only when the command in the foreground has ended, but wait is
    // interrupted at once, hence the sleep in the background. The process number is written under
    // another name and then moved, so the test cannot read half of it. It comes after the trap, so
    // once it is there TERM will be caught.
    const QString tool = WriteTool(QStringLiteral("tolvek.exe"),
                                   "trap 'echo TERM > \"$record/signal\"; exit 143' TERM\n"
                                   "echo $$ > \"$record/pid.tmp\"; mv \"$record/pid.tmp\" \"$record/pid\"\n"
                                   "sleep 300 & wait\n");
    console::ToolRun run;
    QCOMPARE(run.Start(tool.toStdString(), {"tolvek.exe", "/in.ac3", "/out.ac3"}, 24, 80), 0);
    console::ConsoleWindow window(run, QStringLiteral("tolvek.exe"), "/in.ac3", "/out.ac3");
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(!Recorded(QStringLiteral("pid")).isEmpty(), WaitMs);

    // Closing is refused while the tool runs, and the question is put instead. close() returns
    // before there is an answer.
    QVERIFY(!window.close());
    // With No everything goes on as before: the window stays and the tool keeps running, and the
    // next close asks again.
    QVERIFY(Answer(window, QMessageBox::No));
    QVERIFY(window.isVisible());
    QVERIFY(run.Running());

    QVERIFY(!window.close());
    QVERIFY(Answer(window, QMessageBox::Yes));
    // After Yes the window is not closed by the test. It closes by itself once the tool has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), WaitMs);
    QCOMPARE(Recorded(QStringLiteral("signal")), QByteArray("TERM"));
    // The script caught TERM and left with exit 143, so this is an exit code and not an end by a
    // signal.
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("Result"))->text(), QStringLiteral("failed, exit code 143"));
    QVERIFY(!Exists(run.Id()));
}

void ConsoleTest::window_toolEndingWhileAskingTakesTheQuestionDown()
{
    // The tool ends, its output made, while the window asks whether to stop it.
    const QString tool = WriteTool(QStringLiteral("tolvek.exe"),
                                   "echo $$ > \"$record/pid.tmp\"; mv \"$record/pid.tmp\" \"$record/pid\"\n"
                                   "while [ ! -e \"$record/go\" ]; do sleep 0.05; done\n"
                                   "echo 'Repaired: 3 damaged frames (0.1 s) replaced by silence.'; : > \"$2\"\n");
    const QByteArray output = QFile::encodeName(work_->filePath(QStringLiteral("out.ac3")));
    console::ToolRun run;
    QCOMPARE(run.Start(tool.toStdString(), {"tolvek.exe", "/in.ac3", output.toStdString()}, 24, 80), 0);
    console::ConsoleWindow window(run, QStringLiteral("tolvek.exe"), "/in.ac3", output);
    // Long enough to be announced, were the user not answering the window.
    window.SetLongRun(0);
    QSignalSpy announced(&window, &console::ConsoleWindow::Announced);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(!Recorded(QStringLiteral("pid")).isEmpty(), WaitMs);

    auto* result = window.findChild<QLabel*>(QStringLiteral("Result"));
    const QString verdict = QStringLiteral("Repaired: 3 damaged frames (0.1 s) replaced by silence.");
    // As a user would: the tool is let go once the question shows, and a
    // question still there after the end is answered Yes.
    bool asked = false;
    QTimer user;
    user.setInterval(20);
    // Runs on a timer so that it acts from within the event loop, as a user would, whether or not
    // the question blocks its caller. Its first tick with a question lets the tool go; later ones
    // answer a question that is still up after the result has changed.
    connect(&user, &QTimer::timeout, this, [&] {
        auto* question = window.findChild<QMessageBox*>();
        if (question == nullptr || !question->isVisible())
            return;
        if (!asked) {
            asked = true;
            QFile go(work_->filePath(QStringLiteral("go")));
            // In a lambda QVERIFY leaves just the lambda when it fails. The test function then
            // runs on into its time limit.
            QVERIFY(go.open(QIODevice::WriteOnly));
        } else if (result->text() != QStringLiteral("running")) {
            question->button(QMessageBox::Yes)->click();
        }
    });
    user.start();
    // Queued, so that the close happens inside the event loop of the wait below. Should it block
    // on the question, the timer can still run.
    QMetaObject::invokeMethod(&window, "close", Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(asked && !run.Running(), WaitMs);
    // The box may have been deleted or merely hidden; either counts as taken down.
    QTRY_VERIFY_WITH_TIMEOUT(
        window.findChild<QMessageBox*>() == nullptr || !window.findChild<QMessageBox*>()->isVisible(), WaitMs);
    user.stop();
    QCOMPARE(result->text(), verdict);
    QCOMPARE(window.windowTitle(), QStringLiteral("tolvek.exe - in.ac3 - ") + verdict);
    // The question was about stopping the tool, and with the tool ended it no longer applies. The
    // window stays, so that the user sees the verdict and can open the folder.
    QVERIFY(window.isVisible());
    QVERIFY(window.findChild<QPushButton*>(QStringLiteral("OpenFolder"))->isVisible());
    // The user was answering the window: nothing to announce.
    QCOMPARE(announced.size(), 0);
    // With the tool ended, the window closes without a question.
    QVERIFY(window.close());
}

void ConsoleTest::window_closedAgainWhileStoppingEndsAToolThatIgnoresTerm()
{
    const QString tool = WriteTool(QStringLiteral("tolvek.exe"),
                                   "trap '' TERM\n"
                                   "echo $$ > \"$record/pid.tmp\"; mv \"$record/pid.tmp\" \"$record/pid\"\n"
                                   "sleep 300 & wait\n");
    console::ToolRun run;
    QCOMPARE(run.Start(tool.toStdString(), {"tolvek.exe"}, 24, 80), 0);
    console::ConsoleWindow window(run, QStringLiteral("tolvek.exe"), {}, {});
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(!Recorded(QStringLiteral("pid")).isEmpty(), WaitMs);

    window.close();
    QVERIFY(Answer(window, QMessageBox::Yes));
    auto* result = window.findChild<QLabel*>(QStringLiteral("Result"));
    // The label changes as part of the answer, before the tool has reacted. Here it never would,
    // and the window stays open meanwhile.
    QCOMPARE(result->text(), QStringLiteral("stopping"));
    QVERIFY(window.isVisible());
    QVERIFY(run.Running());

    // The second close asks nothing: it ends the tool with signal 9, which a process cannot
    // ignore, and the window goes once that has happened.
    window.close();
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), WaitMs);
    QCOMPARE(result->text(), QStringLiteral("ended by signal 9"));
    QVERIFY(!Exists(run.Id()));
}

void ConsoleTest::inputOfReport_readsACaptureOffTheReportsHeadline_data()
{
    // The first lines of a run, as Terminal::FirstLines gives them.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("input");
    const QString verdict = QString::fromUtf8(CaptureVerdict);
    QTest::newRow("transport stream") << QStringList {verdict, QString::fromUtf8(TransportInput)}
                                      << int(console::ReportedInput::TransportStream);
    // Packets of 192 bytes instead of 188 are the same kind of stream for this purpose, so both
    // give TransportStream.
    QTest::newRow("M2TS") << QStringList {verdict, QStringLiteral("input: MPEG transport stream, 192-byte packets "
                                                                  "with time codes (M2TS); audio PID 0x1100 (4352)")}
                          << int(console::ReportedInput::TransportStream);
    QTest::newRow("program stream") << QStringList {verdict, QStringLiteral("input: MPEG program stream; audio AC-3 "
                                                                            "substream 0x80 of private stream 1")}
                                    << int(console::ReportedInput::ProgramStream);
    // A warning on standard error can come between the verdict and the input line, as both streams
    // share the terminal. The input line is therefore looked for and not taken from a fixed place.
    QTest::newRow("after a warning on standard error")
        << QStringList {verdict,
                        QStringLiteral("tolvek.exe: warning: cannot give 'out.ac3' the mode 0644: Function not "
                                       "implemented"),
                        QStringLiteral("input: MPEG program stream; audio AC-3 in PES packets of stream 0xBD")}
        << int(console::ReportedInput::ProgramStream);
    QTest::newRow("bare stream") << QStringList {verdict, QStringLiteral("input: AC-3 stream")}
                                 << int(console::ReportedInput::Other);
    QTest::newRow("WAV") << QStringList {verdict, QStringLiteral("input: WAV file (format tag 0x2000), AC-3 stream")}
                         << int(console::ReportedInput::Other);
    // Names a transport stream, but without a verdict before it or "input: " in front, so another
    // program's text cannot bring up the offer.
    QTest::newRow("another program's words")
        << QStringList {QStringLiteral("usage: x INPUT"), QStringLiteral("MPEG transport stream, 188-byte packets")}
        << int(console::ReportedInput::Other);
    QTest::newRow("nothing") << QStringList {} << int(console::ReportedInput::Other);
}

void ConsoleTest::inputOfReport_readsACaptureOffTheReportsHeadline()
{
    QFETCH(QStringList, lines);
    QFETCH(int, input);
    std::vector<std::string> report;
    for (const QString& line : lines)
        report.push_back(line.toStdString());
    // Compared as int, the type of the column, so that the enumeration needs no registration with
    // Qt's meta-types.
    QCOMPARE(int(console::InputOfReport(report)), input);
}

// An output that is a recording already needs no offer to save one. The extension is read from the
// last part of the path, after its last dot, whatever its case.
void ConsoleTest::namesRecording_followsTheExtensionAsTheToolDoes_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("recording");
    QTest::newRow("Matroska") << QByteArray("/d/film.mkv") << true;
    QTest::newRow("in capitals") << QByteArray("/d/FILM.MKV") << true;
    QTest::newRow("Matroska audio") << QByteArray("/d/radio.mka") << true;
    QTest::newRow("transport stream") << QByteArray("/d/film.ts") << true;
    QTest::newRow("M2TS") << QByteArray("/d/film.m2ts") << true;
    QTest::newRow("program stream, which the tool refuses") << QByteArray("/d/film.vob") << true;
    QTest::newRow("the bare stream") << QByteArray("/d/film.fixed.ac3") << false;
    // The last extension decides: ".ac3" makes it a bare stream although ".mkv" stands before it.
    QTest::newRow("a container before the extension") << QByteArray("/d/film.mkv.ac3") << false;
    QTest::newRow("no extension") << QByteArray("/d/film") << false;
    // A dot at the start of a name marks it as hidden and begins no extension, so the name is
    // ".mkv" and has none.
    QTest::newRow("a hidden name") << QByteArray("/d/.mkv") << false;
    // The dot belongs to the folder. Searching the whole path for the last dot would give
    // "ts/film" as the extension.
    QTest::newRow("the folder's dot") << QByteArray("/d.ts/film") << false;
}

void ConsoleTest::namesRecording_followsTheExtensionAsTheToolDoes()
{
    QFETCH(QByteArray, output);
    QFETCH(bool, recording);
    QCOMPARE(console::NamesRecording(output), recording);
}

void ConsoleTest::offeredRecordingName_isTheOutputsNameWithMkvButNeverInput_data()
{
    // Names in the work folder; what is there beforehand: a file, or a link to INPUT.
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QByteArray>("linkToInput");
    QTest::addColumn<QByteArray>("offered");
    // Just the last extension is replaced, so "cap.fixed.ac3" keeps its ".fixed".
    QTest::newRow("the extension replaced") << QByteArray("cap.fixed.ac3") << QByteArray("cap.ts") << QByteArray()
                                            << QByteArray() << QByteArray("cap.fixed.mkv");
    QTest::newRow("no extension") << QByteArray("out") << QByteArray("cap.ts") << QByteArray() << QByteArray()
                                  << QByteArray("out.mkv");
    // The whole name is taken as the stem, as a leading dot begins no extension, and ".mkv" is
    // added after it.
    QTest::newRow("a hidden name") << QByteArray(".ac3") << QByteArray("cap.ts") << QByteArray() << QByteArray()
                                   << QByteArray(".ac3.mkv");
    // A name in use is offered anyway. Whether the file may be replaced is asked when the name is
    // chosen.
    QTest::newRow("taken: offered all the same")
        << QByteArray("cap.fixed.ac3") << QByteArray("cap.ts") << QByteArray("cap.fixed.mkv") << QByteArray()
        << QByteArray("cap.fixed.mkv");
    // The plain name would be "film.mkv", the very file the recording is made from, and writing it
    // would destroy the source. ".repaired" is put in to step aside.
    QTest::newRow("INPUT itself") << QByteArray("film.ac3") << QByteArray("film.mkv") << QByteArray("film.mkv")
                                  << QByteArray() << QByteArray("film.repaired.mkv");
    // The names differ, but the link leads to INPUT, so writing through it would hit the same
    // file. The comparison has to be of the files and not of their names.
    QTest::newRow("a link to INPUT") << QByteArray("film.ac3") << QByteArray("cap.ts") << QByteArray("cap.ts")
                                     << QByteArray("film.mkv") << QByteArray("film.repaired.mkv");
}

void ConsoleTest::offeredRecordingName_isTheOutputsNameWithMkvButNeverInput()
{
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, linkToInput);
    QFETCH(QByteArray, offered);
    if (!existing.isEmpty()) {
        QFile file(QFile::decodeName(WorkFile(existing)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Made after the file it points to, so the link leads to something that exists when the name
    // is worked out.
    if (!linkToInput.isEmpty())
        QVERIFY(::symlink(WorkFile(input).constData(), WorkFile(linkToInput).constData()) == 0);
    QCOMPARE(console::OfferedRecordingName(WorkFile(output), WorkFile(input)), WorkFile(offered));
}

void ConsoleTest::window_offersTheRecordingOnlyAfterACapturesRepairToABareStream_data()
{
    // The fake tool gets the input and the output, "$2", in the work folder.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("offered");
    // A capture's report without an output. Each row adds what the run does next: make the file,
    // print more, fail or be killed.
    const QByteArray report = "echo '" + CaptureVerdict + "'; echo '" + TransportInput + "'\n";
    QTest::newRow("transport stream repaired to a bare stream") << report + ": > \"$2\"\n"
                                                                << QByteArray("cap.fixed.ac3") << true;
    QTest::newRow("program stream repaired to a bare stream")
        << QByteArray("echo 'No damage found: the output is an exact copy of the audio.'\n"
                      "echo 'input: MPEG program stream; audio AC-3 substream 0x80 of private stream 1'; : > \"$2\"\n")
        << QByteArray("vob.fixed.ac3") << true;
    // 20,000 more lines follow the report, so it can no longer be read from the end of the output
    // or from the screen.
    QTest::newRow("a report whose headline scrolled off long ago") << report + "seq 1 20000; : > \"$2\"\n"
                                                                   << QByteArray("cap.fixed.ac3") << true;
    QTest::newRow("a bare stream repaired")
        << QByteArray("echo '" + CaptureVerdict + "'; echo 'input: AC-3 stream'; : > \"$2\"\n")
        << QByteArray("in.fixed.ac3") << false;
    QTest::newRow("a capture that failed") << report + "exit 1\n" << QByteArray("cap.fixed.ac3") << false;
    // The file exists and the report is complete, but the run was ended by a signal, so its output
    // is not trusted as a starting point.
    QTest::newRow("a capture whose repair was killed") << report + ": > \"$2\"; kill -KILL $$\n"
                                                       << QByteArray("cap.fixed.ac3") << false;
    QTest::newRow("a capture, but no output made") << report << QByteArray("cap.fixed.ac3") << false;
    // The same report and a file made, but its name ends in .mkv: the recording is what this run
    // wrote.
    QTest::newRow("a capture written as a recording already") << report + ": > \"$2\"\n"
                                                              << QByteArray("cap.mkv") << false;
}

void ConsoleTest::window_offersTheRecordingOnlyAfterACapturesRepairToABareStream()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, output);
    QFETCH(bool, offered);
    console::ToolRun run;
    const auto window =
        ShowRun(run, WriteTool(QStringLiteral("tolvek.exe"), body), WorkFile("cap.ts"), WorkFile(output));
    QVERIFY(window);
    QCOMPARE(window->findChild<QPushButton*>(QStringLiteral("SaveRecording"))->isVisible(), offered);
}

// Follows one recording from the click to the folder it lands in. The names hold blanks, both
// kinds of quotes, a backslash and stray bytes, so any step that goes through a shell or through
// text would change them and fail a comparison.
void ConsoleTest::window_savesTheRecordingFromTheSameInputAndShowsItsRun()
{
    // INPUT, and the recording's folder and name, with blanks, quotes and bytes that are not UTF-8.
    const QByteArray input = WorkFile("cap 'one' \"x\" \xe9.ts");
    const QByteArray output = WorkFile("cap 'one' \"x\" \xe9.fixed.ac3");
    const QByteArray folder = WorkFile("rec \"q\" 'x' \xff");
    const QByteArray name = folder + "/film \"cut\" 'one' \\ \xe9.mkv";
    QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    console::ToolRun run;
    const auto window = ShowRun(run, WriteTool(QStringLiteral("tolvek.exe"), CaptureTool()), input, output);
    QVERIFY(window);
    auto* save = window->findChild<QPushButton*>(QStringLiteral("SaveRecording"));
    auto* openFolder = window->findChild<QPushButton*>(QStringLiteral("OpenFolder"));
    QVERIFY(save->isVisible());

    QByteArray offered;
    // Takes the place of the Save dialog: it is given the name the dialog would have offered and
    // returns the one chosen. Its lambda notes the first and answers with the second.
    console::ConsoleWindow::SetNextRecordingName([&](const QByteArray& name_) {
        offered = name_;
        return name;
    });
    QTest::mouseClick(save, Qt::LeftButton);
    // Checked directly after the click, as the name is asked for before the click returns.
    QCOMPARE(offered, WorkFile("cap 'one' \"x\" \xe9.fixed.mkv"));
    // The run shows in the same window, with its own verdict.
    auto* label = window->findChild<QLabel*>(QStringLiteral("Result"));
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), RecordingVerdict, WaitMs);
    // The title goes on naming INPUT in the second run. The byte 0xE9 cannot be shown as text and
    // appears as a replacement character, while the file names below keep it.
    const QString title = QStringLiteral(u"tolvek.exe - cap 'one' \"x\" \uFFFD.ts");
    QCOMPARE(window->windowTitle(), title + QStringLiteral(" - ") + RecordingVerdict);
    const QList<QPair<QByteArray, QByteArray>> runs = Runs();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[0], qMakePair(input, output));
    // The same INPUT as the first run, with the chosen name as OUTPUT. The recording is made from
    // the capture and not from the repaired stream.
    QCOMPARE(runs[1], qMakePair(input, name));
    const QString shown = window->findChild<QPlainTextEdit*>(QStringLiteral("Output"))->toPlainText();
    // The second run adds to the text instead of replacing it: the first report, an empty line, a
    // line naming the new file, then the second report. The user can still read what the repair
    // found.
    QCOMPARE(shown, QString::fromUtf8(CaptureVerdict + '\n' + TransportInput + "\n\nSaving the recording as ")
                        + QFile::decodeName(name) + u'\n' + RecordingVerdict + u'\n'
                        + QString::fromUtf8(TransportInput));

    // Open Output Folder shows the recording, and nothing more is offered.
    QVERIFY(!save->isVisible());
    QVERIFY(openFolder->isVisible());
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QTest::mouseClick(openFolder, Qt::LeftButton);
    QTRY_COMPARE(catcher.opened.size(), 1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // The recording's folder and no longer that of the repaired stream, so the button follows the
    // latest output.
    QCOMPARE(catcher.opened[0].toEncoded(), "file://" + folder.toPercentEncoding("/"));
    // Names that are not UTF-8 are beyond what the temporary folder removes.
    QVERIFY(::unlink(name.constData()) == 0 && ::rmdir(folder.constData()) == 0);
    QVERIFY(::unlink(output.constData()) == 0);
}

void ConsoleTest::window_saveRecordingKeepsTheSaveDialogsRules_data()
{
    // The name typed in the work folder (none: the dialog is cancelled), the
    // answer to any box the dialog's rules show, its text with %1 for the
    // work folder, and the recording written (none: the tool is not run again).
    QTest::addColumn<std::optional<QByteArray>>("typed");
    // An int, since a column's type has to be known to Qt's meta-types. It is cast back to a
    // button where the answerer is made.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("written");
    const QString taken = QStringLiteral("%1/cap.fixed.mkv");
    QTest::newRow("cancelled") << std::optional<QByteArray>() << int(QMessageBox::Ok) << QString() << QByteArray();
    // The rule is checked after a name has been chosen. The box says what is wrong, and with
    // nothing written the window stays as it was.
    QTest::newRow("a folder that does not exist")
        << std::optional<QByteArray>("no such folder/film.mkv") << int(QMessageBox::Ok)
        << QStringLiteral("%1/no such folder/film.mkv\nPath does not exist.\nCheck the path and try again.")
        << QByteArray();
    // No keeps the old file, and the tool is not run at all. The next row gives the other answer
    // to the same question.
    QTest::newRow("taken, not to be replaced")
        << std::optional<QByteArray>("cap.fixed.mkv") << int(QMessageBox::No)
        << taken + QStringLiteral(" already exists.\nDo you want to replace it?") << QByteArray();
    QTest::newRow("taken, to be replaced")
        << std::optional<QByteArray>("cap.fixed.mkv") << int(QMessageBox::Yes)
        << taken + QStringLiteral(" already exists.\nDo you want to replace it?") << QByteArray("cap.fixed.mkv");
    // Without an extension the tool would write a bare stream, so ".mkv" is added.
    QTest::newRow("typed without an extension")
        << std::optional<QByteArray>("film") << int(QMessageBox::Ok) << QString() << QByteArray("film.mkv");
    // An extension that already names a recording is kept, so no second one is added.
    QTest::newRow("typed as a transport stream")
        << std::optional<QByteArray>("film.ts") << int(QMessageBox::Ok) << QString() << QByteArray("film.ts");
}

void ConsoleTest::window_saveRecordingKeepsTheSaveDialogsRules()
{
    QFETCH(std::optional<QByteArray>, typed);
    QFETCH(int, answer);
    QFETCH(QString, box);
    QFETCH(QByteArray, written);
    {
        // Present in every row, though just two choose its name. Its content shows afterwards
        // whether it was left alone. The block around it closes the file before a tool runs.
        QFile old(work_->filePath(QStringLiteral("cap.fixed.mkv")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    console::ToolRun run;
    const auto window = ShowRun(run, WriteTool(QStringLiteral("tolvek.exe"), CaptureTool()), WorkFile("cap.ts"),
                                WorkFile("cap.fixed.ac3"));
    QVERIFY(window);
    auto* save = window->findChild<QPushButton*>(QStringLiteral("SaveRecording"));
    auto* openFolder = window->findChild<QPushButton*>(QStringLiteral("OpenFolder"));
    auto* label = window->findChild<QLabel*>(QStringLiteral("Result"));
    const QString shown = window->findChild<QPlainTextEdit*>(QStringLiteral("Output"))->toPlainText();

    // No value means that the dialog was cancelled. Otherwise the name is placed in the work
    // folder, the way a name typed there would be.
    console::ConsoleWindow::SetNextRecordingName(
        [&](const QByteArray&) { return typed ? std::optional<QByteArray>(WorkFile(*typed)) : std::nullopt; });
    // Made before the click, which does not return until a box it brings up has been answered.
    BoxAnswerer answerer(static_cast<QMessageBox::StandardButton>(answer));
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(answerer.texts, box.isEmpty() ? QStringList() : QStringList {box.arg(work_->path())});
    if (written.isEmpty()) {
        // Everything as it was: the repair's verdict and output, and the offer.
        QCOMPARE(label->text(), QString::fromUtf8(CaptureVerdict));
        QCOMPARE(window->findChild<QPlainTextEdit*>(QStringLiteral("Output"))->toPlainText(), shown);
        QVERIFY(save->isVisible());
        QVERIFY(openFolder->isVisible());
        // Just the repair itself was run: a refused or cancelled name must not start the tool.
        QCOMPARE(Runs().size(), 1);
        QCOMPARE(Recorded(QStringLiteral("cap.fixed.mkv")), QByteArray("old"));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!run.Running() && label->text() != QStringLiteral("running"), WaitMs);
    // The wait before this one cannot tell the new run from the finished repair, so the second
    // record is waited for as well before it is read.
    QTRY_VERIFY_WITH_TIMEOUT(Runs().size() == 2, WaitMs);
    QCOMPARE(Runs()[1].second, WorkFile(written));
}

void ConsoleTest::window_saveRecordingShowsTheSaveDialogAtTheOfferedName()
{
    console::ToolRun run;
    const auto window = ShowRun(run, WriteTool(QStringLiteral("tolvek.exe"), CaptureTool()), WorkFile("cap.ts"),
                                WorkFile("cap.fixed.ac3"));
    QVERIFY(window);
    bool shown = false;
    // Arranged before the click, because the click stays inside the dialog until it is closed. No
    // name hook is set in this test, so the real dialog comes up.
    testing_support::WhenModal<QFileDialog>(this, [&](QFileDialog& dialog) {
        shown = true;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Save the recording with the repaired sound"));
        QCOMPARE(dialog.directory().absolutePath(), work_->path());
        QCOMPARE(testing_support::NameField(dialog)->text(), QStringLiteral("cap.fixed.mkv"));
        testing_support::ClickAccept(dialog);
    });
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("SaveRecording")), Qt::LeftButton);
    // Guards against a dialog that never appeared: the checks inside the lambda would then not
    // have run, and nothing else would say so.
    QVERIFY(shown);
    QTRY_COMPARE_WITH_TIMEOUT(window->findChild<QLabel*>(QStringLiteral("Result"))->text(), RecordingVerdict, WaitMs);
    // value(1) gives an empty pair when there was no second run, so the comparison fails where an
    // index would stop the whole program.
    QCOMPARE(Runs().value(1).second, WorkFile("cap.fixed.mkv"));
}

// A failed recording takes nothing away from the repair before it, so the user can choose another
// place and try again.
void ConsoleTest::window_recordingThatFailedIsOfferedAgain()
{
    console::ToolRun run;
    const auto window = ShowRun(run, WriteTool(QStringLiteral("tolvek.exe"), CaptureTool(true)), WorkFile("cap.ts"),
                                WorkFile("cap.fixed.ac3"));
    QVERIFY(window);
    auto* save = window->findChild<QPushButton*>(QStringLiteral("SaveRecording"));
    console::ConsoleWindow::SetNextRecordingName([&](const QByteArray&) { return WorkFile("film.mkv"); });
    QTest::mouseClick(save, Qt::LeftButton);
    auto* label = window->findChild<QLabel*>(QStringLiteral("Result"));
    QTRY_COMPARE_WITH_TIMEOUT(
        label->text(),
        QStringLiteral("Nothing written: cannot write the recording: No space left on device. (failed, exit code 1)"),
        WaitMs);
    // The latest run made no file, so there is none to show, although the repaired stream is still
    // in its folder.
    QVERIFY(!window->findChild<QPushButton*>(QStringLiteral("OpenFolder"))->isVisible());
    // The repaired stream still stands: its recording is offered again, by the same name.
    QVERIFY(save->isVisible());
    QByteArray offered;
    console::ConsoleWindow::SetNextRecordingName([&](const QByteArray& name) {
        offered = name;
        // Cancels, so the click tests the offer without starting a third run.
        return std::nullopt;
    });
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(offered, WorkFile("cap.fixed.mkv"));
}

void ConsoleTest::window_toolGoneBeforeTheRecordingSaysSoAndKeepsTheOffer()
{
    const QString tool = WriteTool(QStringLiteral("tolvek.exe"), CaptureTool());
    console::ToolRun run;
    const auto window = ShowRun(run, tool, WorkFile("cap.ts"), WorkFile("cap.fixed.ac3"));
    QVERIFY(window);
    // Removed after the repair has ended, so the first run is a normal one and just the second
    // start fails.
    QVERIFY(QFile::remove(tool));
    console::ConsoleWindow::SetNextRecordingName([](const QByteArray& offered) { return offered; });
    auto* save = window->findChild<QPushButton*>(QStringLiteral("SaveRecording"));
    QTest::mouseClick(save, Qt::LeftButton);
    // Read without waiting: a failed start is known before the click returns. The result gives the
    // system's own text for the error.
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("Result"))->text(),
             QStringLiteral("cannot start tolvek.exe: No such file or directory"));
    // The repaired stream is still there to show, and to try again from.
    QVERIFY(save->isVisible());
    // Unlike after a run that failed, the folder is still offered. No run took place, so the last
    // output is the repaired stream.
    QVERIFY(window->findChild<QPushButton*>(QStringLiteral("OpenFolder"))->isVisible());
}

void ConsoleTest::window_savesTheRealToolsRecording_data()
{
    // Captures without a picture: the recording holds their sound alone.
    const std::vector<tolvek::test::Bytes> frames(20, tolvek::buildSilentFrame(tolvek::test::kStereo));
    QTest::addColumn<QByteArray>("capture");
    QTest::addColumn<QString>("verdict");
    const auto asBytes = [](const tolvek::test::Bytes& bytes) {
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    };
    std::vector<tolvek::test::Bytes> damaged = frames;
    // One bit in the sixth frame of the copy, so the transport stream has a single damaged frame
    // while the program stream below stays intact.
    damaged[5][300] ^= 1;
    QTest::newRow("damaged transport stream")
        << asBytes(tolvek::test::tsFile(tolvek::test::tsStream(damaged)))
        << QStringLiteral("Repaired: 1 of the recording's 1 AC-3 stream; written with every stream of the programme.");
    // The capture is intact here, and the verdict says so, but a recording is written all the
    // same.
    QTest::newRow("program stream")
        << asBytes(tolvek::test::psFile(frames))
        << QStringLiteral(
               "No damage found: the recording's 1 AC-3 stream is intact; written with every stream of the programme.");
}

void ConsoleTest::window_savesTheRealToolsRecording()
{
    QFETCH(QByteArray, capture);
    QFETCH(QString, verdict);
    {
        // The block closes the file, and so writes it out, before the tool reads it. The name ends
        // in .ts for the program stream too, so the tool has to go by the content.
        QFile file(QFile::decodeName(WorkFile("cap.ts")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(capture);
    }
    console::ToolRun run;
    const auto window = ShowRun(run, QStringLiteral(TOLVEK_EXE), WorkFile("cap.ts"), WorkFile("cap.fixed.ac3"));
    QVERIFY(window);
    console::ConsoleWindow::SetNextRecordingName([](const QByteArray& offered) { return offered; });
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("SaveRecording")), Qt::LeftButton);
    auto* label = window->findChild<QLabel*>(QStringLiteral("Result"));
    // Works because a started run has put "running" back in the label by the time the click
    // returns. Otherwise the repair's own verdict would be read here.
    QTRY_VERIFY_WITH_TIMEOUT(label->text() != QStringLiteral("running"), WaitMs);
    QCOMPARE(label->text(), verdict);
    QVERIFY(window->findChild<QPushButton*>(QStringLiteral("OpenFolder"))->isVisible());
    // The real tool is expected to write data, so the file's size is checked too; the fake tools
    // just make an empty one.
    QVERIFY(QFileInfo(QFile::decodeName(WorkFile("cap.fixed.mkv"))).size() > 0);
}

// Runs the host as a separate program, since a process cannot be killed and go on to check what
// followed. Two hosts are used, one for a tool that ends first and one for a host that does.
void ConsoleTest::host_killedHangsUpOnItsToolAndReapsAToolThatEnded()
{
    // The first tool ends at once and must not linger as a zombie under the
    // host; the second is still running when the host is killed.
    const QString quick = WriteTool(
        QStringLiteral("quick"), "echo $$ > \"$record/quick.tmp\"; mv \"$record/quick.tmp\" \"$record/quick.pid\"\n");
    // The trap notes the hang-up, and the sleep in the background lets it run at once. The process
    // number is written after the trap is set, so a host killed once the number is there finds the
    // tool prepared.
    const QString slow = WriteTool(QStringLiteral("slow"),
                                   "trap 'echo HUP > \"$record/signal\"; exit 129' HUP\n"
                                   "echo $$ > \"$record/slow.tmp\"; mv \"$record/slow.tmp\" \"$record/slow.pid\"\n"
                                   "sleep 300 & wait\n");
    QProcess quickHost, slowHost;
    // What follows "--" is the program to run and its arguments, not options of the host.
    quickHost.start(QStringLiteral(TOLVEK_CONSOLE), {QStringLiteral("--"), quick});
    slowHost.start(QStringLiteral(TOLVEK_CONSOLE), {QStringLiteral("--"), slow});
    QVERIFY(quickHost.waitForStarted() && slowHost.waitForStarted());

    QTRY_VERIFY_WITH_TIMEOUT(!Recorded(QStringLiteral("quick.pid")).isEmpty(), WaitMs);
    const pid_t quickTool = Recorded(QStringLiteral("quick.pid")).toInt();
    // Gone from /proc altogether, so the host has reaped it. The next check shows that the host is
    // still there, which rules out that its own end let another process do so.
    QTRY_VERIFY_WITH_TIMEOUT(!Exists(quickTool), WaitMs);
    QCOMPARE(quickHost.state(), QProcess::Running);

    QTRY_VERIFY_WITH_TIMEOUT(!Recorded(QStringLiteral("slow.pid")).isEmpty(), WaitMs);
    const pid_t slowTool = Recorded(QStringLiteral("slow.pid")).toInt();
    // Shows that the number is right and the tool alive; without it the waits below could succeed
    // for a process that was never there.
    QVERIFY(Exists(slowTool));
    ::kill(static_cast<pid_t>(slowHost.processId()), SIGKILL);
    QVERIFY(slowHost.waitForFinished());
    // SIGKILL leaves the host no chance to act, so the signal has to come from the kernel, which
    // hangs up on the terminal's processes when the host's end of it is closed.
    QTRY_COMPARE_WITH_TIMEOUT(Recorded(QStringLiteral("signal")), QByteArray("HUP"), WaitMs);
    // With its parent gone, the tool is handed to another process of the system to be reaped,
    // which can take a moment.
    QTRY_VERIFY_WITH_TIMEOUT(!Exists(slowTool), WaitMs);

    // The quick tool's host keeps its window open after the tool has ended, so it has to be ended
    // here.
    quickHost.kill();
    quickHost.waitForFinished();
}

// Makes the application object before the tests are run, which the widgets need. The generated
// code included below it is required because this source file itself declares classes with
// Q_OBJECT.
QTEST_MAIN(ConsoleTest)
#include "ConsoleTest.moc"
