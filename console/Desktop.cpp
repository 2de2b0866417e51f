#include "Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace console {
namespace {

// Calls method and runs fallback if it fails: no bus, no service, or an error.
void CallOrElse(const QDBusMessage& method, QObject* context, std::function<void()> fallback)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(method), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [fallback = std::move(fallback)](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         if (call->isError())
                             fallback();
                     });
}

}  // namespace

void ShowInFileManager(const QByteArray& file, QObject* context, std::function<void()> fallback)
{
    QDBusMessage method = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // Percent-encoded from the bytes, so a name that is not UTF-8 is still the right one.
    const QString uri = QString::fromLatin1("file://" + file.toPercentEncoding("/"));
    method << QStringList{uri} << QString();
    CallOrElse(method, context, std::move(fallback));
}

void Notify(const QString& summary, const QString& body, QObject* context, std::function<void()> fallback)
{
    QDBusMessage method = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QString entry = QString::fromLatin1(DesktopEntryName);
    // The desktop entry names the program, and lets the service show its icon and group it.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), entry}};
    method << QStringLiteral("tolvek GUI") << 0u << entry << summary << body << QStringList() << hints << -1;
    CallOrElse(method, context, std::move(fallback));
}

}  // namespace console
