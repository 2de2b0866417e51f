#pragma once
// Where the tool's window goes: beside the window that started it, not over it,
// and clear of the tool's windows of earlier runs.

#include <QRect>
#include <QSize>

#include <vector>

namespace console {

// A place within available for a window of size that keeps clear of owner and
// of the windows in taken: to the right of owner, else its left, below or
// above, level with its near edge as far as available allows; else on those
// sides of a window in taken. Where none of those has room for the whole
// window, the window is made smaller, down to minimum, to fit the roomiest of
// them; where not even that fits, it goes where it covers the least of owner,
// stepped down and right from any window in taken that would otherwise hide
// behind it.
QRect PlaceBeside(const QRect& owner, const std::vector<QRect>& taken, const QSize& size, const QSize& minimum,
                  const QRect& available);

}  // namespace console
