#include "Dialogs.h"

#include <QFile>
#include <QFileDialog>

namespace platform {

TOpenDialog::TOpenDialog(QWidget* parent) : QWidget(parent)
{
    // A component without a place on the window.
    hide();
}

bool TOpenDialog::Execute()
{
    const QString chosen = IsSaveDialog() ? QFileDialog::getSaveFileName(window(), title_)
                                          : QFileDialog::getOpenFileName(window(), title_);
    if (chosen.isEmpty())
        return false;
    fileName_ = QFile::encodeName(chosen).toStdString();
    return true;
}

}  // namespace platform
