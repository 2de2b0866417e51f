/*
 * Supplies in-memory dialogs, captions, windows and a shell, so that the core commands run without
 * a screen or a started process. A test first queues dialog answers or sets the public fields,
 * then runs a command, and finally reads back the captions and the recorded launches.
 */
#pragma once
// Scripted stand-ins for the platform operations the core uses.

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform.h"

namespace fakes {

// Each Execute takes the next scripted answer: a path to confirm, or a cancel.
class Dialog : public core::FileDialog {
public:
    void WillConfirm(std::string path)
    {
        answers_.push_back(std::move(path));
        cancels_.push_back(false);
    }
    void WillCancel()
    {
        // The empty entry keeps both queues the same length, because Execute pops them together.
        answers_.emplace_back();
        cancels_.push_back(true);
    }

    bool Execute() override
    {
        // Throwing here keeps an unplanned dialog from passing as a cancel.
        if (answers_.empty())
            throw std::logic_error("dialog shown without a scripted answer");
        const bool cancelled = cancels_.front();
        // A cancel leaves fileName_ at the last confirmed path, and FileName() goes on returning
        // it.
        if (!cancelled)
            fileName_ = answers_.front();
        answers_.pop_front();
        cancels_.pop_front();
        return !cancelled;
    }
    std::string FileName() const override { return fileName_; }

private:
    std::deque<std::string> answers_;
    std::deque<bool> cancels_;
    std::string fileName_;
};

class Text : public core::StatusText {
public:
    explicit Text(std::string caption) : caption_(std::move(caption)) {}
    std::string Caption() const override { return caption_; }
    void SetCaption(const std::string& caption) override { caption_ = caption; }

private:
    std::string caption_;
};

class Window : public core::OwnerWindow {
public:
    core::WindowHandle handle = 0x1234;
    bool fails = false;
    core::WindowHandle Handle() override
    {
        if (fails)
            throw std::runtime_error("no window");
        return handle;
    }
};

// Records each request with copies of the strings it points to.
struct RecordedLaunch {
    core::WindowHandle owner;
    std::string operation, file, parameters;
    bool hasDirectory;
    int showCommand;
    std::vector<std::string> arguments;
};

class Shell : public core::Shell {
public:
    std::vector<RecordedLaunch> launches;
    // ShellExecute reports success with values above 32, so 42 succeeds and a test can set 2 to
    // fail.
    std::intptr_t result = 42;
    std::intptr_t ShellExecuteA(const core::LaunchRequest& request) override
    {
        launches.push_back({request.owner, request.operation, request.file, request.parameters,
                            request.directory != nullptr, request.showCommand, request.arguments});
        return result;
    }
};

}  // namespace fakes
