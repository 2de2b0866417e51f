#pragma once
// The base of every form: a main window configured from its form description,
// whose controls sit at fixed places on a client area that scrolls.

#include <QMainWindow>
#include <QSize>

class QScrollArea;

namespace platform {

// ChangeScale's arithmetic: value * numerator / denominator, rounded half away from zero.
int MulDiv(int value, int numerator, int denominator);

class TForm : public QMainWindow {
    Q_OBJECT
    Q_PROPERTY(TPosition Position READ Position WRITE setPosition)
    Q_PROPERTY(TBorderIcons BorderIcons READ BorderIcons WRITE setBorderIcons)
    Q_PROPERTY(bool AutoScroll READ AutoScroll WRITE setAutoScroll)
    Q_PROPERTY(int PixelsPerInch READ PixelsPerInch WRITE setPixelsPerInch)
    Q_PROPERTY(int TextHeight READ TextHeight WRITE setTextHeight)

public:
    enum TPosition { poDesigned, poScreenCenter };
    Q_ENUM(TPosition)

    enum TBorderIcon { biSystemMenu = 0x1, biMinimize = 0x2, biMaximize = 0x4, biHelp = 0x8 };
    Q_DECLARE_FLAGS(TBorderIcons, TBorderIcon)
    Q_FLAG(TBorderIcons)

    explicit TForm(QWidget* parent = nullptr);

    // Where the window goes at its first showing: poDesigned keeps the stored
    // position, poScreenCenter centres it on the primary screen.
    TPosition Position() const { return position_; }
    void setPosition(TPosition position) { position_ = position; }

    // The title bar's buttons; the frame stays sizeable whatever they are.
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void setBorderIcons(TBorderIcons icons);

    // With AutoScroll the client area shows a scroll bar whenever a control
    // reaches past it, ranging to the farthest control edge.
    bool AutoScroll() const { return autoScroll_; }
    void setAutoScroll(bool autoScroll) { autoScroll_ = autoScroll; }

    // The logical resolution and the height of "0" in the form's font the
    // stored positions and sizes were laid out for.
    int PixelsPerInch() const { return pixelsPerInch_; }
    void setPixelsPerInch(int pixelsPerInch) { pixelsPerInch_ = pixelsPerInch; }
    int TextHeight() const { return textHeight_; }
    void setTextHeight(int textHeight) { textHeight_ = textHeight; }

    // The scroll area that holds the client area once the form is polished;
    // null without AutoScroll.
    QScrollArea* ScrollBox() const { return scrollBox_; }

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Loaded();
    void ScaleToResolution();
    void WrapClientForScrolling();
    void UpdateScrollRange();
    void PlaceAtFirstShowing();

    TPosition position_ = poDesigned;
    TBorderIcons borderIcons_ = {biSystemMenu, biMinimize, biMaximize};
    bool autoScroll_ = true;
    int pixelsPerInch_ = 96;
    int textHeight_ = 13;
    bool loaded_ = false;
    bool placed_ = false;
    // The outer size stored in the form description.
    QSize designedSize_;
    QScrollArea* scrollBox_ = nullptr;
};

}  // namespace platform

Q_DECLARE_OPERATORS_FOR_FLAGS(platform::TForm::TBorderIcons)
