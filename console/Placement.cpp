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

int Area(const QRect& rect)
{
    return rect.isEmpty() ? 0 : rect.width() * rect.height();
}

// The window of size on one side of owner, level with it and kept within
// available as far as that goes.
std::array<QRect, 4> Sides(const QRect& owner, const QSize& size, const QRect& available)
{
    const int levelX = Clamp(owner.left(), available.left(), available.right() + 1 - size.width());
    const int levelY = Clamp(owner.top(), available.top(), available.bottom() + 1 - size.height());
    return {
        QRect(QPoint(owner.right() + 1 + Gap, levelY), size),
        QRect(QPoint(owner.left() - Gap - size.width(), levelY), size),
        QRect(QPoint(levelX, owner.bottom() + 1 + Gap), size),
        QRect(QPoint(levelX, owner.top() - Gap - size.height()), size),
    };
}

}  // namespace

QRect PlaceBeside(const QRect& owner, const QSize& size, const QSize& minimum, const QRect& available)
{
    const std::array<QRect, 4> whole = Sides(owner, size, available);
    for (const QRect& place : whole)
        if (available.contains(place) && !place.intersects(owner))
            return place;

    // The room on each side, in the same order.
    const std::array<QSize, 4> room = {
        QSize(available.right() - owner.right() - Gap, available.height()),
        QSize(owner.left() - Gap - available.left(), available.height()),
        QSize(available.width(), available.bottom() - owner.bottom() - Gap),
        QSize(available.width(), owner.top() - Gap - available.top()),
    };
    QRect roomiest;
    for (size_t side = 0; side < room.size(); ++side) {
        const QSize fitted = size.boundedTo(room[side]);
        if (fitted.width() < minimum.width() || fitted.height() < minimum.height())
            continue;
        const QRect place = Sides(owner, fitted, available)[side];
        if (Area(place) > Area(roomiest))
            roomiest = place;
    }
    if (!roomiest.isNull())
        return roomiest;

    QRect least;
    for (const QRect& place : whole) {
        const QRect inside(QPoint(Clamp(place.left(), available.left(), available.right() + 1 - size.width()),
                                  Clamp(place.top(), available.top(), available.bottom() + 1 - size.height())),
                           size);
        if (least.isNull() || Area(inside.intersected(owner)) < Area(least.intersected(owner)))
            least = inside;
    }
    return least;
}

}  // namespace console
