#pragma once
// The stand-in for the class library's ShowMessage: a plain modal message window.

#include <QString>

namespace platform {

// Shows text in a modal window titled with the application's title, with one
// OK button, and returns when the user has closed it.
void ShowMessage(const QString& text);

}  // namespace platform
