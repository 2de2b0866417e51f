/*
 * Feeds bytes to a libvterm terminal and gives its rows back as UTF-8 text. Write drives libvterm,
 * which calls PushLine for a row that leaves the top of the screen; that fills scrolledOff_, a
 * bounded queue which TakeScrolledOff empties, and firstLines_, which keeps the earliest rows.
 * Line, ScreenLines and CursorLine read the screen as it stands, and FirstLines can join the kept
 * rows to it.
 */
#include "Terminal.h"

#include <vterm.h>

#include <algorithm>

namespace console {
namespace {

void AppendUtf8(std::string& text, std::uint32_t c)
{
    // The ranges pick one to four bytes: U+00E9 takes the second branch and becomes C3 A9.
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A row of cells as text: an empty cell reads as a blank, the right half of a
// wide character is skipped, and trailing blanks are dropped.
template <typename CellAt>
std::string CellsToText(int columns, CellAt cellAt)
{
    std::string text;
    for (int column = 0; column < columns;) {
        const VTermScreenCell cell = cellAt(column);
        if (cell.chars[0] == 0)
            text += ' ';
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
            AppendUtf8(text, cell.chars[i]);
        // A wide character has width 2, which steps over its right half; the fallback of 1 keeps
        // the loop moving.
        column += cell.width > 0 ? cell.width : 1;
    }
    // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole text goes.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

struct Terminal::Callbacks {
    static int PushLine(int columns, const VTermScreenCell* cells, void* self)
    {
        auto& terminal = *static_cast<Terminal*>(self);
        terminal.scrolledOff_.push_back(CellsToText(columns, [cells](int column) { return cells[column]; }));
        // Copied before the trim below, which with a scrollbackLines_ of 0 removes the very line
        // just pushed.
        if (terminal.firstLines_.size() < KeptFirstLines)
            terminal.firstLines_.push_back(terminal.scrolledOff_.back());
        if (terminal.scrolledOff_.size() > terminal.scrollbackLines_)
            terminal.scrolledOff_.pop_front();
        return 1;
    }
};

Terminal::Terminal(int rows, int columns, std::size_t scrollbackLines)
    : terminal_(vterm_new(rows, columns)), screen_(vterm_obtain_screen(terminal_)), rows_(rows),
      scrollbackLines_(scrollbackLines)
{
    vterm_set_utf8(terminal_, 1);
    // Static because libvterm keeps the pointer, not a copy of the table. It keeps this as well,
    // so the object must stay at its address.
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks set {};
        set.sb_pushline = &Callbacks::PushLine;
        return set;
    }();
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
}

Terminal::~Terminal()
{
    // The screen belongs to the terminal and is freed with it.
    vterm_free(terminal_);
}

void Terminal::Write(const char* bytes, std::size_t size)
{
    vterm_input_write(terminal_, bytes, size);
}

std::vector<std::string> Terminal::TakeScrolledOff()
{
    std::vector<std::string> lines(std::make_move_iterator(scrolledOff_.begin()),
                                   std::make_move_iterator(scrolledOff_.end()));
    // The strings were moved from, so the emptied entries must go too.
    scrolledOff_.clear();
    return lines;
}

std::string Terminal::Line(int row) const
{
    int rows = 0, columns = 0;
    vterm_get_size(terminal_, &rows, &columns);
    return CellsToText(columns, [this, row](int column) {
        VTermScreenCell cell {};
        vterm_screen_get_cell(screen_, VTermPos {row, column}, &cell);
        return cell;
    });
}

std::vector<std::string> Terminal::ScreenLines() const
{
    VTermPos cursor {};
    vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &cursor);
    std::vector<std::string> lines;
    for (int row = 0; row < rows_; ++row)
        lines.push_back(Line(row));
    size_t shown = lines.size();
    // Drops empty rows below the cursor but keeps those above it. After "a" and a new line the
    // cursor is at row 1, column 0: the rows from 2 on go here, row 1 goes in the next step, and
    // "a" is left.
    while (shown > 0 && lines[shown - 1].empty() && static_cast<int>(shown) - 1 > cursor.row)
        --shown;
    // The cursor's own empty row, below the last line written, is where the next line goes.
    if (shown > 0 && lines[shown - 1].empty() && cursor.col == 0)
        --shown;
    lines.resize(shown);
    return lines;
}

std::vector<std::string> Terminal::FirstLines(std::size_t count) const
{
    // Once KeptFirstLines rows are kept, the screen is not added, as rows may be missing between
    // the two; the result can then be shorter than count.
    std::vector<std::string> lines(firstLines_.begin(), firstLines_.begin() + std::min(count, firstLines_.size()));
    // Fewer scrolled off than were kept: every line that did is here, and the
    // screen's lines follow them.
    if (lines.size() < count && firstLines_.size() < KeptFirstLines)
        for (std::string& line : ScreenLines()) {
            if (lines.size() == count)
                break;
            lines.push_back(std::move(line));
        }
    return lines;
}

std::string Terminal::CursorLine() const
{
    VTermPos cursor {};
    vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &cursor);
    return Line(cursor.row);
}

}  // namespace console
