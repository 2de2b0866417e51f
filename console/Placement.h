#pragma once
// Where the tool's window goes: beside the window that started it, not over it,
// and clear of the tool's windows of earlier runs.

#include <QRect>
#include <QSize>

#include <vector>

namespace console {

// No screen reaches this far: frames read from elsewhere are kept within it, so
// that no sum of their figures overflows.
inline constexpr int MaxCoordinate = 1 << 20;

// A place within available for a window of size that keeps clear of owner and
// of the windows in taken: to the right of owner, else its left, below or
// above, level with its near edge as far as available allows; else on those
// sides of a window in taken. Where none of those has room for the whole
// window, the window is made smaller, down to minimum, to fit the roomiest of
// them. Where not even that fits, the window goes above the others (taken
// from the earliest to the latest), cascaded: stepped down and right from the
// latest window it can be, else where it covers the least of owner, and
// never over the left end of another's title bar while there is room for that.
QRect PlaceBeside(const QRect& owner, const std::vector<QRect>& taken, const QSize& size, const QSize& minimum,
                  const QRect& available);

}  // namespace console
