// The tool's window shows a run's verdict only when it recognises the tool's first line as one:
// every verdict the tool words must open as the window expects.
#include <gtest/gtest.h>

#include <string>

#include "Ending.h"
#include "words.h"

namespace {

// The two sides sit in separate namespaces, tolvek wording the verdict and console recognising it,
// so a change to an opening phrase on one side alone fails here. On failure the offending verdict
// is printed.
TEST(Verdicts, EveryKindTheToolWordsIsRecognisedByTheWindow)
{
    const std::string verdicts[] = {
        tolvek::recordingVerdict({1, 0, 0}, true),
        tolvek::recordingVerdict({2, 1, 2}, true),
        tolvek::recordingVerdict({0, 2, 1}, false),
        tolvek::notAc3Verdict("a PNG image"),
        tolvek::nothingWrittenVerdict("cannot open in.ts: No such file or directory"),
    };
    for (const std::string& verdict : verdicts)
        EXPECT_TRUE(console::IsVerdict(verdict)) << verdict;
}

// Pins the full wording, so any edit to the text in recordingVerdict needs the same edit here.
TEST(Verdicts, ARecordingsVerdictCountsItsStreamsByTheirKind)
{
    const struct {
        // The initialisers run AC-3 count, E-AC-3 count, repaired count: {3, 0, 2} reads as 2
        // repaired of 3 AC-3, while {2, 1, 0} adds up to 3 AC-3/E-AC-3 streams with none repaired.
        tolvek::RecordingStreams streams;
        bool inStep;
        const char* words;
    } cases[] = {
        {{1, 0, 0},
         true,
         "No damage found: the recording's 1 AC-3 stream is intact; written with every stream of the programme, "
         "the sound in step with the picture."},
        {{3, 0, 2},
         false,
         "Repaired: 2 of the recording's 3 AC-3 streams; written with every stream of the programme."},
        {{0, 1, 1},
         true,
         "Repaired: 1 of the recording's 1 E-AC-3 stream; written with every stream of the programme, the sound "
         "in step with the picture."},
        {{2, 1, 0},
         false,
         "No damage found: the recording's 3 AC-3/E-AC-3 streams are intact; written with every stream of the "
         "programme."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tolvek::recordingVerdict(c.streams, c.inStep), c.words);
}

}  // namespace
