#pragma once
// A status text: plain left-aligned text that sizes itself to its caption with
// its left and top edges fixed.

#include <QString>
#include <QWidget>
#include <string>

#include "Platform.h"

namespace platform {

class TStaticText : public QWidget, public core::StatusText {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit TStaticText(QWidget* parent = nullptr);

    // The caption as bytes, exactly as last set; it may be a path in any encoding.
    std::string Caption() const override { return caption_; }
    // Shown literally, ampersands included: a path reads as it is.
    void SetCaption(const std::string& caption) override;

    // The caption as text, as the form description gives it.
    QString text() const;
    void setText(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString ShownText() const;
    void AdjustBounds();

    std::string caption_;
};

}  // namespace platform
