#include "Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPointer>
#include <QScreen>

#include <filesystem>
#include <system_error>

#include "FileDialogWindow.h"
#include "FileNames.h"
#include "FocusKeeper.h"
#include "RecentFiles.h"

namespace platform {

namespace {

// Puts dialog horizontally centred on screen, its top edge a third of the way
// down the height it leaves free.
void Place(QWidget& dialog, const QScreen& screen)
{
    // With its platform window made, the size includes the frame where the
    // platform knows it before the window is shown.
    dialog.winId();
    const QRect area = screen.availableGeometry();
    const QSize size = dialog.frameGeometry().size();
    dialog.move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 3);
}

}  // namespace

TOpenDialog::TOpenDialog(QWidget* parent) : QWidget(parent)
{
    // A component without a place on the window.
    hide();
}

bool TOpenDialog::Execute()
{
    const bool saving = IsSaveDialog();
    FileDialogWindow dialog(saving, Checks(), defaultExt_);
    dialog.setWindowTitle(!title_.isEmpty() ? title_ : saving ? tr("Save As") : tr("Open"));
    dialog.setWindowModality(Qt::ApplicationModal);

    if (options_.testFlag(ofForceShowHidden))
        dialog.setFilter(dialog.filter() | QDir::Hidden);

    // Each entry is shown by its own text; its patterns only choose the files.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    QStringList nameFilters;
    for (const FilterEntry& entry : ParseFilter(filter_))
        nameFilters << NameFilter(entry);
    dialog.setNameFilters(nameFilters);
    if (filterIndex_ >= 1 && filterIndex_ <= nameFilters.size())
        dialog.selectNameFilter(nameFilters[filterIndex_ - 1]);

    // The last confirmed file is offered again, else the current folder.
    if (!fileName_.empty()) {
        const QString last = QFile::decodeName(QByteArray::fromStdString(fileName_));
        dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(Folder(fileName_))));
        dialog.SetName(last.mid(last.lastIndexOf(u'/') + 1));
    } else {
        dialog.setDirectory(QDir::currentPath());
    }

    dialog.ReadOnlyBox()->setVisible(!options_.testFlag(ofHideReadOnly));
    dialog.ReadOnlyBox()->setChecked(options_.testFlag(ofReadOnly));

    if (!options_.testFlag(ofEnableSizing)) {
        dialog.setSizeGripEnabled(false);
        dialog.setFixedSize(dialog.sizeHint());
    }

    const QWidget* active = QApplication::activeWindow();
    const QWidget* form = active ? active : window();
    Place(dialog, form && form->screen() ? *form->screen() : *QGuiApplication::primaryScreen());

    const FocusKeeper keeper;
    if (dialog.exec() != QDialog::Accepted)
        return false;

    filterIndex_ = dialog.FilterIndex();
    options_.setFlag(ofReadOnly, dialog.ReadOnlyBox()->isChecked());
    Confirmed(dialog.Chosen());
    return true;
}

bool TOpenDialog::Take(const std::string& path, QWidget* owner)
{
    const QString extension = DefaultExtension(defaultExt_);
    std::string name = path;
    if (!extension.isEmpty() && !HasExtension(name))
        name = ExtendedName(name, name + '.' + QFile::encodeName(extension).toStdString(), IsSaveDialog());
    if (!ConfirmName(owner, QGuiApplication::applicationDisplayName(), name, Checks()))
        return false;
    Confirmed(name);
    return true;
}

NameChecks TOpenDialog::Checks() const
{
    // A Save dialog takes the name of a file yet to be made, as the common
    // dialog does whatever its options say: only an Open needs the file.
    return {options_.testFlag(ofPathMustExist), !IsSaveDialog() && options_.testFlag(ofFileMustExist),
            options_.testFlag(ofOverwritePrompt)};
}

void TOpenDialog::Confirmed(const std::string& fileName)
{
    fileName_ = fileName;
    // The folder browsed to becomes the current one, where the tool starts;
    // a folder that has gone meanwhile leaves it where it was.
    if (!options_.testFlag(ofNoChangeDir)) {
        std::error_code ignored;
        std::filesystem::current_path(Folder(fileName_), ignored);
    }
    if (!options_.testFlag(ofDontAddToRecent))
        AddToRecentFiles(fileName_);
}

}  // namespace platform
