/*
 * Talks to the desktop over the D-Bus session bus: it has a file shown in the file manager, and
 * sends notifications whose buttons call back into the program. Calls are asynchronous and go
 * through one helper, which ends in either a reply handler or the caller's fallback, so the event
 * loop must run for answers to arrive. A notification takes two calls in a row: the first asks
 * what the service supports, the second sends what fits. A listener object, subscribed between the
 * two, learns the notification's id from the second reply and passes on the actions that carry it.
 */
#include "Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

namespace console {
namespace {

// The service's bus name and its interface name are the same, so this one constant is used for
// both.
const QString NotificationService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationPath = QStringLiteral("/org/freedesktop/Notifications");

// Calls method and hands done the reply, or runs fallback if it fails: no bus,
// no service, or an error.
void CallOrElse(const QDBusMessage& method, QObject* context, std::function<void()> fallback,
                std::function<void(const QDBusMessage& reply)> done = {})
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus the fallback runs at once, before this function returns; otherwise the outcome
    // comes later, from the event loop.
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    // The watcher is a child of context, and the connection is bound to it too: if context is
    // destroyed before the reply, neither callback runs, so both may use it freely.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(method), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [fallback = std::move(fallback), done = std::move(done)](QDBusPendingCallWatcher* call) {
                         // Deleted later, not here, because the watcher is still emitting the
                         // signal being handled.
                         call->deleteLater();
                         if (call->isError())
                             fallback();
                         else if (done)
                             done(call->reply());
                     });
}

}  // namespace

// Hears which action the user chose on one notification, until the
// notification is closed.
class NotificationActions : public QObject {
    Q_OBJECT

public:
    NotificationActions(QObject* context, std::function<void(const QString&)> invoked)
        : QObject(context), invoked_(std::move(invoked))
    {
        // Listened to before the notification is sent, so that no answer comes too early.
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The slots are named as text, so their parameter types must match the signal's D-Bus
        // arguments, here an unsigned number and a string.
        bus.connect(NotificationService, NotificationPath, NotificationService, QStringLiteral("ActionInvoked"), this,
                    SLOT(ActionInvoked(uint, QString)));
        bus.connect(NotificationService, NotificationPath, NotificationService, QStringLiteral("NotificationClosed"),
                    this, SLOT(NotificationClosed(uint, uint)));
    }

    void Watch(uint id) { id_ = id; }

private slots:
    void ActionInvoked(uint id, const QString& key)
    {
        // The service may signal about other programs' notifications too, hence the comparison; 0
        // means that the id is not known yet.
        if (id_ != 0 && id == id_)
            invoked_(key);
    }
    void NotificationClosed(uint id, uint)
    {
        if (id_ != 0 && id == id_)
            deleteLater();
    }

private:
    std::function<void(const QString&)> invoked_;
    uint id_ = 0;
};

void ShowInFileManager(const QByteArray& file, QObject* context, std::function<void()> fallback)
{
    QDBusMessage method = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // Percent-encoded from the bytes, so a name that is not UTF-8 is still the right one.
    const QString uri = QString::fromLatin1("file://" + file.toPercentEncoding("/"));
    method << QStringList {uri} << QString();
    CallOrElse(method, context, std::move(fallback));
}

QString NotificationBody(const QString& text, const QStringList& capabilities)
{
    // Escaped only where the service parses markup, since elsewhere the user would see the
    // entities themselves.
    if (!capabilities.contains(QStringLiteral("body-markup")))
        return text;
    // The markup is a small subset of XML: these three are all that can open a
    // tag or an entity in text.
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the source, so an ampersand that an escape adds is not escaped again: a<b & c
    // becomes a&lt;b &amp; c.
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void Notify(const QString& summary, const QString& body, const QList<NotificationAction>& actions, QObject* context,
            std::function<void(const QString& key)> invoked, std::function<void()> fallback)
{
    const QDBusMessage capabilities = QDBusMessage::createMethodCall(
        NotificationService, NotificationPath, NotificationService, QStringLiteral("GetCapabilities"));
    // The fallback is copied, not moved, because the second call needs it as well; at most one of
    // the two runs it.
    CallOrElse(capabilities, context, fallback,
               [summary, body, actions, context, invoked = std::move(invoked), fallback](const QDBusMessage& reply) {
                   // A reply without arguments counts as no capabilities: the notification then
                   // goes out without buttons and with its body unescaped.
                   const QStringList supported =
                       reply.arguments().isEmpty() ? QStringList() : reply.arguments().constFirst().toStringList();
                   QStringList offered;
                   // Stays null when no actions are offered, and becomes null if the listener is
                   // destroyed before the second reply.
                   QPointer<NotificationActions> listener;
                   if (supported.contains(QStringLiteral("actions")) && !actions.isEmpty()) {
                       listener = new NotificationActions(context, invoked);
                       // The protocol wants one flat list of alternating keys and labels, so two
                       // actions make four strings.
                       for (const NotificationAction& action : actions)
                           offered << action.key << action.label;
                   }
                   QDBusMessage method = QDBusMessage::createMethodCall(NotificationService, NotificationPath,
                                                                        NotificationService, QStringLiteral("Notify"));
                   const QString entry = QString::fromLatin1(DesktopEntryName);
                   // The desktop entry names the program, and lets the service show its icon and group it.
                   const QVariantMap hints {{QStringLiteral("desktop-entry"), entry}};
                   // The order and types are the protocol's: the unsigned 0 replaces no earlier
                   // notification, and -1 leaves the time on screen to the service.
                   method << QStringLiteral("tolvek GUI") << 0u << entry << summary << NotificationBody(body, supported)
                          << offered << hints << -1;
                   CallOrElse(
                       method, context,
                       [listener, fallback] {
                           // Nothing was shown, so no closing signal would come to remove the
                           // listener; deleting null is harmless.
                           delete listener.data();
                           fallback();
                       },
                       [listener](const QDBusMessage& sent) {
                           if (listener && !sent.arguments().isEmpty())
                               listener->Watch(sent.arguments().constFirst().toUInt());
                       });
               });
}

}  // namespace console

#include "Desktop.moc"
