#include "Form.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QWindow>
#include <cmath>

namespace platform {

int MulDiv(int value, int numerator, int denominator)
{
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

TForm::TForm(QWidget* parent) : QMainWindow(parent)
{
    setBorderIcons(borderIcons_);
}

void TForm::setBorderIcons(TBorderIcons icons)
{
    borderIcons_ = icons;
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (icons & biSystemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (icons & biMinimize)
        flags |= Qt::WindowMinimizeButtonHint;
    if (icons & biMaximize)
        flags |= Qt::WindowMaximizeButtonHint;
    if (icons & biHelp)
        flags |= Qt::WindowContextHelpButtonHint;
    setWindowFlags(flags);
}

bool TForm::event(QEvent* event)
{
    // Polishing comes once, after the form description has been applied and
    // before the first showing.
    if (event->type() == QEvent::Polish && !loaded_)
        Loaded();
    return QMainWindow::event(event);
}

void TForm::Loaded()
{
    loaded_ = true;
    designedSize_ = size();
    ScaleToResolution();
    if (autoScroll_)
        WrapClientForScrolling();
}

void TForm::ScaleToResolution()
{
    // Point sizes already follow the logical resolution; the controls follow
    // the height of the resulting font when it differs from the stored one.
    QWidget* client = centralWidget();
    if (!client || logicalDpiY() == pixelsPerInch_)
        return;
    const int height = QFontMetrics(font()).height();
    if (height == textHeight_)
        return;
    for (QWidget* control : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QRect bounds = control->geometry();
        control->setGeometry(MulDiv(bounds.x(), height, textHeight_), MulDiv(bounds.y(), height, textHeight_),
                             MulDiv(bounds.width(), height, textHeight_), MulDiv(bounds.height(), height, textHeight_));
    }
}

void TForm::WrapClientForScrolling()
{
    QWidget* client = centralWidget();
    if (!client)
        return;
    auto* box = new QScrollArea(this);
    box->setObjectName(QStringLiteral("ScrollBox"));
    box->setFrameShape(QFrame::NoFrame);
    box->setFocusPolicy(Qt::NoFocus);
    box->setWidgetResizable(true);
    // Moved straight from the form into the box, which takes it out of the
    // form's layout: on the way it never stands alone, so its controls keep the
    // form's font instead of resolving the application's for a moment.
    box->setWidget(client);
    setCentralWidget(box);
    scrollBox_ = box;
    for (QWidget* control : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        control->installEventFilter(this);
    UpdateScrollRange();
}

void TForm::UpdateScrollRange()
{
    QWidget* client = scrollBox_->widget();
    QSize extent(0, 0);
    for (const QWidget* control : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->isHidden())
            continue;
        const QRect bounds = control->geometry();
        extent = extent.expandedTo(QSize(bounds.x() + bounds.width(), bounds.y() + bounds.height()));
    }
    // The scroll area resizes the client to at least this and shows scroll bars
    // when the client no longer fits.
    client->setMinimumSize(extent);
    QEvent layoutRequest(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(scrollBox_, &layoutRequest);
}

void TForm::changeEvent(QEvent* event)
{
    // Where the stored family is missing, the desktop's sans-serif stands in for
    // it. Given as soon as the form description sets the font, before any control
    // exists: the controls then resolve one font only, not the bare family first.
    if (event->type() == QEvent::FontChange && font().styleHint() != QFont::SansSerif) {
        QFont sansSerif = font();
        sansSerif.setStyleHint(QFont::SansSerif);
        setFont(sansSerif);
    }
    QMainWindow::changeEvent(event);
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        if (scrollBox_ && watched->parent() == scrollBox_->widget())
            UpdateScrollRange();
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm::showEvent(QShowEvent* event)
{
    if (!event->spontaneous() && !placed_) {
        placed_ = true;
        PlaceAtFirstShowing();
    }
    QMainWindow::showEvent(event);
}

void TForm::PlaceAtFirstShowing()
{
    // The stored size is the outer one, frame included, as far as the frame is known yet.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    resize(designedSize_.shrunkBy(frame));
    if (position_ != poScreenCenter)
        return;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - designedSize_.width()) / 2,
             area.y() + (area.height() - designedSize_.height()) / 2);
    }
}

}  // namespace platform
