/*
 * Holds the wording of a repair: the report's line for each kind of problem, the closing summary,
 * and the one-sentence verdicts. Functions ending in Line put the caller's position prefix (such
 * as the one problemAt() makes) before the text, while those ending in Text return the bare
 * phrase, which can be passed on as the "what" of a line. The summary and the verdict both read
 * the final RepairStats and share pictureSpan(), so that they measure the output against the
 * timestamps in the same way. No state is kept here; only noteUnlisted() writes to the report
 * itself.
 */
#include "words.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "frame.h"
#include "identify.h"
#include "report.h"

namespace tolvek {
namespace {

// "1 byte", "2 bytes": a count of things whose name takes an s for more than one.
std::string count(std::uint64_t n, const std::string& one) {
  // Only adds an s, so the last word of the name has to be one that forms its plural that way; 0
  // takes the plural too.
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

std::string signedTime(std::int64_t ticks) {
  // The sign is written apart because formatTime() is given an unsigned magnitude. Zero comes out
  // with a plus.
  return (ticks < 0 ? "-" : "+") + formatTime(static_cast<std::uint64_t>(ticks < 0 ? -ticks : ticks));
}

// What told a splice from lost time, for the report.
const char* spliceSign(StreamMark::Sign sign) {
  // There is no default label, so a compiler that checks switches over enums can point out a sign
  // added later. The two signs that break share the general wording at the end.
  switch (sign) {
    case StreamMark::Sign::Flag:
      return " (flagged discontinuity)";
    case StreamMark::Sign::PictureRuns:
      return " (a splice: the picture does not jump alike)";
    case StreamMark::Sign::NoPicture:
      return " (taken for a splice: no picture to tell a dropout by)";
    case StreamMark::Sign::Jump:
    case StreamMark::Sign::Neighbours:
      break;
  }
  return " (splice or new time base)";
}

// The frames of a concealment put in whole, not keeping any of their blocks.
std::uint64_t wholeFrames(const Concealment& c) { return c.frames - c.keptParts.size(); }

// What took the concealed frames' place, e.g. "3 frames of silence".
std::string filler(const Concealment& c) {
  // Frames that kept blocks are not counted here, as they are described one by one by
  // keptPartText(). With 3 frames of which 1 kept blocks, silence reads "2 frames of silence".
  const std::string n = frameCount(wholeFrames(c));
  switch (c.fill) {
    // Left-out frames have no filler, so only the bare count is returned; concealedLine() words
    // that case itself and does not come here for it.
    case Concealment::Fill::LeftOut:
      break;
    case Concealment::Fill::RepeatLast:
      return n + " repeating the last good one";
    case Concealment::Fill::RepeatNext:
      return n + " repeating the next good one";
    case Concealment::Fill::RepeatForSmallEac3:
      return n + " repeating a good one (E-AC-3 frames too small for a silent one)";
    case Concealment::Fill::Silence:
      return wholeFrames(c) == 1 ? "1 silent frame" : n + " of silence";
  }
  return n;
}

// How the concealed frames were filled, from what the repair actually wrote.
std::string filledWith(const RepairStats& s, bool putBack) {
  // Any dropped frame decides the wording alone and putBack is then ignored. Without repeats the
  // answer is silence, even when the silent count is zero as well.
  if (s.droppedFrames > 0) return "left out";
  const std::string how = s.repeatedFrames == 0 ? "silence"
                          : s.silentFrames == 0 ? "repeats of good frames"
                                                : "silence or repeats of good frames";
  return (putBack ? "put back as " : "replaced by ") + how;
}

// What was put in or left out to meet the picture, e.g. "480 ms of silence put in"; empty
// when nothing was.
std::string metPicture(const RepairStats& s) {
  std::string what;
  // The picture's totals include the silence put in after the programme stopped naming the audio.
  // That share is taken off because verdict() tells it in a phrase of its own: 20 picture frames
  // of which 5 are ended ones leave 15 to tell here.
  if (s.pictureFrames > s.endedFrames) what = spokenDuration(s.pictureTicks - s.endedTicks) + " of silence put in";
  if (s.leftOutFrames > 0)
    what += (what.empty() ? "" : ", ") + spokenDuration(s.leftOutTicks) + " of audio before it left out";
  return what;
}

// How the frames the container lost went: a transport stream's in reception; a program
// stream, which counts no packets, shows them missing in its timestamps, received or not.
const char* lostHow(const RepairOutcome& o) {
  // This tests whether a packet count exists, not its value: a count of zero still reads "lost in
  // reception", and so does an outcome without timestamps.
  return o.timestamps && !o.timestamps->lostPackets ? " missing" : " lost in reception";
}

// How long the output is, and whether it keeps to the picture.
std::string length(const RepairOutcome& o) {
  // The order of the returns matters: dropped frames are reported before timestamps are looked at,
  // and the timestamps are only dereferenced after the check that they exist.
  const RepairStats& s = o.stats;
  const std::string lasts = "the output lasts " + playerTime(s.outputTicks);
  if (s.droppedFrames > 0)
    return lasts + ", " + spokenDuration(s.inputTicks - s.outputTicks) + " shorter than the audio" +
           (o.timestamps ? ", out of step with the picture" : "");
  // Frames cut out whole leave no gap in a bare stream: only timestamps would show them.
  if (!o.timestamps) return lasts + "; a bare stream has no timestamps to tell whether whole frames went missing";
  // What a viewer sees it beside: the picture, where the capture tells how long it lasts.
  const std::optional<std::uint64_t> picture = o.timestamps->pictureTicks;
  // The picture's own length is preferred; the span of the timestamps, corrected for what was put
  // in and left out, stands in when it is unknown. The closing words change with the choice, so
  // that the sentence names what was really compared.
  const std::uint64_t span = picture ? *picture : pictureSpan(s, *o.timestamps);
  // Taking the smaller from the larger keeps the unsigned difference from wrapping. The test below
  // asks whether apart is under half an average frame: with 50 frames lasting 1600 ticks, 15
  // passes (1500 < 1600) and 16 fails. Zero output frames counts as in step.
  const std::uint64_t apart = s.outputTicks > span ? s.outputTicks - span : span - s.outputTicks;
  // Timestamps are rounded to their clock: within half a frame is as close as frames can be.
  if (s.outputFrames == 0 || apart * 2 * s.outputFrames < s.outputTicks)
    return lasts + (picture ? ", as long as the picture" : ", in step with the picture");
  return lasts + ", " + spokenDuration(apart) + (s.outputTicks > span ? " longer" : " shorter") +
         (picture ? " than the picture" : " than the capture's timestamps span");
}

}  // namespace

std::string frameCount(std::uint64_t n) { return count(n, "frame"); }

std::string problemAt(std::uint64_t frame, std::uint64_t ticks, std::uint64_t fileOffset) {
  // Ends in a colon and a space, so that the description can be appended directly.
  return "frame " + std::to_string(frame) + " at " + formatTime(ticks) + ", byte " + std::to_string(fileOffset) +
         ": ";
}

// What the fields hold depends on the kind: ticks is a signed jump for a splice or a bad
// timestamp, but a length for a dropout or a repeat, where the cast to unsigned needs it to be
// zero or more.
std::string markText(const StreamMark& m) {
  switch (m.kind) {
    case StreamMark::Kind::PacketsLost:
      // A packet count of zero means the loss is known but not its size, so no number is given.
      return m.packets > 0
                 ? (m.atLeast ? "at least " : "") + count(m.packets, "packet") + " lost (continuity counter)"
                 : "data lost (frames out of step)";
    case StreamMark::Kind::Splice:
      return "timestamps jump by " + signedTime(m.ticks) + spliceSign(m.sign) + "; kept going, nothing concealed";
    case StreamMark::Kind::Dropout:
      return "dropout of " + formatTime(static_cast<std::uint64_t>(m.ticks)) + ": every stream stops; filled";
    case StreamMark::Kind::BadTimestamp:
      // Only the Neighbours sign gets the first wording; every other sign is told as a clash with
      // an unbroken run of packets.
      return "timestamp off by " + signedTime(m.ticks) +
             (m.sign == StreamMark::Sign::Neighbours ? " against the timestamps on either side; ignored"
                                                     : " against an unbroken run of packets; ignored");
    case StreamMark::Kind::Repeated:
      return formatTime(static_cast<std::uint64_t>(m.ticks)) +
             " of data behind the timestamps (repeated); left out";
    case StreamMark::Kind::Moved: {
      // For this kind the packets field carries the new PID, not a count. 256 reads "PID 0x0100
      // (256)", which fits the buffer with room to spare.
      char pid[32];
      std::snprintf(pid, sizeof pid, "PID 0x%04X (%u)", m.packets, m.packets);
      return std::string("the programme's tables move the audio to ") + pid + "; followed there, same output";
    }
    case StreamMark::Kind::Ended:
      return "the programme's tables no longer name the audio; it ends here";
  }
  // Reached only by a value outside the kinds above, which gives an empty text.
  return {};
}

// Phrases are collected in a fixed order, from the damage to the junk, with the caller's own
// phrase last; several can hold for one gap.
std::string gapText(const Gap& g, const std::string& last) {
  std::vector<std::string> parts;
  if (g.damaged > 0)
    parts.push_back("CRC mismatch" + (g.damaged > 1 ? " in " + frameCount(g.damaged) : std::string()));
  // The loss is told as one cut frame only when that frame accounts for all the lost bytes. With
  // 500 bytes of a 1792-byte frame and lostBytes 500 it reads "frame cut short (500 of 1792
  // bytes)"; with lostBytes 700 the general wording below is used.
  if (g.cutShort > 0 && g.lostBytes == g.cutShort) {
    parts.push_back("frame cut short (" + std::to_string(g.cutShort) + " of " + std::to_string(g.cutShortOf) +
                    " bytes)");
  } else if (g.lostBytes > 0) {
    parts.push_back(std::to_string(g.lostBytes) + " bytes of damaged or missing data");
  }
  if (g.junkInside > 0) parts.push_back(std::to_string(g.junkInside) + " bytes of junk inside a frame");
  if (g.junkBytes > 0) parts.push_back(std::to_string(g.junkBytes) + " bytes of junk");
  // Added before the emptiness check, so a gap with no byte damage but a phrase from the caller is
  // described by that phrase and not as missing from a unit.
  if (!last.empty()) parts.push_back(last);
  // Nothing in the bytes: the unit of time shows what is missing.
  if (parts.empty()) return frameCount(g.slots) + " missing from a unit";
  // parts[0] exists because the empty list has just returned.
  std::string text = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) text += ", " + parts[i];
  return text;
}

// What a frame that kept blocks says of them, e.g. "4 of 6 blocks kept, the rest silenced" or
// "5 of 6 blocks kept, one block's damaged mantissas silenced".
std::string keptPartText(const Concealment::KeptPart& k) {
  // blocks counts those kept whole. The order of these tests carries the meaning: each later line
  // relies on the earlier cases being gone, and from the third test on some mantissas were
  // silenced.
  if (k.blocks == 6) return "all 6 blocks kept, the damage lies past them";
  if (!k.silencedMantissas) return std::to_string(k.blocks) + " of 6 blocks kept, the rest silenced";
  // With five whole blocks the damaged one is the last, so nothing is left for "the rest" and the
  // general sentence would be wrong.
  if (k.blocks == 5) return "5 of 6 blocks kept, one block's damaged mantissas silenced";
  if (k.blocks == 0) return "the first block kept in part (its damaged mantissas silenced), the rest silenced";
  // For example, 3 whole blocks mean the fourth is kept in part and the fifth and sixth are
  // silenced.
  return std::to_string(k.blocks) +
         " of 6 blocks kept and the next one in part (its damaged mantissas silenced), " + "the rest silenced";
}

std::string concealedLine(const std::string& at, const std::string& what, const Concealment& done) {
  // A concealment of one frame that kept blocks says so in its own line; else each such frame
  // is named after what became of the others.
  if (done.frames == 1 && done.keptParts.size() == 1) return at + what + "; " + keptPartText(done.keptParts[0]);
  // The whole frames come first, then each frame that kept blocks. Three frames with one kept part
  // give "replaced by 2 frames of silence; frame 12 at ...: 4 of 6 blocks kept, the rest
  // silenced". When every frame kept blocks, the zero check avoids the phrase "replaced by 0
  // frames".
  std::string line = at + what + "; ";
  if (wholeFrames(done) == 0)
    line += "no frame replaced whole";
  else if (done.fill == Concealment::Fill::LeftOut)
    line += frameCount(wholeFrames(done)) + " left out (the output is shorter than the input)";
  else
    line += "replaced by " + filler(done);
  for (const Concealment::KeptPart& k : done.keptParts)
    line += "; frame " + std::to_string(k.frame) + " at " + formatTime(k.at) + ": " + keptPartText(k);
  return line;
}

std::string paddedLine(const std::string& at, const std::string& what, const Concealment& done) {
  // The description must read on into " with 3 frames of silence", as the text from
  // endPaddedText() does.
  return at + what + " with " + filler(done);
}

std::string lostAtStartText(std::uint64_t frames) { return frameCount(frames) + " damaged or lost at the start"; }

std::string damagedAtStartText(std::uint64_t frames) {
  return "CRC mismatch in " + frameCount(frames) + " at the start";
}

std::string junkBeforeLine(const std::string& at, std::uint64_t bytes) {
  return at + std::to_string(bytes) + " bytes before the first frame (partial frame or junk); dropped";
}

std::string cutByStartLine(const std::string& at, std::uint64_t bytes) {
  return at + std::to_string(bytes) +
         " bytes before the first frame: the end of a frame the recording's start cut off; dropped";
}

std::string cutByEndText(std::uint64_t bytes, std::uint64_t frameBytes) {
  // Gives the bytes present first and the full frame size second; truncatedText() takes them in
  // the same order.
  return "last frame cut off by the recording's end (" + std::to_string(bytes) + " of " +
         std::to_string(frameBytes) + " bytes)";
}

std::string junkAfterLine(const std::string& at, std::uint64_t bytes) {
  return at + std::to_string(bytes) + " bytes after the last frame; dropped";
}

std::string truncatedText(std::uint64_t bytes, std::uint64_t frameBytes) {
  return "last frame truncated (" + std::to_string(bytes) + " of " + std::to_string(frameBytes) + " bytes)";
}

std::string streamChangeLine(const std::string& at, const FrameHeader& before, const FrameHeader& after) {
  return at + "stream changes from " + before.describe() + " to " + after.describe() + "; kept";
}

std::string droppedLine(const std::string& at, const std::string& what) { return at + what + "; dropped"; }

std::string endPaddedText(std::int64_t ticksBefore) {
  // Needs a positive time, since a negative one would turn into a huge value in the cast.
  // PictureAlignment::endPad() can return zero or negative ticks, but then with no frames to put
  // in, so this text suits only a pad of at least one frame.
  return "audio ends " + formatTime(static_cast<std::uint64_t>(ticksBefore)) +
         " before the picture; padded to the picture's end";
}

std::string alignmentText(const VideoAlignment& a) {
  // against is negative when the audio starts first. A difference of exactly zero is worded as
  // "after".
  const std::uint64_t apart = static_cast<std::uint64_t>(a.against < 0 ? -a.against : a.against);
  const std::string line =
      "audio starts " + formatTime(apart) + (a.against < 0 ? " before" : " after") + " the first video frame";
  switch (a.plan) {
    case VideoAlignment::Plan::Told:
      break;
    case VideoAlignment::Plan::TooFarApart:
      return line + "; too far apart to align (more than " + formatTime(kMaxAlignTicks) + "), left as it is";
    case VideoAlignment::Plan::Aligned:
      // alignmentToVideo() sets pad or skip, not both, so the order of these two tests does not
      // matter. Audio starting 100 ticks late with frames of 32 gives (100 + 16) / 32 = 3 frames
      // of silence.
      if (a.pad > 0)
        return line + "; starts with the picture: " + frameCount(a.pad) + " of silence put before the audio";
      if (a.skip > 0)
        return line + "; starts with the picture: " + frameCount(a.skip) + " of audio before the picture left out";
      // Neither is set when the difference rounds to zero frames: with frames of 32 ticks,
      // anything under 16. The start is then as close as whole frames allow.
      return line + "; starts with the picture";
  }
  return line;
}

std::uint64_t pictureSpan(const RepairStats& s, const TimestampSummary& t) {
  // Silence put in lengthens the span and audio left out shortens it: 1000 with 50 put in and 20
  // left out is 1030. The min stops the unsigned subtraction from wrapping if more was left out
  // than the timestamps span.
  return t.spanTicks + s.pictureTicks - std::min(s.leftOutTicks, t.spanTicks);
}

void noteUnlisted(Report& report) {
  // The count is read at the moment of the call, so this belongs after the last problem has been
  // reported.
  if (report.unlisted() == 0) return;
  report.note("... and " + std::to_string(report.unlisted()) +
              " more problems not listed (every one that conceals " + formatTime(Report::kAlwaysListedTicks) +
              " or more is listed)");
}

namespace {

// The first-priority checks in a line, then where each that failed first did.
void addCheckLines(const TransportChecks& c, std::vector<std::string>& lines) {
  std::uint64_t continuity = 0;
  // Continuity errors are held per PID and summed for the first line. Inside this loop count is
  // the map's value and hides the function of that name.
  for (const auto& [pid, count] : c.continuity) continuity += count.count;
  lines.push_back("transport checks (TR 101 290, first priority): sync loss " + std::to_string(c.syncLoss.count) +
                  ", continuity errors " + std::to_string(continuity) + ", PAT errors " +
                  std::to_string(c.pat.count) + ", PMT errors " + std::to_string(c.pmt.count) +
                  ", transport error indicator " + std::to_string(c.transportError.count) +
                  ", scrambled packets " + std::to_string(c.scrambled.count));
  // Checks that found nothing add no line, which also means that the position of a first failure
  // is only printed when there was one.
  const auto first = [&lines](const std::string& what, const TransportChecks::Count& n) {
    if (n.count > 0)
      lines.push_back("  " + what + ": " + std::to_string(n.count) + ", the first at byte " +
                      std::to_string(n.first));
  };
  first("sync loss", c.syncLoss);
  // One line for each PID with errors, so the sum above can be traced: 3 on one PID and 4 on
  // another show as 7 there and as two lines here.
  for (const auto& [pid, count] : c.continuity) {
    // A 13-bit PID needs 38 characters at most, so the name is not cut.
    char name[48];
    std::snprintf(name, sizeof name, "continuity errors on PID 0x%04X (%u)", pid, pid);
    first(name, count);
  }
  first("PAT errors", c.pat);
  first("PMT errors", c.pmt);
  first("transport error indicator", c.transportError);
  first("scrambled packets", c.scrambled);
}

}  // namespace

std::vector<std::string> summaryLines(const RepairStats& s, const std::optional<TimestampSummary>& timestamps) {
  std::vector<std::string> lines;
  // damagedFrames covers missing frames too, so "read" counts frames that were never found in the
  // input.
  lines.push_back("frames read: " + std::to_string(s.goodFrames + s.damagedFrames) + " (" +
                  std::to_string(s.goodFrames) + " good, " + std::to_string(s.damagedFrames) +
                  " damaged or missing)");
  lines.push_back("concealed: " + std::to_string(s.silentFrames) + " silent, " + std::to_string(s.repeatedFrames) +
                  " repeated, " + std::to_string(s.droppedFrames) + " dropped" +
                  (s.partialFrames > 0 ? ", " + std::to_string(s.partialFrames) + " kept in part" : "") +
                  (s.eac3RepeatedForSilence ? " (E-AC-3 frames too small for silence: repeated)" : ""));
  lines.push_back("junk bytes dropped: " + std::to_string(s.junkBytes));
  lines.push_back("output: " + frameCount(s.outputFrames) + ", " + formatTime(s.outputTicks));
  if (const auto& t = timestamps) {
    // These lost frames are already part of the damaged total in the first line; they are shown
    // again as a share of it, not in addition.
    const std::string lost = std::to_string(s.framesLostToPackets) + ", " + formatTime(s.ticksLostToPackets);
    // Program streams count no packets: only the timestamps show data missing.
    lines.push_back(t->lostPackets
                        ? "lost packets: " + std::string(t->lostPacketsAtLeast ? "at least " : "") +
                              std::to_string(*t->lostPackets) + "; frames lost to missing packets: " + lost
                        : "frames lost to missing data: " + lost);
    const std::uint64_t span = pictureSpan(s, *t);
    const bool met = s.pictureFrames > 0 || s.leftOutFrames > 0;
    // Both lengths are made signed before subtracting, so a short output shows a minus: 1000
    // against a span of 1030 gives -30 ticks. Unlike length(), this shows any difference, even one
    // below half a frame.
    const std::string apart =
        s.outputTicks == span
            ? ""
            : " (" + signedTime(static_cast<std::int64_t>(s.outputTicks) - static_cast<std::int64_t>(span)) + ")";
    lines.push_back("timestamps span " + formatTime(t->spanTicks) +
                    (met ? ", " + formatTime(span) + " with the picture's start and end" : "") + "; output " +
                    formatTime(s.outputTicks) + apart);
    if (t->checks) addCheckLines(*t->checks, lines);
  }
  if (s.droppedFrames > 0) {
    // Dropped frames are taken to leave the output no longer than the input; the unsigned
    // difference depends on it.
    lines.push_back("warning: dropping frames shortened the audio by " + formatTime(s.inputTicks - s.outputTicks) +
                    "; it no longer keeps sync with its video");
  }
  return lines;
}

std::string spokenDuration(std::uint64_t ticks) {
  // Half the divisor is added to round to the nearest tenth, and the rounded value picks the
  // format: 12.34 s gives 123 tenths and reads "12.3 s", while 59.96 s gives 600 and moves on to
  // "1 min 0 s".
  const std::uint64_t tenths = (ticks * 10 + kTicksPerSecond / 2) / kTicksPerSecond;
  char text[48];
  if (ticks < kTicksPerSecond) {
    std::snprintf(text, sizeof text, "%llu ms",
                  static_cast<unsigned long long>((ticks * 1000 + kTicksPerSecond / 2) / kTicksPerSecond));
  } else if (tenths < 600) {
    std::snprintf(text, sizeof text, "%llu.%llu s", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
  } else {
    // Rounded once more, to whole seconds: 754 tenths become 75 s, "1 min 15 s". From an hour on
    // the seconds are cut off, so 7379 s reads "2 h 2 min".
    const std::uint64_t seconds = (tenths + 5) / 10;
    if (seconds < 3600)
      std::snprintf(text, sizeof text, "%llu min %llu s", static_cast<unsigned long long>(seconds / 60),
                    static_cast<unsigned long long>(seconds % 60));
    else
      std::snprintf(text, sizeof text, "%llu h %llu min", static_cast<unsigned long long>(seconds / 3600),
                    static_cast<unsigned long long>(seconds / 60 % 60));
  }
  return text;
}

std::string playerTime(std::uint64_t ticks) {
  // Cuts off parts of a millisecond where spokenDuration() rounds. 605007 ms reads "10:05.007";
  // hours appear only from 3600000 ms on, and the minutes then get two digits.
  const std::uint64_t ms = ticks / (kTicksPerSecond / 1000);
  char text[48];
  if (ms < 3600000)
    std::snprintf(text, sizeof text, "%llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
                  static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
  return text;
}

std::string verdict(const RepairOutcome& o) {
  const RepairStats& s = o.stats;
  const std::uint64_t lost = s.framesLostToPackets;
  // Splits the damaged total into frames lost by the container and frames damaged in themselves,
  // so that none is told twice. The lost share must not exceed the total, in frames or in ticks,
  // or the unsigned results wrap.
  const std::uint64_t damaged = s.damagedFrames - lost;
  const std::uint64_t damagedTicks = s.concealedTicks - s.ticksLostToPackets;
  // Ended frames are checked on their own because they are not part of damagedFrames; without this
  // test an audio that stopped early could be called undamaged.
  if (s.damagedFrames == 0 && s.junkBytes == 0 && s.endedFrames == 0) {
    if (!o.written) return "No damage found: the audio is intact (check only: nothing written).";
    const std::string met = metPicture(s);
    // A last frame cut off by the recording's end does not count as damage here, but the sentence
    // still tells what took its place. A repeat is claimed only when there are repeats and no
    // silent frames.
    const char* filled = s.droppedFrames > 0 ? "left out"
                         : s.repeatedFrames > 0 && s.silentFrames == 0
                             ? "put in as a repeat of the frame before it"
                             : "put in as silence";
    const std::string cutOff =
        s.cutOffFrames > 0 ? std::string("the frame the recording's end cut off ") + filled : "";
    if (met.empty())
      return cutOff.empty() ? "No damage found: the output is an exact copy of the audio."
                            : "No damage found: the output is the audio unchanged, " + cutOff + ".";
    return "No damage found: the output is the audio unchanged, in step with the picture (" + met +
           (cutOff.empty() ? "" : ", " + cutOff) + ").";
  }
  // Getting here with both counts at zero leaves junk as the only finding.
  if (s.damagedFrames == 0 && s.endedFrames == 0) {
    const std::string junk = count(s.junkBytes, "byte") + " of junk between frames";
    return o.written ? "Repaired: " + junk + " dropped; the output holds every frame of the audio, unchanged."
                     : "Damage found: " + junk + " (check only: nothing written).";
  }
  // Damaged or ended frames exist from here on, so at least one phrase is added and the line has
  // something after its colon.
  std::vector<std::string> parts;
  if (damaged > 0)
    parts.push_back(count(damaged, "damaged frame") + " (" + spokenDuration(damagedTicks) + ")" +
                    (o.written ? " " + filledWith(s, false) : ""));
  if (lost > 0)
    parts.push_back(frameCount(lost) + lostHow(o) + " (" + spokenDuration(s.ticksLostToPackets) + ")" +
                    (o.written ? " " + filledWith(s, true) : ""));
  // "of them" refers to the damaged and lost frames before it, so this phrase must stay ahead of
  // the ended frames, which are a separate count.
  if (s.partialFrames > 0)
    parts.push_back(frameCount(s.partialFrames) + (o.written
                                                       ? " of them kept in part (the blocks the damage spared)"
                                                       : " of them with blocks the damage spared"));
  // A check reports only the number and the time; a written repair adds whether the frames were
  // left out or filled with silence.
  if (s.endedFrames > 0)
    parts.push_back(frameCount(s.endedFrames) + " missing after the programme stopped naming the audio (" +
                    spokenDuration(s.endedTicks) + ")" +
                    (!o.written       ? ""
                     : o.endedLeftOut ? " not written, as the programme no longer carries it"
                                      : " put back as silence"));
  std::string line = o.written ? "Repaired: " : "Damage found: ";
  // Joined, this reads for example "Repaired: 2 damaged frames (64 ms) replaced by silence, 1
  // frame lost in reception (32 ms) put back as silence; the output lasts ...".
  for (std::size_t i = 0; i < parts.size(); ++i) line += (i > 0 ? ", " : "") + parts[i];
  return line + (o.written ? "; " + length(o) + "." : " (check only: nothing written).");
}

std::string notAc3Verdict(const std::string& found) {
  // The markers for empty input must be matched before the general sentence, which would otherwise
  // name them as a kind of file.
  if (found == kEmptyFile) return "Nothing written: this file holds no AC-3 audio; it is empty.";
  if (found == kEmptyStream) return "Nothing written: nothing came through the pipe.";
  return "Nothing written: this file holds no AC-3 audio" + (found.empty() ? "" : "; it looks like " + found) +
         ".";
}

std::string nothingWrittenVerdict(const std::string& reason) {
  std::string line = "Nothing written: " + reason;
  // A reason that ends in a full stop keeps just that one. The prefix makes back() valid even for
  // an empty reason.
  if (line.back() != '.') line += '.';
  return line;
}

std::string recordingVerdict(const RecordingStreams& s, bool inStep) {
  const std::size_t streams = s.ac3 + s.eac3;
  // The format names follow the counts, and both appear only in a mixed recording. With 2 AC-3 and
  // 1 E-AC-3 streams of which 1 was damaged, the line starts "Repaired: 1 of the recording's 3
  // AC-3/E-AC-3 streams".
  const char* kind = s.eac3 == 0 ? " AC-3" : s.ac3 == 0 ? " E-AC-3" : " AC-3/E-AC-3";
  const std::string counted = std::to_string(streams) + kind + (streams == 1 ? " stream" : " streams");
  std::string line =
      s.damaged == 0
          ? "No damage found: the recording's " + counted + (streams == 1 ? " is" : " are") + " intact; "
          : "Repaired: " + std::to_string(s.damaged) + " of the recording's " + counted + "; ";
  line += "written with every stream of the programme";
  // The claim about the picture is made only when the caller vouches for it; otherwise the
  // sentence just ends.
  line += inStep ? ", the sound in step with the picture." : ".";
  return line;
}

}  // namespace tolvek
