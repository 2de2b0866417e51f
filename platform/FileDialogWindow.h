#pragma once
// Qt's own file dialog widget, made to check a chosen name the way the
// common file dialog's options ask, and to take any name as the file system
// spells it.

#include <QFileDialog>
#include <string>

#include "FileNames.h"

class QAbstractItemView;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace platform {

// Says in a box owned by owner why name fails checks, or asks there before
// the existing file is replaced; true when the name may be taken.
bool ConfirmName(QWidget* owner, const QString& title, const std::string& name, const NameChecks& checks);

class FileDialogWindow : public QFileDialog {
public:
    // defaultExt in any of the forms "ext", ".ext" or "*.ext"; saving selects
    // the Save button and adds the default extension even when an Open would
    // take the name as typed.
    FileDialogWindow(bool saving, const NameChecks& checks, const QString& defaultExt);

    // The dialog's read-only check box, below the file type.
    QCheckBox* ReadOnlyBox() const { return readOnly_; }
    // The entry of the file type list shown, counted from 1.
    int FilterIndex() const;
    // The full path accepted, as bytes; empty until the dialog is accepted.
    const std::string& Chosen() const { return chosen_; }
    // Offers name in the name field, as if typed.
    void SetName(const QString& name);

    // Takes the name field literally: Qt's own accept reads double quotes in
    // it as a list of several names.
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void KeepAcceptEnabled();
    QString TypedName() const;
    QString TypedPath() const;

    bool saving_;
    NameChecks checks_;
    QString extension_;
    // Parts of Qt's dialog, found by their object names; each is null where a
    // Qt version names it otherwise, and the dialog's public interface serves.
    QLineEdit* nameEdit_;
    QPushButton* acceptButton_;
    QComboBox* fileTypes_;
    QAbstractItemView* list_;
    QCheckBox* readOnly_;
    std::string chosen_;
};

}  // namespace platform
