#include "StaticText.h"

#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>

namespace platform {

namespace {

// One line whatever the caption holds: a line feed in a file name reads as a blank.
constexpr int TextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;

// Room the auto-size leaves around the text: four times the border width each way.
constexpr int BorderAllowance = 4;

}  // namespace

TStaticText::TStaticText(QWidget* parent) : QWidget(parent)
{
    // Drawn on the window's colour, over whatever lies beneath.
    setAutoFillBackground(true);
    AdjustBounds();
}

void TStaticText::SetCaption(const std::string& caption)
{
    caption_ = caption;
    AdjustBounds();
    update();
}

QString TStaticText::text() const
{
    return QFile::decodeName(QByteArray::fromStdString(caption_));
}

void TStaticText::setText(const QString& text)
{
    SetCaption(QFile::encodeName(text).toStdString());
}

void TStaticText::AdjustBounds()
{
    setFixedSize(fontMetrics().size(TextFlags, text()).grownBy(QMargins(0, 0, BorderAllowance, BorderAllowance)));
}

void TStaticText::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        AdjustBounds();
    QWidget::changeEvent(event);
}

void TStaticText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), TextFlags, text());
}

}  // namespace platform
