#pragma once
// The recording a capture's repair can go on to: the capture's picture and
// other streams with the repaired sound, which the tool writes when OUTPUT is
// named as a container. What the window reads off a finished run to offer it,
// and the name it offers.

#include <QByteArray>

#include <string>
#include <vector>

namespace console {

// What the tool's report says its input was.
enum class ReportedInput { Other, TransportStream, ProgramStream };

// From the report's first lines: the verdict, then the input as the tool
// recognised it by content ("input: MPEG transport stream, ...").
ReportedInput InputOfReport(const std::vector<std::string>& firstLines);

// Whether the tool takes this OUTPUT name for a recording rather than the
// bare stream: by its extension, in any case, as the tool reads it.
bool NamesRecording(const QByteArray& output);

// The name offered for the recording of input, a capture repaired to output
// (absolute names, as bytes): the output's own name with .mkv, in its folder.
// It is offered whether or not a file has it, the replace question deciding;
// only when that file is input itself does it take ".repaired" before the .mkv.
QByteArray OfferedRecordingName(const QByteArray& output, const QByteArray& input);

}  // namespace console
