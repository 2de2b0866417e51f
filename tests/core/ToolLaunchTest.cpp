/*
 * Checks the way from two chosen paths to a shell request. ComposeToolParameters builds the quoted
 * line, Process keeps it in ToolParameters and passes it to the shell, and FillParameterBuffer
 * copies a line into a fixed buffer. The line and the argument list are checked separately: a
 * quote inside a path blurs where it ends in the line, while the list keeps each path whole.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Fakes.h"
#include "Selection.h"
#include "ToolLaunch.h"

namespace {

using namespace core;

struct LineCase {
    const char* name;
    std::string input, output, line;
};

class ParameterLine : public testing::TestWithParam<LineCase> {};

TEST_P(ParameterLine, QuotesEachPathUnchanged)
{
    const LineCase& row = GetParam();
    EXPECT_EQ(ComposeToolParameters(row.input, row.output), row.line);
    // The 6 counts two spaces and four quotes: "/a.ac3" has 6 characters and "/b.fixed.ac3" has
    // 12, which gives 24. This also checks the expected lines in the table.
    EXPECT_EQ(row.line.size(), row.input.size() + row.output.size() + 6);
}

// The last row shows that nothing is escaped: a path ending in a backslash puts that backslash
// right before the closing quote.
INSTANTIATE_TEST_SUITE_P(Pieces, ParameterLine,
                         testing::Values(LineCase {"NothingChosen", "", "", " \"\" \"\""},
                                         LineCase {"InputOnly", "/a.ac3", "", " \"/a.ac3\" \"\""},
                                         LineCase {"OutputOnly", "", "/b.fixed.ac3", " \"\" \"/b.fixed.ac3\""},
                                         LineCase {"Both", "/a.ac3", "/b.fixed.ac3", " \"/a.ac3\" \"/b.fixed.ac3\""},
                                         LineCase {"Blanks", "/my music/a b.ac3", "/out dir/c.fixed.ac3",
                                                   " \"/my music/a b.ac3\" \"/out dir/c.fixed.ac3\""},
                                         LineCase {"QuotesAndBackslashesUntouched", "/a\"b\\", "/c\\\"",
                                                   " \"/a\"b\\\" \"/c\\\"\""}),
                         [](const testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });

class ProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        InputFile.clear();
        OutputFile.clear();
        ToolParameters.clear();
    }
    fakes::Shell shell;
    fakes::Window form;
};

TEST_F(ProcessTest, AsksTheShellToOpenTheToolOwnedByTheWindowWithoutActivation)
{
    InputFile = "/in dir/a.ac3";
    OutputFile = "/out dir/b.fixed.ac3";
    Process(shell, form);

    ASSERT_EQ(shell.launches.size(), 1u);
    const fakes::RecordedLaunch& launch = shell.launches[0];
    EXPECT_EQ(launch.owner, form.handle);
    EXPECT_EQ(launch.operation, "open");
    EXPECT_EQ(launch.file, "tolvek.exe");
    EXPECT_EQ(launch.parameters, " \"/in dir/a.ac3\" \"/out dir/b.fixed.ac3\"");
    // With a null directory, ShellExecute starts the tool in the caller's current directory.
    EXPECT_FALSE(launch.hasDirectory);
    // 8 is SW_SHOWNA, which shows the window without activating it.
    EXPECT_EQ(launch.showCommand, 8);
    EXPECT_EQ(launch.arguments, (std::vector<std::string> {"/in dir/a.ac3", "/out dir/b.fixed.ac3"}));
    EXPECT_EQ(ToolParameters, launch.parameters);
}

// Process does not require a choice: an empty path still takes its place as an empty argument, so
// the output stays second.
TEST_F(ProcessTest, NothingChosenStillLaunchesWithTwoEmptyArguments)
{
    Process(shell, form);
    ASSERT_EQ(shell.launches.size(), 1u);
    EXPECT_EQ(shell.launches[0].parameters, " \"\" \"\"");
    EXPECT_EQ(shell.launches[0].arguments, (std::vector<std::string> {"", ""}));
}

TEST_F(ProcessTest, PathsWithQuotesAndNewlinesReachTheShellAsWholeArguments)
{
    InputFile = "/tmp/say \"hi\"\n.ac3";
    OutputFile = std::string("/tmp/\xe9t\xe9 \\ .fixed.ac3");
    Process(shell, form);
    ASSERT_EQ(shell.launches.size(), 1u);
    EXPECT_EQ(shell.launches[0].arguments, (std::vector<std::string> {InputFile, OutputFile}));
}

TEST_F(ProcessTest, EachProcessLaunchesAgainAndAFailedLaunchChangesNothing)
{
    InputFile = "/a.ac3";
    // 2 lies in ShellExecute's error range. Process neither throws nor clears the paths, and the
    // second call is a full launch of its own.
    shell.result = 2;
    Process(shell, form);
    Process(shell, form);
    ASSERT_EQ(shell.launches.size(), 2u);
    EXPECT_EQ(shell.launches[0].parameters, shell.launches[1].parameters);
    EXPECT_EQ(InputFile, "/a.ac3");
    EXPECT_EQ(OutputFile, "");
}

// The line is composed only inside Process, so changing the paths afterwards leaves the old line
// in place.
TEST_F(ProcessTest, ToolParametersKeepsTheLastLineUntilTheNextProcess)
{
    InputFile = "/a.ac3";
    Process(shell, form);
    InputFile = "/changed.ac3";
    OutputFile = "/b.fixed.ac3";
    EXPECT_EQ(ToolParameters, " \"/a.ac3\" \"\"");
    Process(shell, form);
    EXPECT_EQ(ToolParameters, " \"/changed.ac3\" \"/b.fixed.ac3\"");
}

TEST_F(ProcessTest, AFailingWindowHandleStopsBeforeTheLaunch)
{
    InputFile = "/a.ac3";
    form.fails = true;
    EXPECT_THROW(Process(shell, form), std::runtime_error);
    EXPECT_TRUE(shell.launches.empty());
    // The line is already stored when the handle fails, so Process has to compose it before it
    // asks for the window.
    EXPECT_EQ(ToolParameters, " \"/a.ac3\" \"\"");
}

// The buffer holds 511 characters and its terminating zero: paths of 505
// characters together fit, 506 do not, and nothing is ever cut short.
struct BufferCase {
    const char* name;
    // Both lengths include the leading slash.
    size_t inputLength, outputLength;
    bool fits;
};

class ParameterBufferBoundary : public ProcessTest, public testing::WithParamInterface<BufferCase> {};

TEST_P(ParameterBufferBoundary, NeverOverrunsAndNeverTruncates)
{
    const BufferCase& row = GetParam();
    // The slash takes one character, so a length must be at least 1; 0 would wrap around, as
    // size_t is unsigned.
    InputFile = "/" + std::string(row.inputLength - 1, 'i');
    OutputFile = "/" + std::string(row.outputLength - 1, 'o');
    Process(shell, form);
    ASSERT_EQ(shell.launches.size(), 1u);
    // At the limit, 250 + 255 + 6 = 511 characters; one more leaves no room for the terminating
    // zero.
    EXPECT_EQ(ToolParameters.size(), row.inputLength + row.outputLength + 6);
    // The shell gets the whole line even in the rows where it does not fit the buffer.
    EXPECT_EQ(shell.launches[0].parameters, ToolParameters);
    EXPECT_EQ(shell.launches[0].arguments, (std::vector<std::string> {InputFile, OutputFile}));

    ParameterBufferType buffer;
    // The non-zero fill reveals any byte that FillParameterBuffer leaves untouched.
    buffer.fill('x');
    EXPECT_EQ(FillParameterBuffer(buffer, ToolParameters), row.fits);
    if (row.fits) {
        EXPECT_EQ(std::string(buffer.data()), ToolParameters);
        // The whole rest of the buffer must be zero, not just the byte that ends the line.
        for (size_t i = ToolParameters.size(); i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '\0') << "byte " << i;
    } else {
        // A line that does not fit leaves only zeros, so no shortened path can be read from the
        // buffer.
        for (char byte : buffer)
            ASSERT_EQ(byte, '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ParameterBufferBoundary,
                         testing::Values(BufferCase {"Exactly505", 250, 255, true},
                                         BufferCase {"Over506", 250, 256, false},
                                         BufferCase {"TwoLongestDialogPaths", 259, 259, false},
                                         BufferCase {"FourThousandCharacterPath", 4000, 10, false}),
                         [](const testing::TestParamInfo<BufferCase>& row) { return std::string(row.param.name); });

}  // namespace
