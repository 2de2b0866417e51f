#pragma once
// The tool's terminal as the window shows it: a screen that understands the
// terminal's control and escape sequences, with the lines that scroll off its
// top kept as plain text.

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace console {

class Terminal {
public:
    // At most scrollbackLines lines that scrolled off are kept until taken.
    Terminal(int rows, int columns, std::size_t scrollbackLines);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Takes the tool's output as it comes, in pieces of any size; bytes that are
    // not UTF-8 show as U+FFFD.
    void Write(const char* bytes, std::size_t size);

    // The lines that scrolled off the top since the last call, oldest first, in UTF-8.
    std::vector<std::string> TakeScrolledOff();
    // The screen's lines down to the last one that holds text or the cursor,
    // without trailing blanks.
    std::vector<std::string> ScreenLines() const;
    // The line the cursor is on, without trailing blanks.
    std::string CursorLine() const;
    // The first count (at most KeptFirstLines) lines of all the output, where the report's headline
    // is: those that scrolled off are kept when the scroll-back has long
    // dropped them, and no later output can change them; those still on the
    // screen may yet be rewritten while output comes.
    std::vector<std::string> FirstLines(std::size_t count) const;

    // How many of the first lines that scroll off are kept for FirstLines.
    static constexpr std::size_t KeptFirstLines = 8;

private:
    // libvterm's callbacks, which reach the members.
    struct Callbacks;
    std::string Line(int row) const;

    VTerm* terminal_;
    VTermScreen* screen_;
    int rows_;
    std::size_t scrollbackLines_;
    std::deque<std::string> scrolledOff_;
    std::vector<std::string> firstLines_;
};

}  // namespace console
