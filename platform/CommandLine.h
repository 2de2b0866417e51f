#pragma once
// The program's own arguments, kept apart from the toolkit's options.

#include <string>
#include <vector>

namespace platform {

// Qt's application object takes the options it knows (-style, -platform,
// -display and the like, with one dash or two) wherever they stand. What
// follows the first "--" is kept from it, so that a file named like one of
// them can be named there; whatever it leaves of the rest is a file too.
class CommandLine {
public:
    CommandLine(int argc, char** argv);

    // For the application object, which removes the options it takes from
    // them and refers to both for as long as it exists.
    int& ToolkitArgc() { return toolkitArgc_; }
    char** ToolkitArgv() { return toolkitArgv_.data(); }

    // The files named, as full paths: bytes as given, a relative one put
    // below the current folder. Read once the application object has taken
    // its options.
    std::vector<std::string> Files() const;

private:
    int toolkitArgc_ = 0;
    // Ends with a null pointer, as argv does.
    std::vector<char*> toolkitArgv_;
    std::vector<std::string> afterSeparator_;
};

}  // namespace platform
