// tolvek-console: runs a command-line tool on a terminal of its own and shows
// what it prints in a window, which stays open after the tool has ended.
//
// Usage: tolvek-console [--report-fd FD] [--beside X,Y,W,H] [--] PROGRAM [INPUT [OUTPUT]]
//   --report-fd  once PROGRAM runs, or has failed to, write the error number
//                (0 once it runs) to FD as an int and close it
//   --beside     the frame of the window that asked, to place this one beside it

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMargins>
#include <QRect>
#include <QScreen>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ConsoleWindow.h"
#include "Desktop.h"
#include "OpenWindows.h"
#include "Placement.h"
#include "ToolRun.h"

namespace {

struct Options {
    int reportFd = -1;
    std::optional<QRect> beside;
    std::string program;
    std::vector<std::string> arguments;
};

// "X,Y,W,H", with figures that a screen can have.
std::optional<QRect> ParseFrame(std::string_view text)
{
    int figures[4] {};
    for (size_t field = 0; field < 4; ++field) {
        const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), figures[field]);
        const bool size = field >= 2;
        if (error != std::errc() || figures[field] > console::MaxCoordinate
            || figures[field] < (size ? 1 : -console::MaxCoordinate))
            return std::nullopt;
        text.remove_prefix(static_cast<size_t>(stop - text.data()));
        if (field < 3) {
            if (text.empty() || text.front() != ',')
                return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty())
        return std::nullopt;
    return QRect(figures[0], figures[1], figures[2], figures[3]);
}

std::optional<Options> ParseArguments(int argc, char* argv[])
{
    Options options;
    int at = 1;
    for (; at < argc; ++at) {
        if (std::strcmp(argv[at], "--report-fd") == 0 && at + 1 < argc) {
            options.reportFd = std::atoi(argv[++at]);
        } else if (std::strcmp(argv[at], "--beside") == 0 && at + 1 < argc) {
            options.beside = ParseFrame(argv[++at]);
        } else {
            if (std::strcmp(argv[at], "--") == 0)
                ++at;
            break;
        }
    }
    if (at >= argc)
        return std::nullopt;
    options.program = argv[at];
    // The tool is told its own name, as a shell tells a program it found.
    options.arguments.push_back(options.program.substr(options.program.rfind('/') + 1));
    options.arguments.insert(options.arguments.end(), argv + at + 1, argv + argc);
    return options;
}

// Places window beside the window that asked, clear of the tool's other
// windows, and within the screen whatever the scale.
void Place(QWidget& window, const std::optional<QRect>& beside, const console::OpenWindows& openWindows)
{
    const QScreen* screen = beside ? QGuiApplication::screenAt(beside->center()) : nullptr;
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    // Under the lock from reading the others' frames to recording this one's.
    openWindows.Claim(
        [&](const std::vector<console::OpenWindows::Window>& others) -> std::optional<console::OpenWindows::Window> {
            std::vector<QRect> taken;
            // The frame's edges are not known before the window is shown; those of
            // another window of the tool are the best guess.
            QMargins edges;
            for (const console::OpenWindows::Window& other : others) {
                taken.push_back(other.frame);
                edges = other.edges;
            }
            const QSize frameMinimum = window.minimumSizeHint().grownBy(edges);
            const QSize frameSize = window.size().grownBy(edges).boundedTo(available.size()).expandedTo(frameMinimum);
            if (!beside && taken.empty()) {
                // Nothing to keep clear of: the window manager places it.
                window.resize(frameSize.shrunkBy(edges));
                return std::nullopt;
            }
            const QRect frame =
                console::PlaceBeside(beside.value_or(QRect()), taken, frameSize, frameMinimum, available);
            window.setGeometry(frame.marginsRemoved(edges));
            return console::OpenWindows::Window {0, frame, edges};
        });
}

void Report(int fd, int error)
{
    if (fd < 0)
        return;
    while (write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    close(fd);
}

}  // namespace

int main(int argc, char* argv[])
{
    // The command line is read here, not by Qt: the tool's arguments go on
    // byte for byte, and Qt would take some (-style, -display) for its own.
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) {
        std::fputs("usage: tolvek-console [--report-fd FD] [--beside X,Y,W,H] [--] PROGRAM [INPUT [OUTPUT]]\n", stderr);
        return 2;
    }
    if (options->reportFd >= 0)
        fcntl(options->reportFd, F_SETFD, FD_CLOEXEC);
    // The front-end's output, inherited, may close with it; the window stays regardless.
    signal(SIGPIPE, SIG_IGN);

    // The tool starts, and the front-end that waits for word of it hears, before the window
    // system is reached: that takes longer, and the terminal holds what the tool writes.
    console::ToolRun run;
    const int error =
        run.Start(options->program, options->arguments, console::ConsoleWindow::Rows, console::ConsoleWindow::Columns);
    Report(options->reportFd, error);
    if (error != 0) {
        std::fprintf(stderr, "tolvek-console: cannot start %s: %s\n", options->program.c_str(), std::strerror(error));
        return 127;
    }

    // The window belongs with the program that started it: the same class and
    // instance name, icon and desktop entry, so that a task bar groups the two.
    char instanceOption[] = "-name";
    char instanceName[] = "tolvek-gui";
    int qtArgc = 3;
    char* qtArgv[] = {argv[0], instanceOption, instanceName, nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("tolvek GUI"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(console::DesktopEntryName));
    QIcon icon(QStringLiteral(":/tolvek-128.png"));
    icon.addFile(QStringLiteral(":/tolvek-32.png"));
    QApplication::setWindowIcon(icon);

    const std::vector<std::string>& arguments = options->arguments;
    const QByteArray input = arguments.size() > 1 ? QByteArray::fromStdString(arguments[1]) : QByteArray();
    const QByteArray output = arguments.size() > 2 ? QByteArray::fromStdString(arguments.back()) : QByteArray();
    console::ConsoleWindow window(run, QFile::decodeName(QByteArray::fromStdString(arguments[0])), input, output);
    // Started as the front-end starts it, on INPUT and OUTPUT alone, the tool
    // may be run again to save a capture's recording.
    if (arguments.size() == 3)
        window.OfferRecordings(options->program, arguments[0]);
    const console::OpenWindows openWindows;
    Place(window, options->beside, openWindows);
    window.KeepFrameIn(&openWindows);
    window.show();
    const int status = application.exec();
    openWindows.Forget();
    return status;
}
