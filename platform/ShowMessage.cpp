#include "ShowMessage.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "FocusKeeper.h"

namespace platform {

namespace {

// The screen the user is looking at: that of the active window, else the primary one.
QScreen* CurrentScreen()
{
    if (const QWidget* active = QApplication::activeWindow())
        return active->screen();
    return QGuiApplication::primaryScreen();
}

// The widest of the text's lines, so short messages keep their natural width.
int WidestLine(const QFontMetrics& metrics, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

}  // namespace

void ShowMessage(const QString& text)
{
    QDialog form(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                              | Qt::WindowCloseButtonHint);
    form.setObjectName(QStringLiteral("MessageForm"));
    form.setWindowTitle(QGuiApplication::applicationDisplayName());
    form.setWindowModality(Qt::ApplicationModal);

    const QScreen* screen = CurrentScreen();
    const QRect area = screen->availableGeometry();

    auto* message = new QLabel(&form);
    message->setObjectName(QStringLiteral("Message"));
    // The font the platform gives message boxes, where it names one.
    message->setFont(QApplication::font("QMessageBoxLabel"));
    message->setTextFormat(Qt::PlainText);
    message->setText(text);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::NoTextInteraction);
    const int wrapWidth = screen->geometry().width() / 2;
    message->setFixedWidth(std::min(WidestLine(message->fontMetrics(), text) + 1, wrapWidth));

    auto* buttons = new QDialogButtonBox(&form);
    buttons->setCenterButtons(true);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    // Enter reaches the default button; Esc rejects the dialog, which closes it alike.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &form, &QDialog::accept);

    auto* layout = new QVBoxLayout(&form);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(14);
    layout->addWidget(message);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    form.adjustSize();
    // Made now, the platform window tells the frame's size where it can.
    form.winId();
    const QSize size = form.frameGeometry().size();
    form.move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    ok->setFocus();
    const FocusKeeper keeper;
    form.exec();
}

}  // namespace platform
