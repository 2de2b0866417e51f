#include "Placement.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace console {
namespace {

// A gap between the two windows, so their edges read as two windows.
constexpr int Gap = 8;
// How far a window that cannot keep clear is stepped from one it would hide:
// enough to leave that one's title bar and left edge in sight.
constexpr int Step = 32;

int Clamp(int value, int low, int high)
{
    return std::max(low, std::min(value, high));
}

int Area(const QRect& rect)
{
    return rect.isEmpty() ? 0 : rect.width() * rect.height();
}

// The window of size on one side of anchor, level with it and kept within
// available as far as that goes.
std::array<QRect, 4> Sides(const QRect& anchor, const QSize& size, const QRect& available)
{
    const int levelX = Clamp(anchor.left(), available.left(), available.right() + 1 - size.width());
    const int levelY = Clamp(anchor.top(), available.top(), available.bottom() + 1 - size.height());
    return {
        QRect(QPoint(anchor.right() + 1 + Gap, levelY), size),
        QRect(QPoint(anchor.left() - Gap - size.width(), levelY), size),
        QRect(QPoint(levelX, anchor.bottom() + 1 + Gap), size),
        QRect(QPoint(levelX, anchor.top() - Gap - size.height()), size),
    };
}

// The room on each side of anchor, in the order of Sides.
std::array<QSize, 4> Room(const QRect& anchor, const QRect& available)
{
    return {
        QSize(available.right() - anchor.right() - Gap, available.height()),
        QSize(anchor.left() - Gap - available.left(), available.height()),
        QSize(available.width(), available.bottom() - anchor.bottom() - Gap),
        QSize(available.width(), anchor.top() - Gap - available.top()),
    };
}

}  // namespace

QRect PlaceBeside(const QRect& owner, const std::vector<QRect>& taken, const QSize& size, const QSize& minimum,
                  const QRect& available)
{
    std::vector<QRect> anchors{owner};
    anchors.insert(anchors.end(), taken.begin(), taken.end());
    const auto clear = [&anchors, &available](const QRect& place) {
        return available.contains(place)
               && std::none_of(anchors.begin(), anchors.end(),
                               [&place](const QRect& other) { return place.intersects(other); });
    };

    for (const QRect& anchor : anchors)
        for (const QRect& place : Sides(anchor, size, available))
            if (clear(place))
                return place;

    QRect roomiest;
    for (const QRect& anchor : anchors) {
        const std::array<QSize, 4> room = Room(anchor, available);
        for (size_t side = 0; side < room.size(); ++side) {
            const QSize fitted = size.boundedTo(room[side]);
            if (fitted.width() < minimum.width() || fitted.height() < minimum.height())
                continue;
            const QRect place = Sides(anchor, fitted, available)[side];
            if (clear(place) && Area(place) > Area(roomiest))
                roomiest = place;
        }
    }
    if (!roomiest.isNull())
        return roomiest;

    QRect least;
    for (const QRect& place : Sides(owner, size, available)) {
        const QRect inside(QPoint(Clamp(place.left(), available.left(), available.right() + 1 - size.width()),
                                  Clamp(place.top(), available.top(), available.bottom() + 1 - size.height())),
                           size);
        if (least.isNull() || Area(inside.intersected(owner)) < Area(least.intersected(owner)))
            least = inside;
    }
    const auto hides = [&taken](const QRect& place) {
        return std::any_of(taken.begin(), taken.end(), [&place](const QRect& other) {
            return std::abs(other.left() - place.left()) < Step && std::abs(other.top() - place.top()) < Step;
        });
    };
    // One window hides at most two of these steps, down and right or, near the
    // screen's edge, up and left.
    const int steps = 2 * static_cast<int>(taken.size());
    for (int step = 0; step <= steps; ++step)
        for (const int sign : {1, -1}) {
            const QRect moved = least.translated(sign * step * Step, sign * step * Step);
            if (available.contains(moved) && !hides(moved))
                return moved;
        }
    return least;
}

}  // namespace console
