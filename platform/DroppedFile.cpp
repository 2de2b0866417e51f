#include "DroppedFile.h"

#include <QMimeData>
#include <QSysInfo>
#include <QUrl>

#include "FileNames.h"

namespace platform {

std::optional<std::string> DroppedFile(const QMimeData& data)
{
    const QList<QUrl> urls = data.urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return std::nullopt;
    const QUrl& url = urls.first();
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost") && host != QSysInfo::machineHostName())
        return std::nullopt;
    // A name that is not UTF-8 comes percent-encoded byte by byte; toLocalFile
    // would decode those bytes to U+FFFD, so they are decoded here as bytes.
    const std::string path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    return path;
}

DropChoice ChooseDrop(const std::optional<std::string>& file, bool ontoOutputRow)
{
    if (!file)
        return DropChoice::Nothing;
    if (ontoOutputRow)
        return IsFolder(*file) ? DropChoice::Nothing : DropChoice::Output;
    return IsRegularFile(*file) ? DropChoice::Input : DropChoice::Nothing;
}

}  // namespace platform
