#pragma once
// Where the tool's window goes: beside the window that started it, not over it.

#include <QRect>
#include <QSize>

namespace console {

// A place within available that keeps clear of owner, for a window of size:
// to its right, else its left, below or above, level with its near edge as
// far as available allows. Where none of those has room for the whole
// window, the window is made smaller, down to minimum, to fit the roomiest of
// them; where not even that fits, it goes where it covers the least of owner.
QRect PlaceBeside(const QRect& owner, const QSize& size, const QSize& minimum, const QRect& available);

}  // namespace console
