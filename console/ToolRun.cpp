/*
 * Starts a program on a new pseudo-terminal, tells when it has ended and signals its process
 * group. Start opens the terminal, forks, and learns over a close-on-exec pipe whether the exec
 * worked; only then does it set the process id that Running, Reap, Stop and Kill go by. Once the
 * end notice becomes readable, Reap collects the wait status, after which no more signals are
 * sent.
 */
#include "ToolRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace console {
namespace {

// Runs in the child: only async-signal-safe calls from here on.
[[noreturn]] void ExecOnTerminal(const char* program, char* const argv[], char* const envp[], const char* terminalName,
                                 int errorPipe)
{
    // A blocked signal mask and ignored signals survive execve, so the tool would otherwise
    // inherit the SIGPIPE that main ignores.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGHUP, SIG_DFL);

    int error = 0;
    int terminal = -1;
    // The order matters: only a session leader can take a controlling terminal. setsid also makes
    // the child's process id its group id, which Stop and Kill rely on.
    if (setsid() < 0 || (terminal = open(terminalName, O_RDWR)) < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0
        || dup2(terminal, STDIN_FILENO) < 0 || dup2(terminal, STDOUT_FILENO) < 0 || dup2(terminal, STDERR_FILENO) < 0)
        error = errno;
    if (error == 0) {
        // If a standard descriptor was closed at start, open may have returned 0, 1 or 2, and
        // closing that would take it from the tool.
        if (terminal > STDERR_FILENO)
            close(terminal);
        // Nothing of the window's (its display connection, the terminal's other end) leaks into the tool.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        execve(program, argv, envp);
        error = errno;
    }
    // Reached only on failure; the pipe is still open because close_range merely marked it
    // close-on-exec.
    while (write(errorPipe, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

}  // namespace

ToolRun::~ToolRun()
{
    if (terminal_ >= 0)
        close(terminal_);
    if (endNotice_ >= 0)
        close(endNotice_);
}

int ToolRun::Start(const std::string& program, const std::vector<std::string>& arguments, int rows, int columns)
{
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        return errno;
    char terminalName[PATH_MAX];
    const winsize size {static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    if (grantpt(terminal) != 0 || unlockpt(terminal) != 0 || ptsname_r(terminal, terminalName, sizeof terminalName) != 0
        || ioctl(terminal, TIOCSWINSZ, &size) != 0) {
        const int error = errno;
        close(terminal);
        return error;
    }
    terminal_ = terminal;

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed in a threaded process.
    std::vector<std::string> argumentCopies = arguments;
    // These pointers refer into argumentCopies, which must not change until the child has called
    // execve.
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "TERM=", 5) != 0)
            environment.emplace_back(*entry);
    // What the terminal's screen understands: xterm's sequences.
    environment.emplace_back("TERM=xterm-256color");
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(errorPipe[0]);
        close(errorPipe[1]);
        return error;
    }
    if (child == 0)
        ExecOnTerminal(program.c_str(), argv.data(), envp.data(), terminalName, errorPipe[1]);

    // With this copy left open, the read below would never see end of file after a successful
    // exec.
    close(errorPipe[1]);
    // The pipe closes on a successful exec; an error number arrives otherwise.
    int error = 0;
    ssize_t got;
    do {
        got = read(errorPipe[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        // The failed child is collected here, and pid_ stays -1, so Running remains false.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    pid_ = child;
    started_ = std::chrono::steady_clock::now();
    fcntl(terminal_, F_SETFL, fcntl(terminal_, F_GETFL) | O_NONBLOCK);
    endNotice_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (endNotice_ < 0) {
        // Without a way to learn of its end the tool could not be reaped in time.
        const int noticeError = errno;
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return noticeError;
    }
    return 0;
}

std::optional<int> ToolRun::Reap()
{
    // After a successful wait the kernel may reuse the id, so it is never waited for twice.
    if (status_ || pid_ <= 0)
        return status_;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // A result of 0 means the tool still runs. The status is kept raw: exit code 3 is stored as
    // 768.
    if (got == pid_)
        status_ = status;
    return status_;
}

void ToolRun::Stop()
{
    // The negative id addresses the whole group. Until reaped, the id cannot pass to another
    // process, which makes the Running check essential.
    if (Running())
        kill(-pid_, SIGTERM);
}

void ToolRun::Kill()
{
    if (Running())
        kill(-pid_, SIGKILL);
}

}  // namespace console
