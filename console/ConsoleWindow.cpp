#include "ConsoleWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "Desktop.h"
#include "Dialogs.h"
#include "Ending.h"
#include "OpenWindows.h"
#include "Progress.h"
#include "Recording.h"
#include "Terminal.h"
#include "ToolRun.h"

namespace console {
namespace {

// Output is shown at most this often, so that a flood of it costs little.
constexpr int RefreshMilliseconds = 50;
// Read in one go before the window gets its turn again.
constexpr size_t ReadBudget = 1 << 20;

// The frame is recorded once a move or resize has settled.
constexpr int FrameSettleMilliseconds = 200;

// A file's absolute name, as bytes; a relative name is taken from the current
// folder, where the tool runs.
QByteArray AbsoluteName(const QByteArray& file)
{
    if (file.startsWith('/'))
        return file;
    char current[4096];
    const QByteArray here = getcwd(current, sizeof current) ? QByteArray(current) : QByteArray("/");
    return here.endsWith('/') ? here + file : here + '/' + file;
}

// The folder of an absolute file name.
QByteArray FolderOf(const QByteArray& file)
{
    const qsizetype slash = file.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : file.left(slash);
}

bool IsRegularFile(const QByteArray& file)
{
    struct stat status {};
    return ::stat(file.constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// A file name as a line of the window's text: what a terminal would not show
// as a character (a line end, a direction mark) shows as U+FFFD.
QString ShownName(const QByteArray& file)
{
    QString shown = QFile::decodeName(file);
    for (QChar& c : shown)
        if (!c.isPrint() && !c.isSurrogate())
            c = QChar::ReplacementCharacter;
    return shown;
}

ConsoleWindow::NameChooser nextRecordingName;

}  // namespace

ConsoleWindow::ConsoleWindow(ToolRun& run, const QString& toolName, const QByteArray& input, const QByteArray& output)
    : run_(&run), terminal_(std::make_unique<Terminal>(Rows, Columns, ScrollbackLines)), toolName_(toolName),
      input_(input), output_(output.isEmpty() ? output : AbsoluteName(output))
{

    setAttribute(Qt::WA_ShowWithoutActivating);
    title_ =
        input.isEmpty() ? toolName : toolName + QStringLiteral(" - ") + QFileInfo(QFile::decodeName(input)).fileName();
    setWindowTitle(title_);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("Output"));
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setUndoRedoEnabled(false);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->setMaximumBlockCount(ScrollbackLines + Rows);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("Progress"));
    // Busy until the tool tells how far it is.
    progress_->setRange(0, 0);
    progress_->setValue(0);
    result_ = new QLabel(QStringLiteral("running"), this);
    result_->setObjectName(QStringLiteral("Result"));
    // A verdict can be long: it wraps rather than widening the window past the screen.
    result_->setWordWrap(true);
    result_->setTextFormat(Qt::PlainText);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    openFolder_ = new QPushButton(QStringLiteral("Open Output &Folder"), this);
    openFolder_->setObjectName(QStringLiteral("OpenFolder"));
    // Offered only once there is an output to show.
    openFolder_->hide();
    saveRecording_ = new QPushButton(QStringLiteral("Save &Recording..."), this);
    saveRecording_->setObjectName(QStringLiteral("SaveRecording"));
    saveRecording_->setToolTip(
        QStringLiteral("Save the capture's picture and its other streams with the repaired sound, as one file"));
    // Offered only once a capture has been repaired to a bare stream.
    saveRecording_->hide();
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("Close"));
    connect(openFolder_, &QPushButton::clicked, this, &ConsoleWindow::OpenOutputFolder);
    connect(saveRecording_, &QPushButton::clicked, this, &ConsoleWindow::SaveRecording);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(progress_, 1);
    bottom->addWidget(openFolder_);
    bottom->addWidget(saveRecording_);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_, 1);
    layout->addWidget(result_);
    layout->addLayout(bottom);

    // Sized for the terminal's screen; the user may make it smaller.
    const QFontMetrics metrics(text_->font());
    const int margins = 2 * (text_->frameWidth() + static_cast<int>(text_->document()->documentMargin()));
    text_->setMinimumSize(metrics.horizontalAdvance(QString(ShownColumns, u'M')) + margins
                              + text_->verticalScrollBar()->sizeHint().width(),
                          metrics.lineSpacing() * Rows + margins);
    adjustSize();
    const QSize full = size();
    text_->setMinimumSize(QSize(0, 0));
    layout->activate();
    resize(full);

    refreshTimer_ = new QTimer(this);
    refreshTimer_->setSingleShot(true);
    refreshTimer_->setInterval(RefreshMilliseconds);
    connect(refreshTimer_, &QTimer::timeout, this, &ConsoleWindow::Refresh);
    Watch(run);
}

