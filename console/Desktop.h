#pragma once
// What the tool's window asks of the desktop over the session bus, through the
// freedesktop interfaces that file managers and notification services offer.

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

namespace console {

// The name of the program's desktop entry, which its icon bears too.
inline constexpr auto DesktopEntryName = "org.tolvek.gui";

// Asks the file manager to show file (an absolute name, as bytes) selected in
// its folder; fallback runs when no file manager answers. Neither happens
// once context is gone.
void ShowInFileManager(const QByteArray& file, QObject* context, std::function<void()> fallback);

// Shows a notification; fallback runs when no notification service answers.
void Notify(const QString& summary, const QString& body, QObject* context, std::function<void()> fallback);

}  // namespace console
