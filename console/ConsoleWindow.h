#pragma once
// The tool's own window: its terminal output as it comes, its progress, and
// how it ended, in the verdict the tool's report begins with.

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Recording.h"

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QTimer;

namespace platform {
class TSaveDialog;
}

namespace console {

class OpenWindows;
class Terminal;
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
    ~ConsoleWindow() override;

    // Lets the window run program again, told its own name argv0, on the same
    // input with another output: once it has repaired a capture to a bare
    // stream, the window offers to save the recording with the repaired sound.
    void OfferRecordings(const std::string& program, const std::string& argv0);
    // Tests type the name of the next Save Recording instead of the user: the
    // dialog is not shown, choose gets the name it would offer and returns the
    // one typed, nullopt for Cancel. The dialog's rules still apply to it: the
    // default extension, the folder that must exist, the replace question.
    using NameChooser = std::function<std::optional<QByteArray>(const QByteArray& offered)>;
    static void SetNextRecordingName(NameChooser choose);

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
    // Takes run's output and end from here on.
    void Watch(ToolRun& run);
    void ReadOutput();
    void ToolEnded();
    void Refresh();
    void OpenOutputFolder();
    // Whether the run that ended, finished well or not, leaves a recording to offer.
    bool OffersRecording(bool finished);
    // Asks for the recording's name and runs the tool again to write it there.
    void SaveRecording();
    void StartRecording(const QByteArray& name);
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

    // The run shown: the one the window was made with, or the recording's.
    ToolRun* run_;
    std::unique_ptr<ToolRun> recordingRun_;
    std::unique_ptr<Terminal> terminal_;
    QString toolName_;
    QString title_;
    // As the tool was given it.
    QByteArray input_;
    QByteArray output_;
    // What runs the tool again; empty: nothing does.
    std::string program_;
    std::string argv0_;
    // The repaired stream and the capture it came from, once the window offers its recording.
    QByteArray repairedStream_;
    ReportedInput capture_ = ReportedInput::Other;
    QPlainTextEdit* text_;
    QProgressBar* progress_;
    QLabel* result_;
    QPushButton* openFolder_;
    QPushButton* saveRecording_;
    platform::TSaveDialog* saveDialog_ = nullptr;
    // The "stop it?" question while it is open.
    QMessageBox* question_ = nullptr;
    QSocketNotifier* outputNotice_ = nullptr;
    QSocketNotifier* endNotice_ = nullptr;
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