ConsoleWindow::~ConsoleWindow() = default;

void ConsoleWindow::Watch(ToolRun& run)
{
    // The notifiers go before the run whose descriptors they watch.
    delete outputNotice_;
    delete endNotice_;
    run_ = &run;
    outputNotice_ = new QSocketNotifier(run.Output(), QSocketNotifier::Read, this);
    connect(outputNotice_, &QSocketNotifier::activated, this, &ConsoleWindow::ReadOutput);
    endNotice_ = new QSocketNotifier(run.EndNotice(), QSocketNotifier::Read, this);
    connect(endNotice_, &QSocketNotifier::activated, this, &ConsoleWindow::ToolEnded);
}

void ConsoleWindow::OfferRecordings(const std::string& program, const std::string& argv0)
{
    program_ = program;
    argv0_ = argv0;
}

void ConsoleWindow::SetNextRecordingName(NameChooser choose)
{
    nextRecordingName = std::move(choose);
}

void ConsoleWindow::ReadOutput()
{
    char buffer[65536];
    for (size_t read = 0; read < ReadBudget;) {
        const ssize_t got = ::read(run_->Output(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // The terminal's other end closed with the tool and all it started: nothing more comes.
            if (got == 0 || errno != EAGAIN)
                outputNotice_->setEnabled(false);
            break;
        }
        terminal_->Write(buffer, static_cast<size_t>(got));
        read += static_cast<size_t>(got);
    }
    if (!refreshTimer_->isActive())
        refreshTimer_->start();
}

void ConsoleWindow::Refresh()
{
    QScrollBar* scroll = text_->verticalScrollBar();
    const bool followingTheEnd = scroll->value() == scroll->maximum();

    QTextDocument* document = text_->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    if (screenLines_ > 0) {
        const QTextBlock first = document->findBlockByNumber(document->blockCount() - screenLines_);
        cursor.setPosition(first.position() > 0 ? first.position() - 1 : 0, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    QString added;
    bool empty = document->isEmpty();
    auto add = [&added, &empty](const std::string& line) {
        if (!empty)
            added += u'\n';
        empty = false;
        added += QString::fromStdString(line);
    };
    for (const std::string& line : terminal_->TakeScrolledOff())
        add(line);
    const std::vector<std::string> screen = terminal_->ScreenLines();
    for (const std::string& line : screen)
        add(line);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(added);
    screenLines_ = static_cast<int>(screen.size());

    if (followingTheEnd)
        scroll->setValue(scroll->maximum());
    if (const std::optional<int> percent = ProgressPercent(terminal_->CursorLine(), toolName_.toStdString())) {
        progress_->setRange(0, 100);
        progress_->setValue(*percent);
    }
}

void ConsoleWindow::ToolEnded()
{
    const std::optional<int> status = run_->Reap();
    if (!status || ended_)
        return;
    ended_ = true;
    endNotice_->setEnabled(false);
    if (outputNotice_->isEnabled())
        ReadOutput();
    refreshTimer_->stop();
    Refresh();
    // The question is moot once the tool has ended, and its promise no longer
    // holds: the output has been written. The window shows how it ended instead.
    const bool asking = question_ != nullptr && question_->isVisible();
    if (asking)
        question_->reject();

    const bool finished = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    // A tool that was stopped said nothing of how it went.
    const QString verdict = closeWhenEnded_ ? QString() : Verdict();
    const QString result = QString::fromStdString(DescribeEnd(*status, verdict.toStdString()));
    progress_->setRange(0, 100);
    if (finished)
        progress_->setValue(100);
    result_->setText(result);
    setWindowTitle(title_ + QStringLiteral(" - ") + result);
    openFolder_->setVisible(finished && !output_.isEmpty() && IsRegularFile(output_));
    saveRecording_->setVisible(OffersRecording(finished));
    if (closeWhenEnded_) {
        close();
        return;
    }
    // Timed from the tool's start: the window comes up a while after it. A
    // user answering the window's question is watching it.
    const auto took = std::chrono::steady_clock::now() - run_->Started();
    if (took >= std::chrono::milliseconds(longRun_) && !isActiveWindow() && !asking)
        Announce(result);
}

QString ConsoleWindow::Verdict() const
{
    // A line still on the screen may yet be rewritten, but not once the tool has ended.
    const std::vector<std::string> first = terminal_->FirstLines(1);
    const QString line = first.empty() ? QString() : QString::fromStdString(first.front()).trimmed();
    return IsVerdict(line.toStdString()) ? line : QString();
}

bool ConsoleWindow::OffersRecording(bool finished)
{
    if (program_.empty() || closeWhenEnded_)
        return false;
    // A recording that failed leaves the repaired stream it came from as it was: it may be tried again.
    if (recordingRun_)
        return !finished;
    if (!finished || output_.isEmpty() || NamesRecording(output_) || !IsRegularFile(output_) || input_.isEmpty()
        || input_ == "-")
        return false;
    capture_ = InputOfReport(terminal_->FirstLines(Terminal::KeptFirstLines));
    if (capture_ == ReportedInput::Other)
        return false;
    repairedStream_ = output_;
    return true;
}

void ConsoleWindow::SaveRecording()
{
    if (!saveDialog_) {
        saveDialog_ = new platform::TSaveDialog(this);
        saveDialog_->setTitle(QStringLiteral("Save the recording with the repaired sound"));
        // The tool writes the container that the name's extension names.
        QString filter = QStringLiteral("Matroska video (*.mkv)|*.mkv|");
        if (capture_ == ReportedInput::TransportStream)
            filter += QStringLiteral("MPEG transport stream (*.ts, *.m2ts, *.mts)|*.ts;*.m2ts;*.mts|");
        saveDialog_->setFilter(filter + QStringLiteral("All files (*)|*"));
        saveDialog_->setDefaultExt(QStringLiteral("mkv"));
        // The tool runs in the current folder, where a relative INPUT is found again.
        saveDialog_->setOptions(platform::TOpenDialog::ofOverwritePrompt | platform::TOpenDialog::ofPathMustExist
                                | platform::TOpenDialog::ofNoChangeDir | platform::TOpenDialog::ofHideReadOnly
                                | platform::TOpenDialog::ofEnableSizing);
    }
    const QByteArray offered = OfferedRecordingName(repairedStream_, AbsoluteName(input_));
    saveDialog_->setFileName(offered.toStdString());
    bool chosen = false;
    if (nextRecordingName) {
        const std::optional<QByteArray> typed = std::exchange(nextRecordingName, {})(offered);
        chosen = typed && saveDialog_->Take(typed->toStdString(), this);
    } else {
        chosen = saveDialog_->Execute();
    }
    if (chosen)
        StartRecording(QByteArray::fromStdString(saveDialog_->FileName()));
}

void ConsoleWindow::StartRecording(const QByteArray& name)
{
    auto run = std::make_unique<ToolRun>();
    if (const int error = run->Start(program_, {argv0_, input_.toStdString(), name.toStdString()}, Rows, Columns);
        error != 0) {
        result_->setText(
            QStringLiteral("cannot start %1: %2").arg(toolName_, QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    Watch(*run);
    // The earlier recording's run, if any, has ended.
    recordingRun_ = std::move(run);
    terminal_ = std::make_unique<Terminal>(Rows, Columns, ScrollbackLines);
    ended_ = false;
    output_ = name;

    // What the first run showed stays above, as it scrolled off.
    refreshTimer_->stop();
    screenLines_ = 0;
    QTextCursor cursor(text_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText((text_->document()->isEmpty() ? QString() : QStringLiteral("\n\n"))
                      + QStringLiteral("Saving the recording as ") + ShownName(name));
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());

    progress_->setRange(0, 0);
    progress_->setValue(0);
    result_->setText(QStringLiteral("running"));
    setWindowTitle(title_);
    openFolder_->hide();
    saveRecording_->hide();
}

void ConsoleWindow::Announce(const QString& result)
{
    QList<NotificationAction> actions {{QStringLiteral("default"), QStringLiteral("Show")}};
    if (openFolder_->isVisibleTo(this))
        actions.append({QStringLiteral("open-folder"), QStringLiteral("Open Output Folder")});
    if (saveRecording_->isVisibleTo(this))
        actions.append({QStringLiteral("save-recording"), QStringLiteral("Save Recording...")});
    Notify(
        title_, result, actions, this,
        [this](const QString& action) {
            if (action == QLatin1String("open-folder")) {
                OpenOutputFolder();
                return;
            }
            BringToFront();
            // The button may have started the recording since the notification went out.
            if (action == QLatin1String("save-recording") && saveRecording_->isVisibleTo(this))
                SaveRecording();
        },
        [this] { QApplication::alert(this); });
    emit Announced(result);
}

void ConsoleWindow::BringToFront()
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void ConsoleWindow::OpenOutputFolder()
{
    const QByteArray folder = FolderOf(output_);
    ShowInFileManager(output_, this, [folder] {
        // Percent-encoded from the bytes, so a folder whose name is not UTF-8 is still the right one.
        QDesktopServices::openUrl(QUrl::fromEncoded("file://" + folder.toPercentEncoding("/")));
    });
}

void ConsoleWindow::KeepFrameIn(const OpenWindows* windows)
{
    windows_ = windows;
    if (!frameTimer_) {
        frameTimer_ = new QTimer(this);
        frameTimer_->setSingleShot(true);
        frameTimer_->setInterval(FrameSettleMilliseconds);
        connect(frameTimer_, &QTimer::timeout, this, [this] {
            if (!isVisible())
                return;
            // Once, as soon as the window manager has framed the window.
            if (!fitted_ && frameGeometry() != geometry()) {
                fitted_ = true;
                FitOnScreen();
            }
            if (windows_) {
                const QRect frame = frameGeometry();
                const QRect inner = geometry();
                windows_->Record(frame, QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                                                 frame.right() - inner.right(), frame.bottom() - inner.bottom()));
            }
        });
    }
    frameTimer_->start();
}

void ConsoleWindow::FitOnScreen()
{
    const QScreen* shownOn = screen();
    if (shownOn == nullptr)
        return;
    // The window was sized before its frame was known; with the frame it may
    // reach past the screen's edge, at a large scale above all.
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const QMargins edges(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                         frame.bottom() - inner.bottom());
    // Scaled, Qt 6.4 puts the frame's top a title bar's height higher than
    // the window manager draws it: that much is kept free below.
    const int scaledSlack = devicePixelRatio() > 1 ? edges.top() : 0;
    const QRect available = shownOn->availableGeometry().adjusted(0, 0, 0, -scaledSlack);
    if (available.contains(frame))
        return;
    const QSize fitted = frame.size().boundedTo(available.size());
    const QPoint topLeft(std::clamp(frame.left(), available.left(), available.right() + 1 - fitted.width()),
                         std::clamp(frame.top(), available.top(), available.bottom() + 1 - fitted.height()));
    setGeometry(QRect(topLeft, fitted).marginsRemoved(edges));
}

void ConsoleWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (frameTimer_)
        frameTimer_->start();
}

void ConsoleWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (frameTimer_)
        frameTimer_->start();
}

void ConsoleWindow::AskToStop()
{
    if (question_ == nullptr) {
        // Kept running unless the user says otherwise: the stop cannot be undone.
        question_ = new QMessageBox(QMessageBox::Question, windowTitle(),
                                    toolName_
                                        + QStringLiteral(" is still running. Stop it?\n\n"
                                                         "Stopped, it leaves the output file as it was."),
                                    QMessageBox::Yes | QMessageBox::No, this);
        question_->setDefaultButton(QMessageBox::No);
        question_->setEscapeButton(QMessageBox::No);
        connect(question_, &QMessageBox::buttonClicked, this,
                [this](QAbstractButton* button) { StopAnswered(button == question_->button(QMessageBox::Yes)); });
    }
    question_->setWindowTitle(windowTitle());
    // Window-modal and not waited for: the tool may end while the user reads it.
    question_->open();
}

void ConsoleWindow::StopAnswered(bool stop)
{
    // The tool may have ended a moment before the answer, its end not yet seen:
    // then there is nothing left to stop, and the output is what it wrote.
    if (!stop)
        return;
    if (ended_ || run_->Reap()) {
        ToolEnded();
        return;
    }
    // The window goes once the tool has ended and been reaped.
    closeWhenEnded_ = true;
    result_->setText(QStringLiteral("stopping"));
    run_->Stop();
}

void ConsoleWindow::closeEvent(QCloseEvent* event)
{
    if (!run_->Running()) {
        event->accept();
        return;
    }
    event->ignore();
    if (closeWhenEnded_) {
        // Closed again while it is being stopped: the tool does not heed the request.
        run_->Kill();
        return;
    }
    AskToStop();
}

}  // namespace console
