#pragma once
// The file dialogs as components of the form: configured by their properties in
// the form description, shown by Execute.

#include <QString>
#include <QWidget>
#include <string>

#include "FileNames.h"
#include "Platform.h"

namespace platform {

class TOpenDialog : public QWidget, public core::FileDialog {
    Q_OBJECT
    Q_PROPERTY(QString Title READ Title WRITE setTitle)
    Q_PROPERTY(QString Filter READ Filter WRITE setFilter)
    Q_PROPERTY(QString DefaultExt READ DefaultExt WRITE setDefaultExt)
    Q_PROPERTY(int FilterIndex READ FilterIndex WRITE setFilterIndex)
    Q_PROPERTY(TOptions Options READ Options WRITE setOptions)

public:
    // The option values are the common file dialog's flag bits.
    enum TOpenOption {
        ofReadOnly = 0x1,
        ofOverwritePrompt = 0x2,
        ofHideReadOnly = 0x4,
        ofNoChangeDir = 0x8,
        ofAllowMultiSelect = 0x200,
        ofPathMustExist = 0x800,
        ofFileMustExist = 0x1000,
        ofShareAware = 0x4000,
        ofEnableSizing = 0x800000,
        ofDontAddToRecent = 0x2000000,
        ofForceShowHidden = 0x10000000,
    };
    Q_DECLARE_FLAGS(TOptions, TOpenOption)
    Q_FLAG(TOptions)

    explicit TOpenDialog(QWidget* parent = nullptr);

    QString Title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }
    // Entries in "text|pattern|text|pattern" form.
    QString Filter() const { return filter_; }
    void setFilter(const QString& filter) { filter_ = filter; }
    QString DefaultExt() const { return defaultExt_; }
    void setDefaultExt(const QString& defaultExt) { defaultExt_ = defaultExt; }
    // 1-based, as in the filter's entries.
    int FilterIndex() const { return filterIndex_; }
    void setFilterIndex(int filterIndex) { filterIndex_ = filterIndex; }
    TOptions Options() const { return options_; }
    void setOptions(TOptions options) { options_ = options; }

    bool Execute() override;
    // The full path, as the file system names it (bytes, not necessarily UTF-8).
    std::string FileName() const override { return fileName_; }
    void setFileName(const std::string& fileName) { fileName_ = fileName; }

    // Takes path, a file named without the dialog's window (on the command
    // line, or dropped on the form), as if the user had confirmed that name in
    // it: the default extension, the checks and the replace question, in boxes
    // owned by owner. True when taken; the dialog then keeps it as a confirmed
    // choice, to offer next time.
    bool Take(const std::string& path, QWidget* owner);

protected:
    virtual bool IsSaveDialog() const { return false; }

private:
    NameChecks Checks() const;
    void Confirmed(const std::string& fileName);

    QString title_;
    QString filter_;
    QString defaultExt_;
    int filterIndex_ = 1;
    TOptions options_ = {};
    std::string fileName_;
};

class TSaveDialog : public TOpenDialog {
    Q_OBJECT

public:
    using TOpenDialog::TOpenDialog;

protected:
    bool IsSaveDialog() const override { return true; }
};

}  // namespace platform

Q_DECLARE_OPERATORS_FOR_FLAGS(platform::TOpenDialog::TOptions)
