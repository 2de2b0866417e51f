#pragma once
// The tool's windows open on this desktop, so that each new one keeps clear of
// the others: every host keeps its window's frame in one small file of the
// user's runtime folder, locked while it is read and rewritten. A host that
// has ended leaves an entry that the next one drops.

#include <QMargins>
#include <QRect>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <optional>
#include <vector>

namespace console {

class OpenWindows {
public:
    struct Window {
        pid_t host = 0;
        QRect frame;
        // The frame's edges around the window's own area, as the window manager drew them.
        QMargins edges;
    };

    // file: where the entries are kept; the default is in the user's runtime folder.
    explicit OpenWindows(QString file = DefaultFile());

    // The windows of the other hosts still running.
    std::vector<Window> Others() const;
    // Records this host's window, or its new frame.
    void Record(const QRect& frame, const QMargins& edges) const;
    // Has choose pick this host's window's frame and edges, seeing the windows
    // of the other hosts still running, and records what it picks (nothing,
    // when it picks nothing), all under the lock: hosts that start together
    // see each other's windows. Where the file cannot be used, choose sees none.
    void Claim(const std::function<std::optional<Window>(const std::vector<Window>& others)>& choose) const;
    // Takes this host's window off the list.
    void Forget() const;

    static QString DefaultFile();

private:
    // Reads the entries of running hosts under the lock, lets change alter
    // them, and writes them back when asked to.
    template <class Change>
    std::vector<Window> Update(Change change) const;

    QString file_;
};

}  // namespace console
