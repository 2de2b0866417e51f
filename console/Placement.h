#pragma once
// Where the tool's window goes: beside the window that started it, not over it.

#include <QRect>
#include <QSize>

namespace console {

// A place for a window of size within available that keeps clear of owner:
// to its right, else its left, below or above, level with its near edge as
// far as available allows. Where none keeps clear, the one that covers the
// least of it.
QRect PlaceBeside(const QRect& owner, const QSize& size, const QRect& available);

}  // namespace console
