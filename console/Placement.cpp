#include "Placement.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace console {
namespace {

// A gap between the two windows, so their edges read as two windows.
constexpr int Gap = 8;
// How far a window that cannot keep clear is stepped from the one below it:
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

// The part of a frame that must stay in sight for the window to be found and
// taken again: the left end of its title bar.
QRect Handle(const QRect& frame)
{
    return frame.isEmpty() ? QRect() : QRect(frame.topLeft(), QSize(Step, Step)).intersected(frame);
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
    std::vector<QRect> anchors {owner};
    anchors.insert(anchors.end(), taken.begin(), taken.end());
    const auto clear = [&anchors, &available](const QRect& place) {
        return available.contains(place) && std::none_of(anchors.begin(), anchors.end(), [&place](const QRect& other) {
                   return place.intersects(other);
               });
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

    // The screen is full: the window goes above the others, cascaded so that
    // the left end of every title bar below stays in sight. It carries on the
    // cascade of the latest window it can, else starts one where it covers the
    // least of owner; at full size if it can, else at its smallest.
    std::vector<QRect> handles;
    for (const QRect& anchor : anchors)
        handles.push_back(Handle(anchor));
    const auto covered = [&handles](const QRect& place) {
        return static_cast<int>(std::count_if(handles.begin(), handles.end(),
                                              [&place](const QRect& handle) { return place.intersects(handle); }));
    };
    const auto coveredOfOwner = [&owner](const QRect& place) { return Area(place.intersected(owner)); };
    std::vector<QPoint> grid;
    for (int y = available.top(); y <= available.bottom() + 1 - minimum.height(); y += Step)
        for (int x = available.left(); x <= available.right() + 1 - minimum.width(); x += Step)
            grid.emplace_back(x, y);
    // Clear of owner if it can be, at full size or else at its smallest; over
    // as little of owner as it can be otherwise.
    for (const bool overOwner : {false, true})
        for (const QSize& tried : {size, minimum}) {
            const auto fits = [&](const QRect& place) {
                return available.contains(place) && covered(place) == 0 && (overOwner || !place.intersects(owner));
            };
            for (auto latest = taken.rbegin(); latest != taken.rend(); ++latest) {
                const QRect stepped(latest->topLeft() + QPoint(Step, Step), tried);
                if (fits(stepped))
                    return stepped;
            }
            QRect start;
            for (const QPoint& at : grid) {
                const QRect place(at, tried);
                if (fits(place) && (start.isNull() || coveredOfOwner(place) < coveredOfOwner(start)))
                    start = place;
            }
            if (!start.isNull())
                return start;
        }
    // Not even that: at a spot of its own, where the fewest title bars are
    // covered.
    const auto sameSpot = [&anchors](const QRect& place) {
        return static_cast<int>(std::count_if(anchors.begin(), anchors.end(), [&place](const QRect& other) {
            return !other.isEmpty() && std::abs(other.left() - place.left()) < Step
                   && std::abs(other.top() - place.top()) < Step;
        }));
    };
    const auto worse = [&](const QRect& place, const QRect& than) {
        return std::make_pair(sameSpot(place), covered(place)) > std::make_pair(sameSpot(than), covered(than));
    };
    QRect fewest(available.topLeft(), minimum);
    for (const QPoint& at : grid) {
        const QRect place(at, minimum);
        if (available.contains(place) && worse(fewest, place))
            fewest = place;
    }
    return fewest;
}

}  // namespace console
