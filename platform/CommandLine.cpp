#include "CommandLine.h"

#include <cstring>
#include <filesystem>

namespace platform {

CommandLine::CommandLine(int argc, char** argv)
{
    int index = 0;
    for (; index < argc && (index == 0 || std::strcmp(argv[index], "--") != 0); ++index)
        toolkitArgv_.push_back(argv[index]);
    toolkitArgc_ = static_cast<int>(toolkitArgv_.size());
    toolkitArgv_.push_back(nullptr);
    for (++index; index < argc; ++index)
        afterSeparator_.emplace_back(argv[index]);
}

std::vector<std::string> CommandLine::Files() const
{
    std::vector<std::string> files;
    const auto add = [&files](const std::string& name) {
        // As the file dialog gives a name: absolute, without "." or "..". An
        // empty name stays empty, a name of no file.
        std::error_code ignored;
        const std::filesystem::path full = std::filesystem::absolute(name, ignored).lexically_normal();
        files.push_back(name.empty() || full.empty() ? name : full.string());
    };
    for (int index = 1; index < toolkitArgc_; ++index)
        add(toolkitArgv_[index]);
    for (const std::string& name : afterSeparator_)
        add(name);
    return files;
}

}  // namespace platform
