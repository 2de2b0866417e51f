#include "FileDialogWindow.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "FileNames.h"

namespace platform {

namespace {

// A part of Qt's own dialog by its object name, which no Qt version promises
// to keep: a part that is missing is reported, and its user falls back.
template <typename Part>
Part* FindPart(const QFileDialog& dialog, const char* name)
{
    auto* part = dialog.findChild<Part*>(QString::fromLatin1(name));
    if (!part)
        qWarning("Qt's file dialog has no %s \"%s\"; its public interface serves instead",
                 Part::staticMetaObject.className(), name);
    return part;
}

}  // namespace

FileDialogWindow::FileDialogWindow(bool saving, const NameChecks& checks, const QString& defaultExt)
    : QFileDialog(nullptr), saving_(saving), checks_(checks), extension_(DefaultExtension(defaultExt))
{
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The checks are ours (accept), so Qt's dialog is told any name will do.
    setFileMode(QFileDialog::AnyFile);
    setOption(QFileDialog::DontConfirmOverwrite);

    nameEdit_ = FindPart<QLineEdit>(*this, "fileNameEdit");
    const auto* buttons = FindPart<QDialogButtonBox>(*this, "buttonBox");
    acceptButton_ = buttons ? buttons->button(saving ? QDialogButtonBox::Save : QDialogButtonBox::Open) : nullptr;
    if (buttons && !acceptButton_)
        qWarning("Qt's file dialog has no %s button", saving ? "Save" : "Open");
    fileTypes_ = FindPart<QComboBox>(*this, "fileTypeCombo");
    list_ = FindPart<QAbstractItemView>(*this, "listView");

    readOnly_ = new QCheckBox(tr("Open as &read-only"), this);
    readOnly_->setObjectName(QStringLiteral("readOnlyBox"));
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(readOnly_, grid->rowCount(), 1);
    else if (layout())
        layout()->addWidget(readOnly_);

    // As in the common dialog, a typed name can always be confirmed, and
    // accept() says what is wrong with it; Qt's dialog disables its button for
    // names it would refuse, and for names with double quotes.
    if (acceptButton_ && nameEdit_) {
        acceptButton_->installEventFilter(this);
        connect(nameEdit_, &QLineEdit::textChanged, this, &FileDialogWindow::KeepAcceptEnabled);
    }
}

void FileDialogWindow::SetName(const QString& name)
{
    if (nameEdit_)
        nameEdit_->setText(name);
    else
        selectFile(name);
}

void FileDialogWindow::accept()
{
    // The name field decides; without a name, Qt's dialog enters the folder
    // selected in the list, if any.
    if (TypedName().isEmpty()) {
        QFileDialog::accept();
        return;
    }

    const QString path = TypedPath();
    std::string chosen = ByteName(path);
    if (IsFolder(chosen)) {
        setDirectory(path);
        if (nameEdit_) {
            nameEdit_->clear();
            // Clearing the field would leave the completer's list up, empty.
            if (QCompleter* completer = nameEdit_->completer())
                completer->popup()->hide();
        }
        return;
    }
    // The extension is added to the text typed, so that a name Qt cannot
    // spell is found by ByteName with its extension too.
    if (!extension_.isEmpty() && !HasExtension(chosen))
        chosen = ExtendedName(chosen, ByteName(path + u'.' + extension_), saving_);
    if (!ConfirmName(this, windowTitle(), chosen, checks_))
        return;

    chosen_ = chosen;
    QDialog::accept();
}

bool FileDialogWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == acceptButton_ && event->type() == QEvent::EnabledChange)
        KeepAcceptEnabled();
    return QFileDialog::eventFilter(watched, event);
}

void FileDialogWindow::KeepAcceptEnabled()
{
    if (!acceptButton_->isEnabled() && !nameEdit_->text().isEmpty())
        acceptButton_->setEnabled(true);
}

int FileDialogWindow::FilterIndex() const
{
    // By position: the texts shown need not differ. Without the list, by text.
    if (fileTypes_)
        return fileTypes_->currentIndex() + 1;
    return static_cast<int>(nameFilters().indexOf(selectedNameFilter())) + 1;
}

QString FileDialogWindow::TypedName() const
{
    if (nameEdit_)
        return nameEdit_->text();
    // What Qt's dialog makes of its field, which reads double quotes as a list.
    const QStringList selected = selectedFiles();
    return selected.isEmpty() ? QString() : selected.first();
}

QString FileDialogWindow::TypedPath() const
{
    const QString typed = TypedName();
    // Qt's dialog writes the name of a file picked in the list into the field,
    // and may pick one itself as the field names it: that file is meant, in
    // whatever folder it lies.
    if (list_ && list_->selectionModel()) {
        const QModelIndexList rows = list_->selectionModel()->selectedRows();
        if (rows.size() == 1 && rows.first().data().toString() == typed)
            return rows.first().data(QFileSystemModel::FilePathRole).toString();
    }

    QString path = typed;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path.replace(0, 1, QDir::homePath());
    if (QDir::isRelativePath(path))
        path = directory().absolutePath() + u'/' + path;
    return QDir::cleanPath(path);
}

namespace {

// A path is shown as it is, whatever marks it holds.
QMessageBox::StandardButton Warn(QWidget* owner, const QString& title, const QString& text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    QMessageBox box(QMessageBox::Warning, title, text, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    if (buttons.testFlag(QMessageBox::No))
        box.setDefaultButton(QMessageBox::No);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

bool ConfirmName(QWidget* owner, const QString& title, const std::string& name, const NameChecks& checks)
{
    const QString shown = QFile::decodeName(QByteArray::fromStdString(name));
    switch (CheckName(name, checks)) {
    case NameCheck::FolderMissing:
        Warn(owner, title, QFileDialog::tr("%1\nPath does not exist.\nCheck the path and try again.").arg(shown));
        return false;
    case NameCheck::FileMissing:
        Warn(owner, title, QFileDialog::tr("%1\nFile not found.\nCheck the file name and try again.").arg(shown));
        return false;
    case NameCheck::ReplaceQuestion:
        return Warn(owner, title, QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(shown),
                    QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    case NameCheck::Passed:
        break;
    }
    return true;
}

}  // namespace platform
