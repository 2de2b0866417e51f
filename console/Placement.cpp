#include "Placement.h"

#include <algorithm>
#include <array>

namespace console {
namespace {

// A gap between the two windows, so their edges read as two windows.
constexpr int Gap = 8;

int Clamp(int value, int low, int high)
{
    return std::max(low, std::min(value, high));
}

int CoveredArea(const QRect& a, const QRect& b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : common.width() * common.height();
}

}  // namespace

QRect PlaceBeside(const QRect& owner, const QSize& size, const QRect& available)
{
    const int lastX = available.right() + 1 - size.width();
    const int lastY = available.bottom() + 1 - size.height();
    const int levelX = Clamp(owner.left(), available.left(), lastX);
    const int levelY = Clamp(owner.top(), available.top(), lastY);
    const std::array<QRect, 4> candidates = {
        QRect(QPoint(owner.right() + 1 + Gap, levelY), size),
        QRect(QPoint(owner.left() - Gap - size.width(), levelY), size),
        QRect(QPoint(levelX, owner.bottom() + 1 + Gap), size),
        QRect(QPoint(levelX, owner.top() - Gap - size.height()), size),
    };
    for (const QRect& candidate : candidates)
        if (available.contains(candidate) && !candidate.intersects(owner))
            return candidate;
    QRect best;
    int bestCovered = 0;
    for (const QRect& candidate : candidates) {
        const QRect inside(QPoint(Clamp(candidate.left(), available.left(), lastX),
                                  Clamp(candidate.top(), available.top(), lastY)),
                           size);
        const int covered = CoveredArea(inside, owner);
        if (best.isNull() || covered < bestCovered) {
            best = inside;
            bestCovered = covered;
        }
    }
    return best;
}

}  // namespace console
