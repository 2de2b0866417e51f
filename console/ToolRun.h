#pragma once
// Runs the tool on a pseudo-terminal of its own, as a console window runs a
// program: the tool leads a new session whose controlling terminal it is, so
// it shows its progress, and gets the hang-up when the terminal's other end
// closes with this process.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace console {

class ToolRun {
public:
    ToolRun() = default;
    ~ToolRun();
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    // Starts program with arguments (the first being its own name) in the
    // current folder on a terminal of rows x columns. Returns 0 once the
    // program runs, else the error number that kept it from running.
    int Start(const std::string& program, const std::vector<std::string>& arguments, int rows, int columns);

    // The terminal's end that reads what the tool writes; non-blocking.
    int Output() const { return terminal_; }
    // Becomes readable when the tool has ended.
    int EndNotice() const { return endNotice_; }
    pid_t Id() const { return pid_; }
    // When the tool started running.
    std::chrono::steady_clock::time_point Started() const { return started_; }
    bool Running() const { return pid_ > 0 && !status_; }

    // Collects the tool's wait status once it has ended, so it lingers as no zombie.
    std::optional<int> Reap();
    // Asks the tool and whatever it started on its terminal to end.
    void Stop();
    // Ends them without asking, for a tool that does not heed Stop.
    void Kill();

private:
    int terminal_ = -1;
    int endNotice_ = -1;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
    std::optional<int> status_;
};

}  // namespace console
