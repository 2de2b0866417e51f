// The verdict a report begins with, for each kind of outcome, and the report that follows it.
#include <gtest/gtest.h>

#include "Support.h"
#include "frame.h"
#include "words.h"

namespace tolvek::test {
namespace {

// 48 kHz AC-3 frames last 32 ms.
constexpr std::uint64_t kFrame = kTicksPerSecond * 32 / 1000;

// Builds a consistent set of counts in which each damaged or lost frame was concealed by silence,
// so the output is as long as the input. The helpers below start from such a set and change only
// what their outcome needs. For example, stats(1586, 245, 44) gives 1875 output frames, and at 32
// ms each that is exactly 60 s.
RepairStats stats(std::uint64_t good, std::uint64_t damaged, std::uint64_t lost) {
  RepairStats s;
  s.goodFrames = good;
  // Lost frames count as damaged too, so the verdict has to take them out again: 289 damaged with
  // 44 lost reads as "245 damaged frames" and "44 frames lost in reception".
  s.damagedFrames = damaged + lost;
  s.concealedTicks = (damaged + lost) * kFrame;
  s.framesLostToPackets = lost;
  s.ticksLostToPackets = lost * kFrame;
  s.silentFrames = damaged + lost;
  s.outputFrames = good + damaged + lost;
  s.outputTicks = s.outputFrames * kFrame;
  s.inputTicks = s.outputTicks;
  return s;
}

struct VerdictCase {
  const char* name;
  RepairOutcome outcome;
  const char* line;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// VerdictCase. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class Verdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdicts, SayWhatCameOutInOneLine) { EXPECT_EQ(verdict(GetParam().outcome), GetParam().line); }

RepairOutcome capture(RepairStats s, std::int64_t spanAgainstOutput) {
  // A positive argument makes the timestamps span less than the output, a negative one more.
  // Unsigned arithmetic wraps, so subtracting a negative value still adds: -64 frames gives a span
  // 2.048 s longer, which the verdict rounds to "2.0 s shorter".
  const std::uint64_t span = s.outputTicks - spanAgainstOutput;
  return RepairOutcome{true, s, TimestampSummary{span, 3502}};
}

RepairOutcome repeated(RepairStats s) {
  s.repeatedFrames = s.silentFrames;
  s.silentFrames = 0;
  return RepairOutcome{true, s, std::nullopt};
}

RepairOutcome dropped(RepairStats s, bool withTimestamps) {
  s.droppedFrames = s.silentFrames;
  s.silentFrames = 0;
  // Only the output shrinks; inputTicks keeps the full length, and the verdict's "shorter than the
  // audio" rests on that gap. With 1870 good and 5 dropped frames, 60 s becomes 59.840 s.
  s.outputFrames -= s.droppedFrames;
  s.outputTicks -= s.droppedFrames * kFrame;
  return RepairOutcome{
      true, s, withTimestamps ? std::optional<TimestampSummary>(TimestampSummary{s.inputTicks, 0}) : std::nullopt};
}

// A capture whose audio met the picture: padFrames of silence put in, leftOut frames of audio
// before the picture left out; the output the span of the picture.
RepairOutcome metPicture(RepairStats s, std::uint64_t padFrames, std::uint64_t leftOut) {
  s.pictureFrames = padFrames;
  s.pictureTicks = padFrames * kFrame;
  s.leftOutFrames = leftOut;
  s.leftOutTicks = leftOut * kFrame;
  // Padding is silence but not damage, so damagedFrames stays as it was: clean audio with 15
  // frames put in must still read "No damage found".
  s.silentFrames += padFrames;
  // With 63 frames put in and 10 left out, 1875 becomes 1928. Should leftOut exceed padFrames, the
  // unsigned difference wraps and the sum still comes out right.
  s.outputFrames += padFrames - leftOut;
  s.outputTicks = s.outputFrames * kFrame;
  // The span is that of the audio as captured, before padding or cutting; damagedFrames already
  // includes the lost frames, so they are not added again.
  const std::uint64_t span = (s.goodFrames + s.damagedFrames) * kFrame;
  return RepairOutcome{true, s, TimestampSummary{span, 0}};
}

// Of the lost frames, partial ones kept 3 of their 6 blocks: half of their time is concealed.
RepairOutcome keptInPart(RepairStats s, std::uint64_t partial) {
  s.partialFrames = partial;
  s.silentFrames -= partial;
  s.concealedTicks -= partial * kFrame / 2;
  s.ticksLostToPackets -= partial * kFrame / 2;
  return RepairOutcome{true, s, TimestampSummary{s.outputTicks, 3502}};
}

// Every frame is good here, so the junk bytes alone must turn the verdict from "No damage found"
// to "Repaired" or "Damage found".
RepairOutcome junkOnly(bool written) {
  RepairStats s = stats(100, 0, 0);
  s.junkBytes = 1234;
  return RepairOutcome{written, s, std::nullopt};
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Verdicts,
    ::testing::Values(
        VerdictCase{"Clean", RepairOutcome{true, stats(1875, 0, 0), std::nullopt},
                    "No damage found: the output is an exact copy of the audio."},
        VerdictCase{"CleanChecked", RepairOutcome{false, stats(1875, 0, 0), std::nullopt},
                    "No damage found: the audio is intact (check only: nothing written)."},
        VerdictCase{
            "JunkOnly", junkOnly(true),
            "Repaired: 1234 bytes of junk between frames dropped; the output holds every frame of the audio, "
            "unchanged."},
        VerdictCase{"JunkOnlyChecked", junkOnly(false),
                    "Damage found: 1234 bytes of junk between frames (check only: nothing written)."},
        VerdictCase{
            "RepairedCaptureInStep", capture(stats(1586, 245, 44), 0),
            "Repaired: 245 damaged frames (7.8 s) replaced by silence, 44 frames lost in reception (1.4 s) "
            "put back as silence; the output lasts 1:00.000, in step with the picture."},
        VerdictCase{
            "RepairedCaptureEndsUnfilled", capture(stats(1870, 5, 0), -64 * static_cast<std::int64_t>(kFrame)),
            "Repaired: 5 damaged frames (160 ms) replaced by silence; the output lasts 1:00.000, 2.0 s shorter "
            "than the capture's timestamps span."},
        VerdictCase{"CaptureWithinHalfAFrameOfItsTimestamps", capture(stats(1870, 5, 0), -90),
                    "Repaired: 5 damaged frames (160 ms) replaced by silence; the output lasts 1:00.000, in step "
                    "with the picture."},
        VerdictCase{
            "RepairedBareStream", RepairOutcome{true, stats(1874, 1, 0), std::nullopt},
            "Repaired: 1 damaged frame (32 ms) replaced by silence; the output lasts 1:00.000; a bare stream has "
            "no timestamps to tell whether whole frames went missing."},
        VerdictCase{
            "LostOnly", capture(stats(1831, 0, 44), 0),
            "Repaired: 44 frames lost in reception (1.4 s) put back as silence; the output lasts 1:00.000, in "
            "step with the picture."},
        // A program stream counts no packets: its timestamps show frames missing, received or not.
        VerdictCase{
            "MissingFromAProgramStream",
            RepairOutcome{true, stats(1831, 0, 44), TimestampSummary{1875 * kFrame, std::nullopt}},
            "Repaired: 44 frames missing (1.4 s) put back as silence; the output lasts 1:00.000, in step with the "
            "picture."},
        VerdictCase{
            "Repeated", repeated(stats(1870, 5, 0)),
            "Repaired: 5 damaged frames (160 ms) replaced by repeats of good frames; the output lasts 1:00.000; "
            "a bare stream has no timestamps to tell whether whole frames went missing."},
        VerdictCase{
            "DroppedFromACapture", dropped(stats(1870, 5, 0), true),
            "Repaired: 5 damaged frames (160 ms) left out; the output lasts 0:59.840, 160 ms shorter than the "
            "audio, out of step with the picture."},
        VerdictCase{"DamageChecked",
                    RepairOutcome{false, stats(1586, 245, 44), TimestampSummary{60 * kTicksPerSecond, 3502}},
                    "Damage found: 245 damaged frames (7.8 s), 44 frames lost in reception (1.4 s) (check only: "
                    "nothing written)."},
        VerdictCase{
            "CleanAudioPutInStepWithThePicture", metPicture(stats(1875, 0, 0), 15, 0),
            "No damage found: the output is the audio unchanged, in step with the picture (480 ms of silence "
            "put in)."},
        VerdictCase{
            "CleanAudioStartingBeforeThePicture", metPicture(stats(1875, 0, 0), 63, 10),
            "No damage found: the output is the audio unchanged, in step with the picture (2.0 s of silence "
            "put in, 320 ms of audio before it left out)."},
        VerdictCase{
            "RepairedAudioPutInStepWithThePicture", metPicture(stats(1586, 245, 44), 15, 0),
            "Repaired: 245 damaged frames (7.8 s) replaced by silence, 44 frames lost in reception (1.4 s) "
            "put back as silence; the output lasts 1:00.480, in step with the picture."},
        VerdictCase{
            "LostFramesKeptInPart", keptInPart(stats(1831, 0, 44), 20),
            "Repaired: 44 frames lost in reception (1.1 s) put back as silence, 20 frames of them kept in part "
            "(the blocks the damage spared); the output lasts 1:00.000, in step with the picture."},
        VerdictCase{
            "LongCapture", capture(stats(40000, 6700, 0), 0),
            "Repaired: 6700 damaged frames (3 min 34 s) replaced by silence; the output lasts 24:54.400, in "
            "step with the picture."}));

TEST(Verdict, NothingWrittenSaysWhy) {
  EXPECT_EQ(notAc3Verdict("a PNG image"),
            "Nothing written: this file holds no AC-3 audio; it looks like a PNG image.");
  EXPECT_EQ(notAc3Verdict(""), "Nothing written: this file holds no AC-3 audio.");
  // An empty file gets wording of its own, "it is empty", rather than "it looks like an empty
  // file".
  EXPECT_EQ(notAc3Verdict("an empty file"), "Nothing written: this file holds no AC-3 audio; it is empty.");
  EXPECT_EQ(nothingWrittenVerdict("cannot open 'x.ac3': No such file or directory"),
            "Nothing written: cannot open 'x.ac3': No such file or directory.");
}

// Each value exercises another form: milliseconds, tenths of a second, minutes with seconds, and
// hours with minutes, where 3720 s is 62 minutes.
TEST(Verdict, DurationsReadAsPeopleSayThem) {
  EXPECT_EQ(spokenDuration(kTicksPerSecond * 32 / 1000), "32 ms");
  EXPECT_EQ(spokenDuration(kTicksPerSecond * 78 / 10), "7.8 s");
  EXPECT_EQ(spokenDuration(kTicksPerSecond * 215), "3 min 35 s");
  EXPECT_EQ(spokenDuration(kTicksPerSecond * 3720), "1 h 2 min");
  EXPECT_EQ(playerTime(kTicksPerSecond * 60 + kTicksPerSecond * 11 / 1000), "1:00.011");
  // Once there are hours, minutes are padded to two digits: 3723.5 s is 1 h, 2 min and 3.5 s.
  EXPECT_EQ(playerTime(kTicksPerSecond * 3723 + kTicksPerSecond / 2), "1:02:03.500");
}

// A frame that kept blocks says which, in its own line: whole blocks, and the one the loss
// began in where only its mantissas were lost.
TEST(KeptBlocks, AreNamedInTheFramesLine) {
  struct Row {
    unsigned blocks;
    bool silencedMantissas;
    const char* said;
  };
  for (const Row& row : {
           Row{6, false, "all 6 blocks kept, the damage lies past them"},
           Row{4, false, "4 of 6 blocks kept, the rest silenced"},
           Row{5, true, "5 of 6 blocks kept, one block's damaged mantissas silenced"},
           Row{2, true,
               "2 of 6 blocks kept and the next one in part (its damaged mantissas silenced), the rest silenced"},
           Row{0, true, "the first block kept in part (its damaged mantissas silenced), the rest silenced"},
       }) {
    Concealment done;
    done.frames = 1;
    done.keptParts.push_back({7, 7 * kFrame, row.blocks, row.silencedMantissas});
    EXPECT_EQ(concealedLine("frame 7: ", "CRC mismatch", done), std::string("frame 7: CRC mismatch; ") + row.said);
  }
}

}  // namespace
}  // namespace tolvek::test
