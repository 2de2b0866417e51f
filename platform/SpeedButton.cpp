/*
 * Paints a push-button bevel with an image and a caption on it, and does its own shortcut handling
 * on top of QAbstractButton. Setting the caption grabs shortcuts for its letter and keeps their
 * ids, which event() later compares with an incoming shortcut to turn it into a click. Setting the
 * glyph strip or its count cuts the strip into separate images, and painting picks one of those by
 * the enabled state.
 */
#include "SpeedButton.h"

#include <QHelpEvent>
#include <QImage>
#include <QKeySequence>
#include <QPainter>
#include <QShortcutEvent>
#include <QStyleOptionButton>
#include <QToolTip>
#include <algorithm>

#include "Application.h"

namespace platform {

TSpeedButton::TSpeedButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setLayoutDirection(Qt::LeftToRight);
}

void TSpeedButton::setCaption(const QString& caption)
{
    setText(caption);
    GrabAccelerators();
    update();
}

void TSpeedButton::GrabAccelerators()
{
    // The button answers its letter itself, in both cases and with or without
    // Alt, rather than through the single Alt shortcut Qt gives it.
    setShortcut(QKeySequence());
    // The ids of the former caption go first, or its letter would go on clicking the button.
    for (const int id : acceleratorIds_)
        releaseShortcut(id);
    acceleratorIds_.clear();
    const QKeySequence mnemonic = QKeySequence::mnemonic(text());
    if (mnemonic.isEmpty())
        return;
    // For "&Open" the mnemonic is Alt+O; its bare key O is then grabbed as O, Shift+O, Alt+O and
    // Alt+Shift+O.
    const Qt::Key letter = mnemonic[0].key();
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::AltModifier),
          Qt::AltModifier | Qt::ShiftModifier})
        acceleratorIds_.push_back(grabShortcut(QKeySequence(QKeyCombination(modifiers, letter))));
}

void TSpeedButton::setGlyph(const QPixmap& glyph)
{
    glyph_ = glyph;
    CutGlyphs();
}

void TSpeedButton::setNumGlyphs(int numGlyphs)
{
    // CutGlyphs divides by this count, so it is kept at 1 or more.
    numGlyphs_ = qMax(1, numGlyphs);
    CutGlyphs();
}

void TSpeedButton::CutGlyphs()
{
    images_.clear();
    if (glyph_.isNull())
        return;
    QImage source = glyph_.toImage().convertToFormat(QImage::Format_ARGB32);
    // Read before the loop, which clears this very pixel as well.
    const QRgb transparent = source.pixel(0, source.height() - 1);
    for (int y = 0; y < source.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            if (line[x] == transparent)
                line[x] = qRgba(0, 0, 0, 0);
        }
    }
    // A strip 32 wide with 2 glyphs gives two 16-wide images, cut at x 0 and 16.
    const int width = source.width() / numGlyphs_;
    for (int index = 0; index < numGlyphs_; ++index)
        images_.push_back(QPixmap::fromImage(source.copy(index * width, 0, width, source.height())));
    update();
}

bool TSpeedButton::event(QEvent* event)
{
    if (event->type() == QEvent::Shortcut) {
        const auto* shortcut = static_cast<QShortcutEvent*>(event);
        if (std::find(acceleratorIds_.begin(), acceleratorIds_.end(), shortcut->shortcutId())
            != acceleratorIds_.end()) {
            // A disabled button takes its shortcut too, but does not click.
            if (isEnabled())
                click();
            return true;
        }
    }
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // Passing rect() makes the tip vanish once the pointer leaves the button.
        QToolTip::showText(help->globalPos(), toolTip(), this, rect(), TApplication::HintHidePause);
        return true;
    }
    return QAbstractButton::event(event);
}

void TSpeedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

    // Glyph and caption side by side, the pair centred; held down, both move
    // one pixel right and down.
    const QPixmap image = images_.empty() ? QPixmap() : !isEnabled() && images_.size() > 1 ? images_[1] : images_[0];
    const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, text());
    const int imageWidth = image.isNull() ? 0 : image.width() + Spacing;
    const QPoint shift = isDown() ? QPoint(1, 1) : QPoint(0, 0);
    // With width 100, a 16-wide image and text 40 wide, imageWidth is 20, left is 20 and the text
    // starts at 40.
    const int left = (width() - imageWidth - textSize.width()) / 2 + shift.x();
    if (!image.isNull())
        painter.drawPixmap(left, (height() - image.height()) / 2 + shift.y(), image);
    const QRect textRect(QPoint(left + imageWidth, (height() - textSize.height()) / 2 + shift.y()), textSize);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(textRect, Qt::TextShowMnemonic | Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace platform
