#pragma once
// The tool's own window: its terminal output as it comes, its progress, and
// how it ended, in the verdict the tool's report begins with.

#include <QByteArray>
#include <QString>
#include <QWidget>

#include "Terminal.h"

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QTimer;

namespace console {

class OpenWindows;
class ToolRun;

class ConsoleWindow : public QWidget {
    Q_OBJECT

public:
    // The terminal is wide, so that the tool's lines stay whole and the text
    // wraps them to the window's width instead; the window starts out
    // ShownColumns wide.
    static constexpr int Rows = 24;
    static constexpr int Columns = 256;
    static constexpr int ShownColumns = 100;
    // Enough to read back a whole report, while a tool that prints without end
    // cannot use up the memory.
    static constexpr int ScrollbackLines = 5000;
    // A run that takes longer than this may have been left for other work:
    // its end is announced when its window is not the active one.
    static constexpr int LongRunMilliseconds = 5000;

    // Shows run, a tool named toolName started on input and output (file names
    // as bytes; either may be empty). run must outlive the window.
    ConsoleWindow(ToolRun& run, const QString& toolName, const QByteArray& input, const QByteArray& output);

    // Keeps the window's frame in windows, for the windows of later runs to keep clear of.
    void KeepFrameIn(const OpenWindows* windows);
    // Tests shorten what counts as a long run.
    void SetLongRun(int milliseconds) { longRun_ = milliseconds; }

signals:
    // The end of a long run was announced to the desktop, with text.
    void Announced(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ReadOutput();
    void ToolEnded();
    void Refresh();
    void OpenOutputFolder();
    // Asks whether to stop the running tool, and stops it on a Yes.
    void AskToStop();
    void StopAnswered(bool stop);
    // The report's first line once the tool has ended, if it reads as a verdict.
    QString Verdict() const;
    void Announce(const QString& result);
    // Brings the window to the front, as the user asked from its notification.
    void BringToFront();
    // Brings the window, frame and all, within its screen.
    void FitOnScreen();

    ToolRun& run_;
    Terminal terminal_;
    QString toolName_;
    QString title_;
    QByteArray output_;
    QPlainTextEdit* text_;
    QProgressBar* progress_;
    QLabel* result_;
    QPushButton* openFolder_;
    // The "stop it?" question while it is open.
    QMessageBox* question_ = nullptr;
    QSocketNotifier* outputNotice_;
    QSocketNotifier* endNotice_;
    QTimer* refreshTimer_;
    QTimer* frameTimer_ = nullptr;
    const OpenWindows* windows_ = nullptr;
    int longRun_ = LongRunMilliseconds;
    bool fitted_ = false;
    // How many of the text's last lines show the terminal's screen, which is
    // rewritten in place; those above scrolled off it and stay.
    int screenLines_ = 0;
    bool closeWhenEnded_ = false;
    bool ended_ = false;
};

}  // namespace console
