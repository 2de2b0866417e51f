/*
 * Checks how Open and Save turn a dialog answer into a stored path, that path's caption and the
 * overall text. Table rows run one command from a given overall text, while the other tests chain
 * commands to see what each one leaves behind. InputFile and OutputFile live outside the fixture
 * and are shared by the tests, so a fresh fixture alone does not reset them.
 */
#include <gtest/gtest.h>

#include "Fakes.h"
#include "Selection.h"

namespace {

using namespace core;

// The window as the commands see it, fresh for each test.
class SelectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        InputFile.clear();
        OutputFile.clear();
        ToolParameters.clear();
    }

    void OpenConfirmed(const std::string& path)
    {
        // The answer must be queued before the command runs, since the fake dialog throws when it
        // finds none.
        OpenDialog1.WillConfirm(path);
        Open(OpenDialog1, StaticText1, StaticText3);
    }
    void OpenCancelled()
    {
        OpenDialog1.WillCancel();
        Open(OpenDialog1, StaticText1, StaticText3);
    }
    void SaveConfirmed(const std::string& path)
    {
        SaveDialog1.WillConfirm(path);
        Save(SaveDialog1, StaticText2, StaticText3);
    }
    void SaveCancelled()
    {
        SaveDialog1.WillCancel();
        Save(SaveDialog1, StaticText2, StaticText3);
    }

    fakes::Dialog OpenDialog1, SaveDialog1;
    // The captions show, in order, the input path, the output path and the overall text.
    fakes::Text StaticText1 {NoFileSelected}, StaticText2 {NoFileSelected}, StaticText3 {NothingToDo};
};

// The overall text follows the commands, not the paths: Open replaces it,
// Save appends, a cancel leaves it alone.
struct OverallTextCase {
    const char* name;
    std::string before;
    char command;  // 'O' open confirmed, 'S' save confirmed, 'o'/'s' cancelled
    std::string after;
};

// SelectionTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class OverallTextTable : public SelectionTest, public testing::WithParamInterface<OverallTextCase> {};

TEST_P(OverallTextTable, FollowsTheCommand)
{
    const OverallTextCase& row = GetParam();
    // Setting the caption directly allows starting texts that the commands would not produce, such
    // as "T".
    StaticText3.SetCaption(row.before);
    switch (row.command) {
    case 'O':
        OpenConfirmed("/in.ac3");
        break;
    case 'S':
        SaveConfirmed("/out.fixed.ac3");
        break;
    case 'o':
        OpenCancelled();
        break;
    case 's':
        SaveCancelled();
        break;
    }
    EXPECT_EQ(StaticText3.Caption(), row.after);
}

// Save adds " Out ok" to whatever stands there: "T" becomes "T Out ok". The row names become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    States, OverallTextTable,
    testing::Values(OverallTextCase {"NothingToDo_Open", "Nothing to do", 'O', "In ok,"},
                    OverallTextCase {"NothingToDo_Save", "Nothing to do", 'S', "Nothing to do Out ok"},
                    OverallTextCase {"NothingToDo_CancelOpen", "Nothing to do", 'o', "Nothing to do"},
                    OverallTextCase {"NothingToDo_CancelSave", "Nothing to do", 's', "Nothing to do"},
                    OverallTextCase {"InOk_Open", "In ok,", 'O', "In ok,"},
                    OverallTextCase {"InOk_Save", "In ok,", 'S', "In ok, Out ok"},
                    OverallTextCase {"InOk_CancelOpen", "In ok,", 'o', "In ok,"},
                    OverallTextCase {"AnyText_Open", "In ok, Out ok Out ok", 'O', "In ok,"},
                    OverallTextCase {"AnyText_Save", "T", 'S', "T Out ok"},
                    OverallTextCase {"AnyText_CancelSave", "T", 's', "T"}),
    [](const testing::TestParamInfo<OverallTextCase>& row) { return std::string(row.param.name); });

TEST_F(SelectionTest, OpenConfirmedStoresThePathAndShowsIt)
{
    OpenConfirmed("/home/user/My Music/film track.ac3");
    EXPECT_EQ(InputFile, "/home/user/My Music/film track.ac3");
    EXPECT_EQ(StaticText1.Caption(), "/home/user/My Music/film track.ac3");
    EXPECT_EQ(StaticText2.Caption(), NoFileSelected);
    EXPECT_EQ(OutputFile, "");
}

