#include "StaticText.h"

#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>

namespace platform {

namespace {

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

QString TStaticText::ShownText() const
{
    // One line whatever the caption holds: a line break in a file name reads as a blank.
    QString shown = text();
    shown.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return shown;
}

void TStaticText::AdjustBounds()
{
    const QFontMetrics metrics = fontMetrics();
    setFixedSize(metrics.horizontalAdvance(ShownText()) + BorderAllowance, metrics.height() + BorderAllowance);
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
    painter.drawText(rect(), TextFlags, ShownText());
}

}  // namespace platform
