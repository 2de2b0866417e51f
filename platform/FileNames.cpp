/*
 * Turns filter and extension settings into the forms Qt's dialog takes, and answers questions
 * about paths, kept as bytes because a name on disk need not be valid UTF-8. ByteName leads from
 * Qt's text back to those bytes; HasExtension and ExtendedName then settle the extension, and
 * CheckName gives the verdict. The file system is asked afresh each time, so an answer holds only
 * for that moment.
 */
#include "FileNames.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace platform {

QList<FilterEntry> ParseFilter(const QString& filter)
{
    QList<FilterEntry> entries;
    const QStringList parts = filter.split(u'|');
    // A last text without a pattern is dropped: "A|*.a|B" gives one entry.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        FilterEntry entry {parts[i], {}};
        for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts))
            entry.patterns << pattern.trimmed();
        entries << entry;
    }
    return entries;
}

QString NameFilter(const FilterEntry& entry)
{
    QStringList patterns;
    for (const QString& pattern : entry.patterns)
        // "*.*" stands for every file, names without a dot included.
        patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
    return entry.text + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

QString DefaultExtension(const QString& defaultExt)
{
    QString extension = defaultExt;
    if (extension.startsWith(QLatin1String("*.")))
        extension.remove(0, 2);
    else if (extension.startsWith(u'.'))
        extension.remove(0, 1);
    return extension;
}

bool HasExtension(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Leading dots do not start an extension: ".profile" has none, ".a.b" has one, and so does
    // "name." with its bare final dot.
    const std::string::size_type firstOther = name.find_first_not_of('.');
    return firstOther != std::string::npos && name.find('.', firstOther) != std::string::npos;
}

std::string Folder(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

bool Stat(const std::string& path, struct stat& status)
{
    // Follows symbolic links, so a dangling link counts as missing, as does a path that may not be
    // searched.
    return ::stat(path.c_str(), &status) == 0;
}

// The entry of folder whose name decodes to name, when exactly one does.
std::string MatchDecoded(const std::string& folder, const QString& name)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return {};
    std::string match;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (QFile::decodeName(entry->d_name) == name) {
            match = entry->d_name;
            ++matches;
        }
    }
    // Different undecodable bytes can give the same text; an ambiguous name is left unresolved
    // rather than guessed.
    return matches == 1 ? match : std::string();
}

}  // namespace

std::string ByteName(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // Only a replacement character can hide lost bytes, and a file may really have one in its
    // name, so the plain encoding is tried first.
    if (!path.contains(QChar::ReplacementCharacter) || Exists(encoded.toStdString()))
        return encoded.toStdString();

    std::string resolved;
    const QStringList components = path.split(u'/');
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString& component = components[i];
        if (i > 0)
            resolved += '/';
        std::string bytes = QFile::encodeName(component).toStdString();
        // For an absolute path, resolved holds the parent's true bytes up to its slash, so the
        // search runs in the right folder. A component without a match keeps its plain encoding.
        if (component.contains(QChar::ReplacementCharacter) && !Exists(resolved + bytes)) {
            const std::string match = MatchDecoded(resolved, component);
            if (!match.empty())
                bytes = match;
        }
        resolved += bytes;
    }
    return resolved;
}

bool IsFile(const std::string& path)
{
    struct stat status {};
    return Stat(path, status) && !S_ISDIR(status.st_mode);
}

bool IsRegularFile(const std::string& path)
{
    struct stat status {};
    return Stat(path, status) && S_ISREG(status.st_mode);
}

bool IsFolder(const std::string& path)
{
    struct stat status {};
    return Stat(path, status) && S_ISDIR(status.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return Stat(path, status);
}

NameCheck CheckName(const std::string& name, const NameChecks& checks)
{
    if (checks.pathMustExist && !IsFolder(Folder(name)))
        return NameCheck::FolderMissing;
    const bool exists = Exists(name);
    if (checks.fileMustExist && !exists)
        return NameCheck::FileMissing;
    if (checks.overwritePrompt && exists)
        return NameCheck::ReplaceQuestion;
    return NameCheck::Passed;
}

std::string ExtendedName(const std::string& name, const std::string& extended, bool saving)
{
    // Opening "notes" becomes "notes.txt" only if that exists; saving extends it regardless.
    return saving || Exists(extended) ? extended : name;
}

}  // namespace platform
