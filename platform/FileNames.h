#pragma once
// File names as the dialogs handle them: filters in the class library's
// "text|pattern" form, default extensions, and paths as the bytes the file
// system names them by.

#include <QList>
#include <QString>
#include <QStringList>
#include <string>

namespace platform {

// One entry of a filter: the text the user sees and the patterns it matches.
struct FilterEntry {
    QString text;
    QStringList patterns;
};

// Splits "text|pattern|text|pattern"; a pattern may list several, separated by ";".
QList<FilterEntry> ParseFilter(const QString& filter);

// The entry in the "text (pattern pattern)" form of Qt's file dialog.
QString NameFilter(const FilterEntry& entry);

// The extension to add, without a leading "*." or "."; empty when none.
QString DefaultExtension(const QString& defaultExt);

// Whether the last component of path has an extension: a dot after the
// leading dots that mark a hidden name.
bool HasExtension(const std::string& path);

// The folder that holds path: everything before its last "/", or "/" itself.
std::string Folder(const std::string& path);

// The file system's name for an absolute path given as text. Qt decodes the
// bytes of a name that is not UTF-8 to U+FFFD and cannot encode them back, so
// a component that does not exist as encoded is matched against the folder's
// entries as they decode; a single match gives its bytes.
std::string ByteName(const QString& path);

// stat() of a byte path.
bool IsFile(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsFolder(const std::string& path);
bool Exists(const std::string& path);

// What a name must pass before a dialog takes it, as its options ask.
struct NameChecks {
    bool pathMustExist = false;
    bool fileMustExist = false;
    bool overwritePrompt = false;
};

// The first of the checks a name fails; ReplaceQuestion when the only thing
// left is to ask before an existing file is replaced.
enum class NameCheck { Passed, FolderMissing, FileMissing, ReplaceQuestion };
NameCheck CheckName(const std::string& name, const NameChecks& checks);

// The name a dialog takes for name, which has no extension, given extended,
// the same with the default extension: a Save always adds it; an Open only
// when a file has the extended name, and else takes the name as given.
std::string ExtendedName(const std::string& name, const std::string& extended, bool saving);

}  // namespace platform
