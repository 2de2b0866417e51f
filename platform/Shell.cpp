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

// Runs in the grandchild: only async-signal-safe calls from here on.
[[noreturn]] void ExecDetached(const char* program, char* const argv[], const char* directory, int errorPipe)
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
        execv(program, argv);
        error = errno;
    }
    WriteAll(errorPipe, &error, sizeof error);
    _exit(127);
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
        // Relative folders would resolve against the current directory.
        if (folder.empty() || folder[0] != '/')
            return std::nullopt;
        std::string path = folder + '/' + name;
        if (IsExecutableFile(path))
            return path;
        return std::nullopt;
    };
    if (auto found = candidate(programFolder))
        return found;
    std::string folders = searchPath != nullptr ? searchPath : "";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        if (auto found = candidate(folders.substr(start, end - start)))
            return found;
        start = end + 1;
    }
    return std::nullopt;
}

LinuxShell::LinuxShell(std::string programFolder) : programFolder_(std::move(programFolder)) {}

std::intptr_t LinuxShell::ShellExecuteA(const core::LaunchRequest& request)
{
    if (request.operation != nullptr && std::strcmp(request.operation, "open") != 0)
        return SE_ERR_NOASSOC;
    if (request.file == nullptr)
        return SE_ERR_FNF;
    const std::optional<std::string> program = FindProgram(request.file, programFolder_, getenv("PATH"));
    if (!program)
        return SE_ERR_FNF;

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed in a threaded process.
    std::vector<std::string> arguments;
    arguments.reserve(request.arguments.size() + 1);
    arguments.push_back(request.file);
    arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return SE_ERR_OOM;

    const pid_t child = fork();
    if (child < 0) {
        close(errorPipe[0]);
        close(errorPipe[1]);
        return SE_ERR_OOM;
    }
    if (child == 0) {
        // The intermediate child starts a new session and leaves at once, so
        // the tool is adopted by init: it outlives the front-end and never
        // lingers as a zombie.
        close(errorPipe[0]);
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0)
            ExecDetached(program->c_str(), argv.data(), request.directory, errorPipe[1]);
        if (grandchild < 0) {
            const int error = errno;
            WriteAll(errorPipe[1], &error, sizeof error);
        }
        _exit(0);
    }

    close(errorPipe[1]);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec; an error code arrives otherwise.
    int error = 0;
    ssize_t got;
    do {
        got = read(errorPipe[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    if (got == static_cast<ssize_t>(sizeof error))
        return error == EACCES ? SE_ERR_ACCESSDENIED : SE_ERR_FNF;
    return LaunchSucceeded;
}

}  // namespace platform
