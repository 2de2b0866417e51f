#pragma once
// A picture on the form, drawn at its top-left corner.

#include <QPixmap>
#include <QWidget>

namespace platform {

class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPixmap Picture READ Picture WRITE setPicture)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)

public:
    explicit TImage(QWidget* parent = nullptr);

    QPixmap Picture() const { return picture_; }
    void setPicture(const QPixmap& picture);

    // With AutoSize the image takes the picture's size, its top-left corner fixed.
    bool AutoSize() const { return autoSize_; }
    void setAutoSize(bool autoSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void AdjustBounds();

    QPixmap picture_;
    bool autoSize_ = false;
};

}  // namespace platform
