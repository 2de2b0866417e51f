/*
 * Shares the frames of open console windows between processes through a small text file, one line
 * per window. Every access goes through Update, which locks the file, parses it, lets a callback
 * change the list and writes it back if the callback returns true. Entries of ended processes are
 * dropped while parsing, so they vanish from the file at the next write. The process id is the
 * key: Record and Forget replace or remove the caller's own entry, and Others leaves it out. With
 * an empty file name, nothing is stored and lists come back empty.
 */
#include "OpenWindows.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace console {
namespace {

// The entries are small; a file larger than this was not written by a host.
constexpr size_t MaxBytes = 1 << 16;

bool Running(pid_t pid)
{
    // Signal 0 delivers nothing and only checks that the process exists; EPERM means it does but
    // may not be signalled. Zero and negative ids are excluded because kill takes them as process
    // groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::vector<OpenWindows::Window> Parse(const std::string& text)
{
    std::vector<OpenWindows::Window> windows;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        long pid = 0;
        int x = 0, y = 0, width = 0, height = 0, left = 0, top = 0, right = 0, bottom = 0;
        char extra = 0;
        // Exactly nine conversions are wanted: a short line gives fewer, and any further non-blank
        // text fills extra and gives ten. So "12 0 0 800 600 1 30 1 1 x" is skipped even if
        // process 12 runs.
        if (std::sscanf(line.c_str(), "%ld %d %d %d %d %d %d %d %d %c", &pid, &x, &y, &width, &height, &left, &top,
                        &right, &bottom, &extra)
                == 9
            && width > 0 && height > 0 && Running(static_cast<pid_t>(pid)))
            windows.push_back({static_cast<pid_t>(pid), QRect(x, y, width, height), QMargins(left, top, right, bottom)});
    }
    return windows;
}

std::string Format(const std::vector<OpenWindows::Window>& windows)
{
    std::string text;
    for (const OpenWindows::Window& window : windows) {
        const QRect& f = window.frame;
        const QMargins& e = window.edges;
        char line[160];
        // The order of the fields must match the sscanf in Parse. The longest line, with a 64-bit
        // long and 32-bit ints, is 117 characters and fits the buffer.
        std::snprintf(line, sizeof line, "%ld %d %d %d %d %d %d %d %d\n", static_cast<long>(window.host), f.x(),
                      f.y(), f.width(), f.height(), e.left(), e.top(), e.right(), e.bottom());
        text += line;
    }
    return text;
}

}  // namespace

OpenWindows::OpenWindows(QString file) : file_(std::move(file)) {}

QString OpenWindows::DefaultFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("tolvek-console-windows"));
}

// Returns the list as change left it, even when change returns false and the file stays as it was.
template <class Change>
std::vector<OpenWindows::Window> OpenWindows::Update(Change change) const
{
    if (file_.isEmpty())
        return {};
    const int fd = ::open(QFile::encodeName(file_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return {};
    // The lock is taken before reading and kept until the descriptor is closed, so that two
    // processes changing the list at once do not lose each other's entries. A wait broken by a
    // signal starts again.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || text.size() > MaxBytes)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    std::vector<Window> windows = Parse(text);
    if (change(windows)) {
        const std::string written = Format(windows);
        // Emptied first, so that a shorter list leaves no old lines behind it. The reads above
        // moved the file position, hence pwrite with its own offset, which also resumes correctly
        // after a partial write.
        if (::ftruncate(fd, 0) == 0) {
            size_t done = 0;
            while (done < written.size()) {
                const ssize_t put = ::pwrite(fd, written.data() + done, written.size() - done, static_cast<off_t>(done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    break;
                done += static_cast<size_t>(put);
            }
        }
    }
    ::close(fd);
    return windows;
}

std::vector<OpenWindows::Window> OpenWindows::Others() const
{
    std::vector<Window> windows = Update([](std::vector<Window>&) { return false; });
    const pid_t self = ::getpid();
    windows.erase(std::remove_if(windows.begin(), windows.end(), [self](const Window& w) { return w.host == self; }),
                  windows.end());
    return windows;
}

void OpenWindows::Record(const QRect& frame, const QMargins& edges) const
{
    const pid_t self = ::getpid();
    Update([&](std::vector<Window>& windows) {
        // Removing the old entry before adding the new one keeps a single line per process,
        // however often its window moves.
        windows.erase(std::remove_if(windows.begin(), windows.end(), [self](const Window& w) { return w.host == self; }),
                      windows.end());
        windows.push_back({self, frame, edges});
        return true;
    });
}

void OpenWindows::Forget() const
{
    const pid_t self = ::getpid();
    Update([self](std::vector<Window>& windows) {
        windows.erase(std::remove_if(windows.begin(), windows.end(), [self](const Window& w) { return w.host == self; }),
                      windows.end());
        return true;
    });
}

}  // namespace console
