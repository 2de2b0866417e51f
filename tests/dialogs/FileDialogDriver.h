#pragma once
// What a user does in Qt's own file dialog: find the name field, type or
// paste a name into it, press the accept button.

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace testing_support {

inline QLineEdit* NameField(QFileDialog& dialog)
{
    return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Types into the name field as a user does, with the keyboard focus in it.
inline void Type(QFileDialog& dialog, const QString& name)
{
    NameField(dialog)->setFocus();
    NameField(dialog)->clear();
    QTest::keyClicks(NameField(dialog), name);
}

// Pastes text into the name field with the keys, as a user pastes a name
// that no keyboard types.
inline void Paste(QFileDialog& dialog, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    NameField(dialog)->setFocus();
    NameField(dialog)->clear();
    QTest::keyClick(NameField(dialog), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(NameField(dialog)->text(), text);
}

inline QPushButton* AcceptButton(QFileDialog& dialog)
{
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    for (QAbstractButton* button : buttons->buttons())
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

inline void ClickAccept(QFileDialog& dialog)
{
    QTest::mouseClick(AcceptButton(dialog), Qt::LeftButton);
}

}  // namespace testing_support
