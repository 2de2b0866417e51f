/*
 * Keeps a list of windows, one line of text for each process, in a file that the processes share.
 * Update does the work for the public methods: it opens and checks the file, takes a lock, parses
 * the entries, hands them to a callback and writes them back if that returns true. Others, Record,
 * Claim and Forget differ in their callbacks, and know their own entry by its process id. Entries
 * of ended processes are dropped in parsing, so they leave the file at the next rewrite.
 */
#include "OpenWindows.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "Placement.h"

namespace console {
namespace {

// The entries are small; a file larger than this was not written by a host.
constexpr size_t MaxBytes = 1 << 16;

bool Running(pid_t pid)
{
    // Signal 0 delivers nothing and only tests that the process exists; EPERM means it does, under
    // another user. Ids of 0 and below are refused first, as kill takes those for groups of
    // processes.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Reads a whole number within [low, high] from text at at, and the blanks after it.
bool ReadNumber(std::string_view text, size_t& at, long long low, long long high, long long& number)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + at, end, number);
    // A figure too large for long long comes back as an error, so the range test sees only numbers
    // that were really read.
    if (error != std::errc() || number < low || number > high)
        return false;
    at = static_cast<size_t>(stop - text.data());
    while (at < text.size() && text[at] == ' ')
        ++at;
    return true;
}

// One host's entry: its process id, its window's frame and the frame's edges.
// Figures beyond any screen are refused, so that no sum of them overflows.
std::optional<OpenWindows::Window> ParseEntry(std::string_view line)
{
    constexpr long long far = MaxCoordinate;
    long long figures[9] {};
    // The order is that of Format: host, then x, y, width and height, then the left, top, right
    // and bottom edges. Sizes start at 1, so an empty frame is refused.
    const std::array<std::pair<long long, long long>, 9> ranges {{
        {1, std::numeric_limits<pid_t>::max()},
        {-far, far},
        {-far, far},
        {1, far},
        {1, far},
        {0, far},
        {0, far},
        {0, far},
        {0, far},
    }};
    size_t at = 0;
    for (size_t field = 0; field < ranges.size(); ++field)
        if (!ReadNumber(line, at, ranges[field].first, ranges[field].second, figures[field]))
            return std::nullopt;
    // A tenth figure or other trailing text spoils the whole entry.
    if (at != line.size())
        return std::nullopt;
    const auto figure = [&figures](size_t field) { return static_cast<int>(figures[field]); };
    return OpenWindows::Window {static_cast<pid_t>(figures[0]), QRect(figure(1), figure(2), figure(3), figure(4)),
                                QMargins(figure(5), figure(6), figure(7), figure(8))};
}

std::vector<OpenWindows::Window> Parse(std::string_view text)
{
    std::vector<OpenWindows::Window> windows;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::optional<OpenWindows::Window> window = ParseEntry(text.substr(at, end - at));
        // Steps over the newline. After a last line without one, at ends up one past the size,
        // which ends the loop.
        at = end + 1;
        if (window && Running(window->host))
            windows.push_back(*window);
    }
    return windows;
}

std::string Format(const std::vector<OpenWindows::Window>& windows)
{
    std::string text;
    for (const OpenWindows::Window& window : windows) {
        const QRect& f = window.frame;
        const QMargins& e = window.edges;
        // The longest line fits: 20 characters for a 64-bit host, 11 for each of eight ints, 9
        // separators and the final null make 118.
        char line[160];
        std::snprintf(line, sizeof line, "%ld %d %d %d %d %d %d %d %d\n", static_cast<long>(window.host), f.x(), f.y(),
                      f.width(), f.height(), e.left(), e.top(), e.right(), e.bottom());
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

template <class Change>
std::vector<OpenWindows::Window> OpenWindows::Update(Change change) const
{
    // Every early return here leaves change uncalled, which Claim relies on to tell that the file
    // was of no use.
    if (file_.isEmpty())
        return {};
    // Not waited on, and not followed: whatever else lies at that name (a FIFO,
    // a link, another user's file) is left alone, and nothing is kept.
    const int fd = ::open(QFile::encodeName(file_).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0)
        return {};
    struct stat status {};
    // Checked on the open descriptor rather than the name, so the answer holds for the very file
    // that is read and written below.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || status.st_size > static_cast<off_t>(MaxBytes)) {
        ::close(fd);
        return {};
    }
    // A signal may interrupt the wait, which is then taken up again. The lock goes when fd is
    // closed, after the rewrite.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        // The offset is the amount read so far, so a short read simply carries on from there.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || text.size() > MaxBytes)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    std::vector<Window> windows = Parse(text);
    if (change(windows)) {
        const std::string written = Format(windows);
        // Emptied first, as a shorter list would otherwise leave the tail of the old one behind
        // it.
        if (::ftruncate(fd, 0) == 0) {
            size_t done = 0;
            while (done < written.size()) {
                const ssize_t put =
                    ::pwrite(fd, written.data() + done, written.size() - done, static_cast<off_t>(done));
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
    // Returning false leaves the file as it was; this host's own entry is taken out of the
    // returned copy only.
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
        windows.erase(
            std::remove_if(windows.begin(), windows.end(), [self](const Window& w) { return w.host == self; }),
            windows.end());
        // The old entry is gone and the new one goes last, so the list runs from the earliest
        // recorded to the latest.
        windows.push_back({self, frame, edges});
        return true;
    });
}

void OpenWindows::Claim(const std::function<std::optional<Window>(const std::vector<Window>& others)>& choose) const
{
    const pid_t self = ::getpid();
    bool chosen = false;
    Update([&](std::vector<Window>& windows) {
        chosen = true;
        windows.erase(
            std::remove_if(windows.begin(), windows.end(), [self](const Window& w) { return w.host == self; }),
            windows.end());
        const std::optional<Window> mine = choose(windows);
        // With no pick the file is not rewritten, so an entry this host had there before stays.
        if (!mine)
            return false;
        windows.push_back({self, mine->frame, mine->edges});
        return true;
    });
    // The callback never ran, so choose runs here instead: it is called once either way, but this
    // pick is not recorded.
    if (!chosen)
        choose({});
}

void OpenWindows::Forget() const
{
    const pid_t self = ::getpid();
    Update([self](std::vector<Window>& windows) {
        windows.erase(
            std::remove_if(windows.begin(), windows.end(), [self](const Window& w) { return w.host == self; }),
            windows.end());
        return true;
    });
}

}  // namespace console
