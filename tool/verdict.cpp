/*
 * Turns the figures of a repair or a check into one sentence for the user. verdict() sorts the
 * outcome into no damage, junk only, or damaged frames; for the last it collects phrases from the
 * small helpers and joins them, and a written repair also gets the length of its output. Nothing
 * is kept between calls: the functions read just what they are passed, so the statistics have to
 * be final first. Two further functions word the cases in which nothing was written.
 */
#include "verdict.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "frame.h"
#include "identify.h"

namespace tolvek {
namespace {

// The caller passes both forms; 1 takes the first, while 0 takes the plural just as 2 does.
std::string count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// How the concealed frames were filled, from what the repair actually wrote.
std::string filledWith(const RepairStats& s, bool putBack) {
  // Any dropped frame decides the wording alone, whatever putBack says. After that, no repeats
  // reads as silence, even when no silent frame was counted either.
  if (s.droppedFrames > 0) return "left out";
  const std::string how = s.repeatedFrames == 0 ? "silence"
                          : s.silentFrames == 0 ? "repeats of good frames"
                                                : "silence or repeats of good frames";
  return (putBack ? "put back as " : "replaced by ") + how;
}

// The span of the capture's timestamps, with the silence put in and the audio left out to meet
// the picture's start and end.
std::uint64_t pictureSpan(const RepairOutcome& o) {
  // Needs o.timestamps to be set; length() returns before this call when it is not. The min keeps
  // the unsigned result from wrapping when more was left out than the span holds. A span of 1000
  // with 50 put in and 20 left out gives 1030.
  return o.timestamps->spanTicks + o.stats.pictureTicks - std::min(o.stats.leftOutTicks, o.timestamps->spanTicks);
}

// What was put in or left out to meet the picture, e.g. "480 ms of silence put in"; empty
// when nothing was.
std::string metPicture(const RepairStats& s) {
  std::string what;
  if (s.pictureFrames > 0) what = spokenDuration(s.pictureTicks) + " of silence put in";
  if (s.leftOutFrames > 0)
    what += (what.empty() ? "" : ", ") + spokenDuration(s.leftOutTicks) + " of audio before it left out";
  return what;
}

// How long the output is, and whether it keeps to the picture.
std::string length(const RepairOutcome& o) {
  const RepairStats& s = o.stats;
  const std::string lasts = "the output lasts " + playerTime(s.outputTicks);
  if (s.droppedFrames > 0)
    return lasts + ", " + spokenDuration(s.inputTicks - s.outputTicks) + " shorter than the audio" +
           (o.timestamps ? ", out of step with the picture" : "");
  if (!o.timestamps) return lasts + ", as long as the audio";
  const std::uint64_t span = pictureSpan(o);
  // Ticks are unsigned, so the smaller is taken from the larger. The test below is apart < half an
  // average frame, multiplied out to avoid a rounding division: 100 frames lasting 3200 ticks pass
  // with 15 apart (3000 < 3200) but not with 16.
  const std::uint64_t apart = s.outputTicks > span ? s.outputTicks - span : span - s.outputTicks;
  // Timestamps are rounded to their clock: within half a frame is as close as frames can be.
  if (s.outputFrames == 0 || apart * 2 * s.outputFrames < s.outputTicks)
    return lasts + ", in step with the picture";
  return lasts + ", " + spokenDuration(apart) + (s.outputTicks > span ? " longer" : " shorter") +
         " than the capture's timestamps span";
}

}  // namespace

std::string spokenDuration(std::uint64_t ticks) {
  // Adding half the divisor rounds to the nearest tenth. The range is chosen on the rounded value,
  // so 59.96 s becomes 600 tenths and reads "1 min 0 s", not "60.0 s".
  const std::uint64_t tenths = (ticks * 10 + kTicksPerSecond / 2) / kTicksPerSecond;
  char text[48];
  if (ticks < kTicksPerSecond) {
    std::snprintf(text, sizeof text, "%llu ms",
                  static_cast<unsigned long long>((ticks * 1000 + kTicksPerSecond / 2) / kTicksPerSecond));
  } else if (tenths < 600) {
    std::snprintf(text, sizeof text, "%llu.%llu s", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
  } else {
    // From an hour on the leftover seconds are cut off, not rounded: 3725 s reads "1 h 2 min".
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
  // Parts of a millisecond are cut off. 83456 ms reads "1:23.456", and 3723004 ms reads
  // "1:02:03.004".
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
  // The damaged total includes the lost frames, as the concealed ticks include theirs. Both
  // subtractions rely on the total being no smaller than the lost share.
  const std::uint64_t damaged = s.damagedFrames - lost;
  const std::uint64_t damagedTicks = s.concealedTicks - s.ticksLostToPackets;
  if (s.damagedFrames == 0 && s.junkBytes == 0) {
    if (!o.written) return "No damage found: the audio is intact (check only: nothing written).";
    const std::string met = metPicture(s);
    return met.empty()
               ? "No damage found: the output is an exact copy of the audio."
               : "No damage found: the output is the audio unchanged, in step with the picture (" + met + ").";
  }
  if (s.damagedFrames == 0) {
    const std::string junk = count(s.junkBytes, "byte", "bytes") + " of junk between frames";
    return o.written ? "Repaired: " + junk + " dropped; the output holds every frame of the audio, unchanged."
                     : "Damage found: " + junk + " (check only: nothing written).";
  }
  // damagedFrames is above zero from here on, so damaged or lost is too and the list cannot stay
  // empty.
  std::vector<std::string> parts;
  if (damaged > 0)
    parts.push_back(count(damaged, "damaged frame", "damaged frames") + " (" + spokenDuration(damagedTicks) + ")" +
                    (o.written ? " " + filledWith(s, false) : ""));
  if (lost > 0)
    parts.push_back(count(lost, "frame", "frames") + " lost in reception (" +
                    spokenDuration(s.ticksLostToPackets) + ")" + (o.written ? " " + filledWith(s, true) : ""));
  // "of them" points back at the counts before it, so this phrase has to follow both.
  if (s.partialFrames > 0)
    parts.push_back(count(s.partialFrames, "frame", "frames") +
                    (o.written ? " of them kept in part (the blocks before the damage)"
                               : " of them with intact blocks before the damage"));
  std::string line = o.written ? "Repaired: " : "Damage found: ";
  for (std::size_t i = 0; i < parts.size(); ++i) line += (i > 0 ? ", " : "") + parts[i];
  return line + (o.written ? "; " + length(o) + "." : " (check only: nothing written).");
}

std::string notAc3Verdict(const std::string& found) {
  // The two empty markers are compared first, or their text would end up after "it looks like".
  if (found == kEmptyFile) return "Nothing written: this file holds no AC-3 audio; it is empty.";
  if (found == kEmptyStream) return "Nothing written: nothing came through the pipe.";
  return "Nothing written: this file holds no AC-3 audio" + (found.empty() ? "" : "; it looks like " + found) +
         ".";
}

std::string nothingWrittenVerdict(const std::string& reason) {
  std::string line = "Nothing written: " + reason;
  // The fixed prefix means back() has a character to read even when reason is empty.
  if (line.back() != '.') line += '.';
  return line;
}

}  // namespace tolvek
