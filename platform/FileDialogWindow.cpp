#include "FileDialogWindow.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "FileNames.h"

namespace platform {

FileDialogWindow::FileDialogWindow(bool saving, const NameChecks& checks, const QString& defaultExt)
    : QFileDialog(nullptr),
      saving_(saving),
      checks_(checks),
      extension_(DefaultExtension(defaultExt))
{
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The checks are ours (accept), so Qt's dialog is told any name will do.
    setFileMode(QFileDialog::AnyFile);
    setOption(QFileDialog::DontConfirmOverwrite);

    nameEdit_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    readOnly_ = new QCheckBox(tr("Open as &read-only"), this);
    readOnly_->setObjectName(QStringLiteral("readOnlyBox"));
    auto* grid = qobject_cast<QGridLayout*>(layout());
    grid->addWidget(readOnly_, grid->rowCount(), 1);

    // Qt disables its accept button for a name that its quote rule cannot
    // read, although accept() takes it.
    auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* acceptButton = buttons->button(saving ? QDialogButtonBox::Save : QDialogButtonBox::Open);
    connect(nameEdit_, &QLineEdit::textChanged, acceptButton, [acceptButton](const QString& text) {
        if (text.contains(u'"'))
            acceptButton->setEnabled(true);
    });
}

void FileDialogWindow::accept()
{
    // Entering a folder, by its row or by the parent's "..", is Qt's affair.
    if (nameEdit_->text().isEmpty() || nameEdit_->text() == QLatin1String("..") || FolderSelected()) {
        QFileDialog::accept();
        return;
    }

    const QString path = TypedPath();
    std::string chosen = ByteName(path);
    if (IsFolder(chosen)) {
        setDirectory(path);
        nameEdit_->clear();
        return;
    }
    if (!extension_.isEmpty() && !HasExtension(chosen)) {
        const std::string extended = chosen + '.' + QFile::encodeName(extension_).toStdString();
        // An Open takes the name as typed when no file has the extended one.
        if (saving_ || Exists(extended))
            chosen = extended;
    }

    const QString shown = QFile::decodeName(QByteArray::fromStdString(chosen));
    if (checks_.pathMustExist && !IsFolder(Folder(chosen))) {
        Warn(tr("%1\nPath does not exist.\nCheck the path and try again.").arg(shown));
        return;
    }
    if (checks_.fileMustExist && !Exists(chosen)) {
        Warn(tr("%1\nFile not found.\nCheck the file name and try again.").arg(shown));
        return;
    }
    if (checks_.overwritePrompt && Exists(chosen)
        && QMessageBox::warning(this, windowTitle(), tr("%1 already exists.\nDo you want to replace it?").arg(shown),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes)
        return;

    chosen_ = chosen;
    QDialog::accept();
}

int FileDialogWindow::FilterIndex() const
{
    // By position: the texts shown need not differ.
    return findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentIndex() + 1;
}

bool FileDialogWindow::FolderSelected() const
{
    const auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"));
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    return !rows.isEmpty() && IsFolder(ByteName(rows.first().data(QFileSystemModel::FilePathRole).toString()));
}

QString FileDialogWindow::TypedPath() const
{
    QString typed = nameEdit_->text();
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
        typed.replace(0, 1, QDir::homePath());
    if (QDir::isRelativePath(typed))
        typed = directory().absolutePath() + u'/' + typed;
    return QDir::cleanPath(typed);
}

void FileDialogWindow::Warn(const QString& text)
{
    QMessageBox::warning(this, windowTitle(), text);
}

}  // namespace platform
