#include "Recording.h"

#include <sys/stat.h>

#include <array>
#include <string_view>

namespace console {
namespace {

// The last component's extension, lower case; empty for none, and for a
// hidden name's leading dot.
QByteArray ExtensionOf(const QByteArray& name)
{
    const QByteArray last = name.mid(name.lastIndexOf('/') + 1);
    const qsizetype dot = last.lastIndexOf('.');
    return dot <= 0 ? QByteArray() : last.mid(dot + 1).toLower();
}

bool SameFile(const QByteArray& one, const QByteArray& other)
{
    if (one == other)
        return true;
    struct stat first {};
    struct stat second {};
    return ::stat(one.constData(), &first) == 0 && ::stat(other.constData(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

ReportedInput InputOfReport(const std::vector<std::string>& firstLines)
{
    // As tool/container.cpp describes a capture.
    static constexpr std::string_view input = "input: ";
    for (const std::string& line : firstLines) {
        if (line.compare(0, input.size(), input) != 0)
            continue;
        const std::string_view what = std::string_view(line).substr(input.size());
        if (what.substr(0, 22) == "MPEG transport stream,")
            return ReportedInput::TransportStream;
        if (what.substr(0, 19) == "MPEG program stream")
            return ReportedInput::ProgramStream;
        return ReportedInput::Other;
    }
    return ReportedInput::Other;
}

bool NamesRecording(const QByteArray& output)
{
    // The names the tool writes a container for, or refuses for want of one.
    static constexpr std::array<std::string_view, 8> containers {"mkv", "mka", "ts",  "m2ts",
                                                                 "mts", "vob", "mpg", "mpeg"};
    const QByteArray extension = ExtensionOf(output);
    for (const std::string_view container : containers)
        if (extension == QByteArrayView(container.data(), static_cast<qsizetype>(container.size())))
            return true;
    return false;
}

QByteArray OfferedRecordingName(const QByteArray& output, const QByteArray& input)
{
    const qsizetype slash = output.lastIndexOf('/');
    const QByteArray folder = output.left(slash + 1);
    QByteArray base = output.mid(slash + 1);
    // A hidden name's leading dot is no extension's.
    if (const qsizetype dot = base.lastIndexOf('.'); dot > 0)
        base.truncate(dot);
    const QByteArray offered = folder + base + ".mkv";
    return SameFile(offered, input) ? folder + base + ".repaired.mkv" : offered;
}

}  // namespace console