// The overall text is written only on a confirm, so "In ok," stays although InputFile is empty
// again.
TEST_F(SelectionTest, CancellingOpenForgetsTheEarlierChoiceButKeepsTheOverallText)
{
    OpenConfirmed("/a.ac3");
    OpenCancelled();
    EXPECT_EQ(InputFile, "");
    EXPECT_EQ(StaticText1.Caption(), "No file selected");
    EXPECT_EQ(StaticText3.Caption(), "In ok,");
}

TEST_F(SelectionTest, SavingTwiceAfterOpenAppendsTwice)
{
    OpenConfirmed("/a.ac3");
    SaveConfirmed("/b.fixed.ac3");
    SaveConfirmed("/c.fixed.ac3");
    EXPECT_EQ(StaticText3.Caption(), "In ok, Out ok Out ok");
    EXPECT_EQ(OutputFile, "/c.fixed.ac3");
    EXPECT_EQ(StaticText2.Caption(), "/c.fixed.ac3");
}

// Open assigns the overall text instead of appending, so "Out ok" disappears while OutputFile is
// still set.
TEST_F(SelectionTest, OpenAfterSaveResetsTheOverallTextButKeepsTheOutput)
{
    SaveConfirmed("/b.fixed.ac3");
    OpenConfirmed("/a.ac3");
    EXPECT_EQ(StaticText3.Caption(), "In ok,");
    EXPECT_EQ(OutputFile, "/b.fixed.ac3");
    EXPECT_EQ(StaticText2.Caption(), "/b.fixed.ac3");
}

TEST_F(SelectionTest, CancellingSaveAfterSaveEmptiesTheOutputButKeepsTheSuffix)
{
    OpenConfirmed("/a.ac3");
    SaveConfirmed("/b.fixed.ac3");
    SaveCancelled();
    EXPECT_EQ(OutputFile, "");
    EXPECT_EQ(StaticText2.Caption(), "No file selected");
    EXPECT_EQ(StaticText3.Caption(), "In ok, Out ok");
    EXPECT_EQ(InputFile, "/a.ac3");
}

TEST_F(SelectionTest, AwkwardPathsAreStoredAndShownByteForByte)
{
    // The rows include bytes that are not valid UTF-8, and the last two paths are 259 and 4096
    // bytes long.
    const std::string paths[] = {
        "/tmp/with blanks/  two  .ac3",          "/tmp/quote\"and\\backslash&amp.ac3", "/tmp/new\nline.ac3",
        std::string("/tmp/latin1-\xe9\xff.ac3"), "/" + std::string(258, 'x'),          "/" + std::string(4095, 'y'),
    };
    // One fixture serves all the paths, so each round must also fully replace the values of the
    // round before.
    for (const std::string& path : paths) {
        OpenConfirmed(path);
        SaveConfirmed(path);
        EXPECT_EQ(InputFile, path);
        EXPECT_EQ(StaticText1.Caption(), path);
        EXPECT_EQ(OutputFile, path);
        EXPECT_EQ(StaticText2.Caption(), path);
    }
}

// A failing platform operation ends the command where it stands.
class ThrowingText : public fakes::Text {
public:
    using fakes::Text::Text;
    void SetCaption(const std::string&) override { throw std::runtime_error("cannot draw"); }
};

TEST_F(SelectionTest, AnExceptionEndsTheCommandAtThatStep)
{
    // The constructor sets the caption without calling SetCaption, so the throw comes only inside
    // Open.
    ThrowingText broken {NoFileSelected};
    OpenDialog1.WillConfirm("/a.ac3");
    EXPECT_THROW(Open(OpenDialog1, broken, StaticText3), std::runtime_error);
    // InputFile is still empty, so Open has to set the path's caption before it stores the path,
    // and the overall text only after that.
    EXPECT_EQ(InputFile, "");
    EXPECT_EQ(StaticText3.Caption(), NothingToDo);
}

}  // namespace
