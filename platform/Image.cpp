/*
 * Paints a pixmap at the widget's origin; a new picture or auto-size setting goes through
 * AdjustBounds, which pins the widget to the picture's size or lifts the limits.
 */
#include "Image.h"

#include <QPainter>

namespace platform {

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::setPicture(const QPixmap& picture)
{
    picture_ = picture;
    AdjustBounds();
    update();
}

void TImage::setAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    AdjustBounds();
}

void TImage::AdjustBounds()
{
    if (autoSize_ && !picture_.isNull()) {
        // Logical units: 200 pixels at ratio 2 make 100.
        setFixedSize(picture_.deviceIndependentSize().toSize());
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter(this).drawPixmap(0, 0, picture_);
}

}  // namespace platform
