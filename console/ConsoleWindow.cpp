#include "ConsoleWindow.h"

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
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "Progress.h"
#include "ToolRun.h"

namespace console {
namespace {

std::optional<bool> nextStopAnswer;

// Output is shown at most this often, so that a flood of it costs little.
constexpr int RefreshMilliseconds = 50;
// Read in one go before the window gets its turn again.
constexpr size_t ReadBudget = 1 << 20;

// The folder the output goes to, as bytes; a relative name is taken from the
// current folder, where the tool runs.
QByteArray FolderOf(const QByteArray& file)
{
    const qsizetype slash = file.lastIndexOf('/');
    if (slash == 0)
        return "/";
    char current[4096];
    const QByteArray here = getcwd(current, sizeof current) ? QByteArray(current) : QByteArray("/");
    if (slash < 0)
        return here;
    const QByteArray folder = file.left(slash);
    return folder.startsWith('/') ? folder : here + '/' + folder;
}

}  // namespace

ConsoleWindow::ConsoleWindow(ToolRun& run, const QString& toolName, const QByteArray& input, const QByteArray& output)
    : run_(run), terminal_(Rows, Columns, ScrollbackLines), toolName_(toolName), output_(output)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    title_ = input.isEmpty() ? toolName : toolName + QStringLiteral(" - ") + QFileInfo(QFile::decodeName(input)).fileName();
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
    openFolder_ = new QPushButton(QStringLiteral("Open Output &Folder"), this);
    openFolder_->setObjectName(QStringLiteral("OpenFolder"));
    openFolder_->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("Close"));
    connect(openFolder_, &QPushButton::clicked, this, &ConsoleWindow::OpenOutputFolder);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(progress_, 1);
    bottom->addWidget(result_, 1);
    bottom->addWidget(openFolder_);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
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
    outputNotice_ = new QSocketNotifier(run_.Output(), QSocketNotifier::Read, this);
    connect(outputNotice_, &QSocketNotifier::activated, this, &ConsoleWindow::ReadOutput);
    endNotice_ = new QSocketNotifier(run_.EndNotice(), QSocketNotifier::Read, this);
    connect(endNotice_, &QSocketNotifier::activated, this, &ConsoleWindow::ToolEnded);
}

void ConsoleWindow::SetNextStopAnswer(bool stop)
{
    nextStopAnswer = stop;
}

void ConsoleWindow::ReadOutput()
{
    char buffer[65536];
    for (size_t read = 0; read < ReadBudget;) {
        const ssize_t got = ::read(run_.Output(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // The terminal's other end closed with the tool and all it started: nothing more comes.
            if (got == 0 || errno != EAGAIN)
                outputNotice_->setEnabled(false);
            break;
        }
        terminal_.Write(buffer, static_cast<size_t>(got));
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
    for (const std::string& line : terminal_.TakeScrolledOff())
        add(line);
    const std::vector<std::string> screen = terminal_.ScreenLines();
    for (const std::string& line : screen)
        add(line);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(added);
    screenLines_ = static_cast<int>(screen.size());

    if (followingTheEnd)
        scroll->setValue(scroll->maximum());
    if (const std::optional<int> percent = ProgressPercent(terminal_.CursorLine(), toolName_.toStdString())) {
        progress_->setRange(0, 100);
        progress_->setValue(*percent);
    }
}

void ConsoleWindow::ToolEnded()
{
    const std::optional<int> status = run_.Reap();
    if (!status)
        return;
    endNotice_->setEnabled(false);
    if (outputNotice_->isEnabled())
        ReadOutput();
    refreshTimer_->stop();
    Refresh();

    const QString result = QString::fromStdString(DescribeEnd(*status));
    const bool finished = result == QStringLiteral("finished");
    progress_->setRange(0, 100);
    if (finished)
        progress_->setValue(100);
    result_->setText(result);
    setWindowTitle(title_ + QStringLiteral(" - ") + result);
    openFolder_->setEnabled(!output_.isEmpty());
    if (closeWhenEnded_)
        close();
}

void ConsoleWindow::OpenOutputFolder()
{
    // Percent-encoded from the bytes, so a folder whose name is not UTF-8 is still the right one.
    QDesktopServices::openUrl(QUrl::fromEncoded("file://" + FolderOf(output_).toPercentEncoding("/")));
}

bool ConsoleWindow::AskToStop()
{
    if (nextStopAnswer) {
        const bool stop = *nextStopAnswer;
        nextStopAnswer.reset();
        return stop;
    }
    // Kept running unless the user says otherwise: the stop cannot be undone.
    return QMessageBox::question(this, windowTitle(),
                                 toolName_ + QStringLiteral(" is still running. Stop it?\n\n"
                                                            "Stopped, it leaves the output file as it was."),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void ConsoleWindow::closeEvent(QCloseEvent* event)
{
    if (!run_.Running()) {
        event->accept();
        return;
    }
    event->ignore();
    if (closeWhenEnded_) {
        // Closed again while it is being stopped: the tool does not heed the request.
        run_.Kill();
        return;
    }
    if (!AskToStop())
        return;
    // The window goes once the tool has ended and been reaped.
    closeWhenEnded_ = true;
    result_->setText(QStringLiteral("stopping"));
    run_.Stop();
}

}  // namespace console
