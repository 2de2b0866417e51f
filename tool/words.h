// The report's words, all made here: the problem lines, the summary, and the verdict, the line
// a run's report begins with, which says what came out in words a person reads at a glance
// before the details in the tool's own terms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"
#include "gapclassifier.h"
#include "repairstats.h"
#include "report.h"
#include "streamsource.h"
#include "videoalign.h"

namespace tolvek {

struct RepairOutcome {
  bool written = false;  // false for --check, which writes nothing
  RepairStats stats;
  std::optional<TimestampSummary> timestamps;  // for captures, whose timestamps tell the picture's time
  // A capture rewritten leaves out what follows where its tables stopped naming the audio.
  bool endedLeftOut = false;
};

// E.g. "No damage found: the output is an exact copy of the audio." or "Repaired: 245 damaged
// frames (7.8 s) replaced by silence, ...; the output lasts 1:00.011, in step with the picture."
std::string verdict(const RepairOutcome& outcome);

// For a file with no AC-3 in it; found names what it seems to hold instead (may be empty).
std::string notAc3Verdict(const std::string& found);

// For a run that stopped before writing anything, for the reason given.
std::string nothingWrittenVerdict(const std::string& reason);

// The streams of a recording written back: how many are AC-3 and E-AC-3, and how many of them
// were repaired.
struct RecordingStreams {
  std::size_t ac3 = 0;
  std::size_t eac3 = 0;
  std::size_t damaged = 0;
};

// For a recording written back with its streams, e.g. "Repaired: 1 of the recording's 2 AC-3
// streams; written with every stream of the programme, the sound in step with the picture."
// The streams are named by their kind, "AC-3/E-AC-3" where both are there.
std::string recordingVerdict(const RecordingStreams& streams, bool inStep);

// "1 frame", "2 frames".
std::string frameCount(std::uint64_t n);

// Where a problem is: "frame N at hh:mm:ss.mmm, byte B: ", the frame counted on the timeline.
std::string problemAt(std::uint64_t frame, std::uint64_t ticks, std::uint64_t fileOffset);
// What a mark of the stream tells, for its problem line.
std::string markText(const StreamMark& mark);
// What the bytes of a gap held, with last (if any) as its final part.
std::string gapText(const Gap& gap, const std::string& last = {});
// A problem line: at, what was wrong, and what the concealment for it did.
std::string concealedLine(const std::string& at, const std::string& what, const Concealment& done);
// A line for silence put in to meet the picture, not for damage.
std::string paddedLine(const std::string& at, const std::string& what, const Concealment& done);
// The problems a repair names, each a part of its line.
std::string lostAtStartText(std::uint64_t frames);
std::string damagedAtStartText(std::uint64_t frames);
std::string junkBeforeLine(const std::string& at, std::uint64_t bytes);
std::string junkAfterLine(const std::string& at, std::uint64_t bytes);
// A capture cut from a longer recording starts and ends inside frames: no damage.
std::string cutByStartLine(const std::string& at, std::uint64_t bytes);
std::string cutByEndText(std::uint64_t bytes, std::uint64_t frameBytes);
std::string truncatedText(std::uint64_t bytes, std::uint64_t frameBytes);
std::string streamChangeLine(const std::string& at, const FrameHeader& before, const FrameHeader& after);
std::string droppedLine(const std::string& at, const std::string& what);
inline constexpr const char* kStartPadded = "start padded to the first video frame";
std::string endPaddedText(std::int64_t ticksBefore);
// Where the audio starts against the picture, and what is done about it.
std::string alignmentText(const VideoAlignment& a);

// The span of the capture's timestamps, with the silence put in and the audio left out to meet
// the picture's start and end.
std::uint64_t pictureSpan(const RepairStats& s, const TimestampSummary& t);
// Notes how many problem lines the report's limit held back, if any.
void noteUnlisted(Report& report);
// The summary lines after the problems.
std::vector<std::string> summaryLines(const RepairStats& s, const std::optional<TimestampSummary>& timestamps);

// A duration for people: "32 ms", "7.8 s", "3 min 35 s", "1 h 2 min".
std::string spokenDuration(std::uint64_t ticks);

// A length as players show it: "1:00.011", "1:02:03.456".
std::string playerTime(std::uint64_t ticks);

}  // namespace tolvek
