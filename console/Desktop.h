#pragma once
// What the tool's window asks of the desktop over the session bus, through the
// freedesktop interfaces that file managers and notification services offer.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace console {

// The name of the program's desktop entry, which its icon bears too.
inline constexpr auto DesktopEntryName = "org.tolvek.gui";

// Asks the file manager to show file (an absolute name, as bytes) selected in
// its folder; fallback runs when no file manager answers. Neither happens
// once context is gone.
void ShowInFileManager(const QByteArray& file, QObject* context, std::function<void()> fallback);

// An action a notification offers: key names it to the program, label to the
// user. The key "default" is what clicking the notification itself does.
struct NotificationAction {
    QString key;
    QString label;
};

// Shows a notification as far as the service supports it (it is asked first):
// with actions where it takes them, invoked() then getting the key of the one
// the user chose; the body as plain text, or as markup escaped, so that
// nothing in it (a file name) is taken for a link or a tag. fallback runs when
// no notification service answers. None of it happens once context is gone.
void Notify(const QString& summary, const QString& body, const QList<NotificationAction>& actions, QObject* context,
            std::function<void(const QString& key)> invoked, std::function<void()> fallback);

// text as the body of a notification for a service with capabilities: the
// same where the service shows the body as plain text, escaped for the
// service's markup where it has "body-markup".
QString NotificationBody(const QString& text, const QStringList& capabilities);

}  // namespace console
