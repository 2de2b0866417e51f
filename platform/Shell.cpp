#include "Shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace platform {
namespace {

bool IsExecutableFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Writes all of buffer to fd; only async-signal-safe calls, for use after fork.
void WriteAll(int fd, const void* buffer, size_t size)
{
    const char* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

// Runs in the grandchild: only async-signal-safe calls from here on. A console
// host gets the error pipe as its report descriptor, to say whether the tool runs.
[[noreturn]] void ExecDetached(const char* program, char* const argv[], const char* directory, int errorPipe,
                               bool passPipeToHost)
{
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    signal(SIGPIPE, SIG_DFL);

    int error = 0;
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0)
        error = errno;
    if (devNull > STDIN_FILENO)
        close(devNull);
    if (error == 0 && directory != nullptr && chdir(directory) != 0)
        error = errno;
    if (error == 0) {
        // Nothing of the front-end's (its display connection, its files) leaks into the tool.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        if (passPipeToHost) {
            const int report = errorPipe == ConsoleHostReportFd ? errorPipe : dup2(errorPipe, ConsoleHostReportFd);
            if (report < 0 || fcntl(report, F_SETFD, 0) != 0)
                error = errno;
        }
    }
    if (error == 0) {
        execv(program, argv);
        error = errno;
    }
    WriteAll(errorPipe, &error, sizeof error);
    _exit(127);
}

// The folders of a PATH value that are searched: the absolute ones, as
// relative ones would resolve against the current directory.
std::vector<std::string> SearchedFolders(const char* searchPath)
{
    std::vector<std::string> folders;
    const std::string entries = searchPath != nullptr ? searchPath : "";
    for (size_t start = 0; start <= entries.size();) {
        size_t end = entries.find(':', start);
        if (end == std::string::npos)
            end = entries.size();
        if (end > start && entries[start] == '/')
            folders.push_back(entries.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

std::string NotFoundMessage(const std::string& name, const std::string& programFolder, const char* searchPath)
{
    std::string folders;
    for (const std::string& folder : SearchedFolders(searchPath))
        folders += (folders.empty() ? "" : ", ") + folder;
    return name + " was not found, so it could not be started.\n\nIt was looked for beside this program, in "
           + programFolder + ", and then in the folders of PATH"
           + (folders.empty() ? std::string(", which names none") : ": " + folders) + ".\nNone of them holds a " + name
           + " that can be run.";
}

std::string CannotStartMessage(const std::string& name, const std::string& path, const std::string& reason)
{
    return name + " could not be started.\n\nIt was found at " + path + ", but starting it failed: " + reason + ".";
}

}  // namespace

std::string ExecutableFolder()
{
    std::vector<char> path(PATH_MAX);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size())
        return {};
    std::string executable(path.data(), static_cast<size_t>(length));
    return executable.substr(0, executable.rfind('/'));
}

std::optional<std::string> FindProgram(const std::string& name, const std::string& programFolder,
                                       const char* searchPath)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    auto candidate = [&name](const std::string& folder) -> std::optional<std::string> {
        // A relative folder would resolve against the current directory.
        if (folder.empty() || folder[0] != '/')
            return std::nullopt;
        std::string path = folder + '/' + name;
        if (IsExecutableFile(path))
            return path;
        return std::nullopt;
    };
    if (auto found = candidate(programFolder))
        return found;
    for (const std::string& folder : SearchedFolders(searchPath))
        if (auto found = candidate(folder))
            return found;
    return std::nullopt;
}

LinuxShell::LinuxShell(std::string programFolder, ShellWindows* windows)
    : programFolder_(std::move(programFolder)), windows_(windows)
{
}

std::intptr_t LinuxShell::Fail(const core::LaunchRequest& request, int code, const std::string& message)
{
    if (windows_ != nullptr)
        windows_->ReportFailure(request.owner, message);
    return code;
}

std::intptr_t LinuxShell::ShellExecuteA(const core::LaunchRequest& request)
{
    if (request.operation != nullptr && std::strcmp(request.operation, "open") != 0)
        return SE_ERR_NOASSOC;
    if (request.file == nullptr)
        return SE_ERR_FNF;
    const char* searchPath = getenv("PATH");
    const std::optional<std::string> program = FindProgram(request.file, programFolder_, searchPath);
    if (!program)
        return Fail(request, SE_ERR_FNF, NotFoundMessage(request.file, programFolder_, searchPath));

    // A console program asked to be shown gets a window of its own, as on the
    // desktop the front-end comes from: the host shows it.
    const std::string host = programFolder_ + '/' + ConsoleHostFileName;
    const bool throughHost = request.showCommand == core::SW_SHOWNA && !programFolder_.empty()
                             && programFolder_[0] == '/' && IsExecutableFile(host);

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed in a threaded process.
    std::vector<std::string> arguments;
    if (throughHost) {
        arguments = {ConsoleHostFileName, "--report-fd", std::to_string(ConsoleHostReportFd)};
        if (const std::optional<ScreenRect> frame = windows_ ? windows_->Frame(request.owner) : std::nullopt) {
            arguments.push_back("--beside");
            arguments.push_back(std::to_string(frame->x) + ',' + std::to_string(frame->y) + ','
                                + std::to_string(frame->width) + ',' + std::to_string(frame->height));
        }
        arguments.push_back("--");
        arguments.push_back(*program);
    } else {
        arguments.push_back(request.file);
    }
    arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const char* executable = throughHost ? host.c_str() : program->c_str();

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return Fail(request, SE_ERR_OOM, CannotStartMessage(request.file, *program, std::strerror(errno)));

    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(errorPipe[0]);
        close(errorPipe[1]);
        return Fail(request, SE_ERR_OOM, CannotStartMessage(request.file, *program, std::strerror(error)));
    }
    if (child == 0) {
        // The intermediate child starts a new session and leaves at once, so
        // the tool (or its host) is adopted by init: it outlives the front-end
        // and never lingers as a zombie.
        close(errorPipe[0]);
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0)
            ExecDetached(executable, argv.data(), request.directory, errorPipe[1], throughHost);
        if (grandchild < 0) {
            const int error = errno;
            WriteAll(errorPipe[1], &error, sizeof error);
        }
        _exit(0);
    }

    close(errorPipe[1]);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The tool's exec closes the pipe, or an error number arrives; the host
    // writes 0 once the tool runs.
    int error = 0;
    ssize_t got;
    do {
        got = read(errorPipe[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    if (got == static_cast<ssize_t>(sizeof error) && error != 0)
        return Fail(request, error == EACCES ? SE_ERR_ACCESSDENIED : SE_ERR_FNF,
                    CannotStartMessage(request.file, *program, std::strerror(error)));
    if (throughHost && got != static_cast<ssize_t>(sizeof error))
        return Fail(request, SE_ERR_FNF,
                    CannotStartMessage(request.file, *program,
                                       std::string("its window, ") + host + ", ended before starting it"));
    return LaunchSucceeded;
}

}  // namespace platform
