/*
 * Adds one file to the desktop's shared recent list by reading, changing and writing back the
 * whole list. The path becomes a URI that keys the entry, which then gets a MIME type and this
 * application's registration. Owning pointers hold what GLib allocates, so the early returns free
 * it.
 */
#include "RecentFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeDatabase>

#include <glib.h>
#include <glib/gstdio.h>

#include <memory>

namespace platform {

namespace {

template <typename T, void (*Free)(T*)>
struct GDeleter {
    void operator()(T* p) const { Free(p); }
};
using Bookmarks = std::unique_ptr<GBookmarkFile, GDeleter<GBookmarkFile, g_bookmark_file_free>>;
using Error = std::unique_ptr<GError, GDeleter<GError, g_error_free>>;

// g_free takes an untyped pointer, which does not match the deleter's void (*)(T*), hence a typed
// wrapper.
void FreeString(gchar* text)
{
    g_free(text);
}
using String = std::unique_ptr<gchar, GDeleter<gchar, FreeString>>;

}  // namespace

std::string RecentFilesPath()
{
    // Resolved at each call, as the freedesktop base directories define it;
    // GLib's own lookup is fixed at its first use.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return QFile::encodeName(dataHome + QStringLiteral("/recently-used.xbel")).toStdString();
}

bool AddToRecentFiles(const std::string& path)
{
    GError* rawError = nullptr;
    const String uri(g_filename_to_uri(path.c_str(), nullptr, &rawError));
    Error error(rawError);
    if (!uri)
        return false;

    const std::string listPath = RecentFilesPath();
    Bookmarks bookmarks(g_bookmark_file_new());
    rawError = nullptr;
    if (!g_bookmark_file_load_from_file(bookmarks.get(), listPath.c_str(), &rawError)) {
        error.reset(rawError);
        // A list that does not exist yet starts empty; after another failure, going on would
        // overwrite entries that were never read.
        if (!g_error_matches(rawError, G_FILE_ERROR, G_FILE_ERROR_NOENT))
            return false;
    }

    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    const QByteArray mimeType = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name().toUtf8();
    g_bookmark_file_set_mime_type(bookmarks.get(), uri.get(), mimeType.constData());

    // Registered as the desktop's own recent-file managers register a program:
    // by its name and the command that opens a file with it.
    const QByteArray application = QGuiApplication::applicationDisplayName().toUtf8();
    const String program(g_shell_quote(QFile::encodeName(QCoreApplication::applicationFilePath()).constData()));
    // The placeholder stays outside the quotes, so it can still be expanded: '/opt/my app/x' %u.
    const std::string exec = std::string(program.get()) + " %u";
    g_bookmark_file_add_application(bookmarks.get(), uri.get(), application.constData(), exec.c_str());

    const String folder(g_path_get_dirname(listPath.c_str()));
    if (g_mkdir_with_parents(folder.get(), 0700) != 0)
        return false;
    // After a missing list this still points to the old error, and GLib expects a null slot.
    rawError = nullptr;
    const bool written = g_bookmark_file_to_file(bookmarks.get(), listPath.c_str(), &rawError);
    error.reset(rawError);
    return written;
}

}  // namespace platform
