#pragma once
// A raised command button with a glyph and a caption that never takes the
// keyboard focus; its caption's accelerator letter clicks it with or without Alt.

#include <QAbstractButton>
#include <QPixmap>
#include <QString>
#include <vector>

namespace platform {

class TSpeedButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE setHint)
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE setGlyph)
    Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE setNumGlyphs)

public:
    // Pixels between the glyph and the caption.
    static constexpr int Spacing = 4;

    explicit TSpeedButton(QWidget* parent = nullptr);

    // "&" marks the next letter as the accelerator; "&&" shows one ampersand.
    QString Caption() const { return text(); }
    void setCaption(const QString& caption);

    // Shown as a tooltip once the pointer rests on the button.
    QString Hint() const { return toolTip(); }
    void setHint(const QString& hint) { setToolTip(hint); }

    // NumGlyphs images side by side: normal first, then disabled. The colour of
    // the bottom-left pixel is transparent.
    QPixmap Glyph() const { return glyph_; }
    void setGlyph(const QPixmap& glyph);
    int NumGlyphs() const { return numGlyphs_; }
    void setNumGlyphs(int numGlyphs);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void CutGlyphs();
    void GrabAccelerators();

    QPixmap glyph_;
    int numGlyphs_ = 1;
    // The glyph's images with the transparent colour applied.
    std::vector<QPixmap> images_;
    std::vector<int> acceleratorIds_;
};

}  // namespace platform
