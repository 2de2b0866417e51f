#include "Application.h"

#include <QIcon>
#include <QMessageBox>
#include <QProxyStyle>

#include "FocusKeeper.h"

namespace platform {

TApplication* Application = nullptr;

namespace {

// The application's icon, shown in the title bar and the task bar: the PNG copy
// of tolvek.ico, pixel for pixel the same, which Qt reads itself instead of
// loading and running its ICO plugin at every start.
constexpr auto MainIcon = ":/tolvek-32.png";

// Keeps the desktop style and only sets how long the pointer rests before a hint shows.
class HintPauseStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return TApplication::HintPause;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Whole multiples of the standard resolution are left to Qt's device-pixel
// scaling; what remains shows as a logical resolution, which the forms scale to
// themselves. Must be chosen before the toolkit starts.
int& ChooseResolutionScaling(int& argc)
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
    return argc;
}

}  // namespace

std::string ExceptionReportText(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(ChooseResolutionScaling(argc), argv)
{
    Application = this;
    setStyle(new HintPauseStyle);
    setWindowIcon(QIcon(QString::fromLatin1(MainIcon)));
}

TApplication::~TApplication()
{
    while (!forms_.empty())
        forms_.pop_back();
    Application = nullptr;
}

void TApplication::SetTitle(const QString& title)
{
    title_ = title;
    // Message windows and the recently-used list name the application by its
    // display name, which falls back to this. Setting the display name itself
    // would make X11 append it to every window's caption.
    setApplicationName(title_);
    // Task bars show a window's icon name: the main form goes by the title there.
    if (mainForm_)
        mainForm_->setWindowIconText(title_);
}

void TApplication::Adopt(QWidget* form)
{
    forms_.emplace_back(form);
    if (!mainForm_) {
        mainForm_ = form;
        mainForm_->setWindowIconText(title_);
        mainForm_->winId();
    }
}

void TApplication::Run()
{
    if (mainForm_)
        mainForm_->show();
    exec();
}

void TApplication::Terminate()
{
    postEvent(this, new QEvent(QEvent::Quit));
}

void TApplication::ShowException(const Exception& exception)
{
    QMessageBox box(QMessageBox::Critical, title_, QString::fromLocal8Bit(ExceptionReportText(exception.Message())),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    const FocusKeeper keeper;
    box.exec();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // Qt cannot unwind through its own frames, so every exception a handler
    // throws ends here; the loop then goes on with the next event.
    try {
        return QApplication::notify(receiver, event);
    } catch (const EAbort&) {
    } catch (const Exception& exception) {
        ShowException(exception);
    } catch (...) {
        ShowException(Exception());
    }
    return false;
}

}  // namespace platform
