// Starts a real program through the launcher: a fake tolvek.exe written by the
// test records the arguments it received, NUL-separated, and where it ran.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "Selection.h"
#include "Shell.h"
#include "ToolLaunch.h"

namespace {

namespace fs = std::filesystem;

// One run of the fake tool, read back from the files it wrote. WaitForRecordings fills it in.
struct Recording {
    std::vector<std::string> arguments;
    std::string directory, standardInput, marker;
    // The session the tool ran in, compared with the test's own; it stays 0 when the file was
    // empty.
    pid_t session = 0;
};

class ShellTest : public testing::Test {
protected:
    void SetUp() override
    {
        // An array rather than a pointer to a literal, because mkdtemp writes the final name over
        // the X's.
        char pattern[] = "/tmp/shell-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        records_ = root_ / "records";
        fs::create_directories(records_);
        // The started tool inherits this variable and learns from it where to write.
        setenv("TOLVEK_TEST_RECORDS", records_.c_str(), 1);
        // Copied into a string at once: a later setenv may invalidate the pointer getenv returned.
        // A null pointer must not reach the string either.
        savedPath_ = getenv("PATH") ? getenv("PATH") : "";
        savedDirectory_ = fs::current_path();
        core::InputFile.clear();
        core::OutputFile.clear();
        core::ToolParameters.clear();
    }

    void TearDown() override
    {
        // Some tests make a folder below root_ current, so it is left before the tree is removed.
        fs::current_path(savedDirectory_);
        setenv("PATH", savedPath_.c_str(), 1);
        fs::remove_all(root_);
    }

    // Writes a fake tool that records into its own file, tagged with marker.
    fs::path WriteFakeTool(const fs::path& folder, const std::string& marker, bool executable = true)
    {
        fs::create_directories(folder);
        const fs::path tool = folder / "tolvek.exe";
        // The stream is a temporary and closes at the end of the statement; a script still open
        // for writing could not be started. It sets its own PATH because tests point PATH at
        // folders without cut or mv. Files are named by process id, so parallel runs stay apart,
        // and the final rename to .done comes last: once that name exists, the other files are
        // complete.
        std::ofstream(tool) << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                               "out=\"$TOLVEK_TEST_RECORDS/$$\"\n"
                               "printf '%s\\0' \"$@\" > \"$out.args\"\n"
                               "pwd -P > \"$out.dir\"\n"
                               "readlink /proc/self/fd/0 > \"$out.stdin\"\n"
                               "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
                               "echo \"$sid\" > \"$out.session\"\n"
                               "echo "
                            << marker
                            << " > \"$out.marker\"\n"
                               "mv \"$out.args\" \"$out.done\"\n";
        // Without the execute permission the file is there but cannot be started, which is what
        // the search has to notice.
        fs::permissions(tool, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return tool;
    }

    // Writes a console host beside the program: one that records its own
    // arguments, NUL-separated, then reports the tool started and becomes it;
    // or, given a body, one that does that instead.
    fs::path WriteFakeHost(const fs::path& folder, const std::string& body = {})
    {
        fs::create_directories(folder);
        const fs::path host = folder / "tolvek-console";
        // Given --report-fd 3 --beside 10,20,300,200 -- tool a b, the loop drops everything before
        // the two dashes, then takes tool as the program and leaves a and b as its arguments. Four
        // zero bytes on descriptor 3 report success, and exec closes that descriptor before the
        // script turns into the tool. The arguments are renamed into place before that, so they
        // are complete when the tool starts.
        std::ofstream(host) << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                            << (body.empty() ? "printf '%s\\0' \"$@\" > \"$TOLVEK_TEST_RECORDS/host.tmp\"\n"
                                               "mv \"$TOLVEK_TEST_RECORDS/host.tmp\" \"$TOLVEK_TEST_RECORDS/host\"\n"
                                               "while [ \"$1\" != -- ]; do shift; done\n"
                                               "shift; program=$1; shift\n"
                                               "printf '\\000\\000\\000\\000' >&3\n"
                                               "exec 3>&- \"$program\" \"$@\"\n"
                                             : body);
        fs::permissions(host, fs::perms::owner_all);
        return host;
    }

    // NUL ends each piece rather than separating pieces, so empty arguments survive: "a", NUL, NUL
    // gives "a" and an empty string. The last piece needs its NUL as well, as the scripts write
    // it.
    static std::vector<std::string> SplitAtNul(const std::string& raw)
    {
        std::vector<std::string> pieces;
        for (size_t start = 0; start < raw.size();) {
            const size_t end = raw.find('\0', start);
            pieces.push_back(raw.substr(start, end - start));
            start = end + 1;
        }
        return pieces;
    }

    // Reads in binary so that all bytes come through; a file that cannot be opened gives an empty
    // string.
    static std::string ReadFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits for count fake tools to finish; the deadline only guards against a hang.
    std::vector<Recording> WaitForRecordings(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::vector<fs::path> done;
        while (std::chrono::steady_clock::now() < deadline) {
            // Each round scans the folder afresh, so the names found before are dropped first, or
            // they would be counted twice.
            done.clear();
            for (const auto& entry : fs::directory_iterator(records_))
                if (entry.path().extension() == ".done")
                    done.push_back(entry.path());
            // At the deadline the loop ends with fewer than count, so callers check the size
            // before they use an element. The order follows the directory, not the order of
            // starting.
            if (done.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<Recording> recordings;
        for (const fs::path& path : done) {
            Recording recording;
            // The .done file is the renamed argument file, so it holds the arguments themselves.
            recording.arguments = SplitAtNul(ReadFile(path));
            fs::path base = path;
            // Cuts off .done: records/123.done becomes records/123, to which the lambda adds .dir,
            // .stdin and the others.
            base.replace_extension();
            auto line = [&base](const char* extension) {
                std::string text = ReadFile(base.string() + extension);
                if (!text.empty() && text.back() == '\n')
                    text.pop_back();
                return text;
            };
            recording.directory = line(".dir");
            recording.standardInput = line(".stdin");
            recording.marker = line(".marker");
            recording.session = std::atoi(line(".session").c_str());
            recordings.push_back(recording);
        }
        return recordings;
    }

    // Stands in for the form as owner; the shells made without a window layer need no real handle.
    struct NoWindow : core::OwnerWindow {
        core::WindowHandle Handle() override { return 0; }
    } form_;

    fs::path root_, records_;
    std::string savedPath_;
    fs::path savedDirectory_;
};

TEST_F(ShellTest, AwkwardPathsArriveAsExactlyTwoArgumentsByteForByte)
{
    const fs::path program = root_ / "program";
    WriteFakeTool(program, "beside");
    platform::LinuxShell shell(program);

    // Blanks, quotes, a trailing backslash and line breaks would break a command line that is
    // joined and split again; the other rows add invalid UTF-8, shell syntax, empty paths and
    // names longer than file systems take. The paths are just handed on, so none of these files
    // has to exist.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/tmp/plain.ac3", "/tmp/plain.fixed.ac3"},
        {"/tmp/with  blanks/a b.ac3", "/tmp/say \"hi\" there.fixed.ac3"},
        {"/tmp/back\\slash\\\" tail\\", "/tmp/new\nline\n.fixed.ac3"},
        {std::string("/tmp/latin1-\xe9\xff\x80.ac3"), "/tmp/$(touch pwned) `id` ; | & *.ac3"},
        {"", ""},
        {"/" + std::string(4000, 'x'), "/" + std::string(300, 'y')},
    };
    for (const auto& [input, output] : cases) {
        // Removes the round before, or its .done file would satisfy the wait at once. That tool
        // has finished writing by then, since the rename is its last step.
        fs::remove_all(records_);
        fs::create_directories(records_);
        core::InputFile = input;
        core::OutputFile = output;
        core::Process(shell, form_);
        const std::vector<Recording> recordings = WaitForRecordings(1);
        ASSERT_EQ(recordings.size(), 1u);
        // Two empty paths must still arrive as two empty arguments, not as none.
        EXPECT_EQ(recordings[0].arguments, (std::vector<std::string> {input, output}));
    }
    // Had a shell expanded the $(touch pwned) in the output path, the file would be in the current
    // directory, where the tool runs.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(ShellTest, StartsDetachedInTheCurrentDirectoryWithNoInputAndLeavesNoChild)
{
    const fs::path program = root_ / "program";
    WriteFakeTool(program, "beside");
    const fs::path workDirectory = root_ / "browsed to";
    fs::create_directories(workDirectory);
    // Set before the launches, as the tool is expected to start in whatever directory is current
    // at that moment.
    fs::current_path(workDirectory);

    platform::LinuxShell shell(program);
    core::Process(shell, form_);
    core::Process(shell, form_);

    // The launcher reaps its intermediate child itself: nothing is left to wait for.
    errno = 0;
    // A result of -1 with ECHILD means that the process has no child at all. A running tool that
    // was still a direct child would give 0, and an unreaped one its process id.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    const std::vector<Recording> recordings = WaitForRecordings(2);
    ASSERT_EQ(recordings.size(), 2u) << "each Process starts its own instance";
    for (const Recording& recording : recordings) {
        // The script writes its directory with symbolic links resolved, so the expected path has
        // to be resolved too.
        EXPECT_EQ(recording.directory, fs::canonical(workDirectory).string());
        EXPECT_EQ(recording.standardInput, "/dev/null");
        EXPECT_NE(recording.session, getsid(0)) << "the tool runs in a session of its own";
    }
}

TEST_F(ShellTest, TheToolBesideTheProgramWinsOverOneOnPath)
{
    const fs::path program = root_ / "program";
    const fs::path onPath = root_ / "bin";
    WriteFakeTool(program, "beside");
    WriteFakeTool(onPath, "path");
    // Either copy could be started; the marker in the recording tells which of the two it was.
    setenv("PATH", onPath.c_str(), 1);

    platform::LinuxShell shell(program);
    core::Process(shell, form_);
    std::vector<Recording> recordings = WaitForRecordings(1);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].marker, "beside");
}

struct SearchCase {
    // Becomes part of the test's name, so it may hold letters, digits and underscores only.
    const char* name;
    bool besideProgram, besideIsExecutable, inCurrentDirectory, onRelativePath, onAbsolutePath;
    const char* expectedMarker;  // nullptr: nothing may start
};

class ProgramSearch : public ShellTest, public testing::WithParamInterface<SearchCase> {};

TEST_P(ProgramSearch, FindsOnlyWhereItShould)
{
    const SearchCase& row = GetParam();
    const fs::path program = root_ / "program";
    const fs::path current = root_ / "current";
    const fs::path absolute = root_ / "bin";
    fs::create_directories(program);
    fs::create_directories(current);
    if (row.besideProgram)
        WriteFakeTool(program, "beside", row.besideIsExecutable);
    // The relative entry is filled in both cases, so a tool in the current directory always comes
    // with one in rel.
    if (row.inCurrentDirectory || row.onRelativePath)
        WriteFakeTool(current / "rel", "current");
    if (row.inCurrentDirectory)
        WriteFakeTool(current, "current");
    if (row.onAbsolutePath)
        WriteFakeTool(absolute, "path");
    fs::current_path(current);
    // PATH splits into an empty entry, "." and "rel". By shell custom the first two mean the
    // current directory; the search has to pass over all three. The absolute folder comes last, so
    // it is reached after them.
    std::string path = ":.:rel";
    if (row.onAbsolutePath)
        path += ":" + absolute.string();
    setenv("PATH", path.c_str(), 1);

    core::InputFile = "/a.ac3";
    core::OutputFile = "/b.fixed.ac3";
    platform::LinuxShell shell(program);
    // Called directly rather than through core::Process, because the result is what this test
    // looks at.
    const std::intptr_t result = shell.ShellExecuteA(core::LaunchRequest {
        0, "open", "tolvek.exe", " \"/a.ac3\" \"/b.fixed.ac3\"", nullptr, core::SW_SHOWNA, {"/a.ac3", "/b.fixed.ac3"}});

    if (row.expectedMarker == nullptr) {
        // Follows the ShellExecute convention, in which values above 32 mean success and smaller
        // ones are error codes.
        EXPECT_LE(result, 32);
        EXPECT_EQ(result, platform::SE_ERR_FNF);
        EXPECT_TRUE(fs::is_empty(records_));
    } else {
        EXPECT_GT(result, 32);
        const std::vector<Recording> recordings = WaitForRecordings(1);
        ASSERT_EQ(recordings.size(), 1u);
        EXPECT_EQ(recordings[0].marker, row.expectedMarker);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, ProgramSearch,
    testing::Values(SearchCase {"Missing", false, false, false, false, false, nullptr},
                    SearchCase {"OnlyInCurrentDirectory", false, false, true, false, false, nullptr},
                    SearchCase {"OnlyOnRelativePathEntry", false, false, false, true, false, nullptr},
                    SearchCase {"BesideButNotExecutable", true, false, false, false, false, nullptr},
                    SearchCase {"BesideNotExecutableFallsBackToPath", true, false, false, false, true, "path"},
                    SearchCase {"OnAbsolutePath", false, false, true, true, true, "path"},
                    SearchCase {"Beside", true, true, true, true, true, "beside"}),
    [](const testing::TestParamInfo<SearchCase>& row) { return std::string(row.param.name); });

TEST_F(ShellTest, AMissingToolChangesNoStateAndStartsNothing)
{
    // This folder is not created, so the search also meets a program folder that does not exist.
    platform::LinuxShell shell(root_ / "empty");
    setenv("PATH", (root_ / "nowhere").c_str(), 1);
    core::InputFile = "/a.ac3";
    core::OutputFile = "/b.fixed.ac3";
    core::Process(shell, form_);
    EXPECT_EQ(core::InputFile, "/a.ac3");
    EXPECT_EQ(core::OutputFile, "/b.fixed.ac3");
    // The parameters are put together before the launch is tried, so they are set even though it
    // failed: a blank and a quoted path, twice.
    EXPECT_EQ(core::ToolParameters, " \"/a.ac3\" \"/b.fixed.ac3\"");
    EXPECT_TRUE(fs::is_empty(records_));
    errno = 0;
    // A failed launch must not leave a child to wait for either.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The window layer as the launcher sees it: a fixed frame, and the failures it was told of.
struct RecordingWindows : platform::ShellWindows {
    // These numbers turn up again as "10,20,300,200" in the arguments the host is expected to get.
    std::optional<platform::ScreenRect> Frame(core::WindowHandle) override
    {
        return platform::ScreenRect {10, 20, 300, 200};
    }
    void ReportFailure(core::WindowHandle, const std::string& message) override { reported.push_back(message); }
    std::vector<std::string> reported;
};

struct HostCase {
    const char* name;
    int showCommand;
    // The first two arrange the host file; the last is the expected result, whether the tool was
    // started by way of the host.
    bool hostBeside, hostExecutable, throughHost;
};

class HostChoice : public ShellTest, public testing::WithParamInterface<HostCase> {};

TEST_P(HostChoice, TheToolGoesThroughItsWindowOnlyWhenShownAndTheHostIsBeside)
{
    const HostCase& row = GetParam();
    const fs::path program = root_ / "program";
    const fs::path tool = WriteFakeTool(program, "beside");
    // The fake host is written as executable; in the row that needs an unusable one, the
    // permission is taken away afterwards.
    if (row.hostBeside)
        fs::permissions(WriteFakeHost(program), row.hostExecutable ? fs::perms::owner_all : fs::perms::owner_read);

    // Declared before the shell, which is given its address, so it is destroyed after it.
    RecordingWindows windows;
    platform::LinuxShell shell(program, &windows);
    const std::intptr_t result = shell.ShellExecuteA(core::LaunchRequest {
        0, "open", "tolvek.exe", " \"/a b.ac3\" \"\"", nullptr, row.showCommand, {"/a b.ac3", ""}});
    EXPECT_EQ(result, platform::LaunchSucceeded);
    EXPECT_TRUE(windows.reported.empty());

    const std::vector<Recording> recordings = WaitForRecordings(1);
    ASSERT_EQ(recordings.size(), 1u);
    // The tool gets the same two arguments with or without the host, the empty one included.
    EXPECT_EQ(recordings[0].arguments, (std::vector<std::string> {"/a b.ac3", ""}));
    // The host writes this file before it turns into the tool, so once the tool's recording is
    // there the answer is final.
    EXPECT_EQ(fs::exists(records_ / "host"), row.throughHost);
    if (row.throughHost) {
        EXPECT_EQ(SplitAtNul(ReadFile(records_ / "host")),
                  (std::vector<std::string> {"--report-fd", "3", "--beside", "10,20,300,200", "--", tool.string(),
                                             "/a b.ac3", ""}));
    }
}

// Only a shown launch with a host that can run goes through it. A host that is absent or not
// executable is no error: the tool is started directly and nothing is reported.
INSTANTIATE_TEST_SUITE_P(Requests, HostChoice,
                         testing::Values(HostCase {"ShownWithTheHostBeside", core::SW_SHOWNA, true, true, true},
                                         HostCase {"ShownWithNoHost", core::SW_SHOWNA, false, false, false},
                                         HostCase {"ShownWithAHostThatCannotRun", core::SW_SHOWNA, true, false, false},
                                         HostCase {"HiddenWithTheHostBeside", 0, true, true, false}),
                         [](const testing::TestParamInfo<HostCase>& row) { return std::string(row.param.name); });

TEST_F(ShellTest, AFailedLaunchIsReportedWithWhereTheToolWasLookedForAndWhy)
{
    const fs::path program = root_ / "program";
    fs::create_directories(program);
    // The relative entry in the middle is not searched, so the expected message names just the two
    // absolute folders.
    setenv("PATH", (root_ / "nowhere" / "a").string().append(":rel:").append(root_ / "nowhere" / "b").c_str(), 1);
    const core::LaunchRequest request {0, "open", "tolvek.exe", " \"\" \"\"", nullptr, core::SW_SHOWNA, {"", ""}};
    struct Case {
        const char* name;
        // Runs just before its row's launch and adds to what earlier rows left in the folder, so
        // the order of the rows matters.
        std::function<void()> arrange;
        std::intptr_t result;
        std::string message;
    };
    const std::string found = "tolvek.exe could not be started.\n\nIt was found at " + (program / "tolvek.exe").string()
                              + ", but starting it failed: ";
    const std::vector<Case> cases = {
        {"missing", [] {}, platform::SE_ERR_FNF,
         "tolvek.exe was not found, so it could not be started.\n\nIt was looked for beside this program, in "
             + program.string() + ", and then in the folders of PATH: " + (root_ / "nowhere" / "a").string() + ", "
             + (root_ / "nowhere" / "b").string() + ".\nNone of them holds a tolvek.exe that can be run."},
        {"not a program",
         [&] {
             // An empty file with execute permission is found by the search but refused by the
             // kernel, so the failure comes from starting it and not from looking for it.
             std::ofstream(program / "tolvek.exe") << "";
             fs::permissions(program / "tolvek.exe", fs::perms::owner_all);
         },
         platform::SE_ERR_FNF, found + "Exec format error."},
        {"its window ends before starting it", [&] { WriteFakeHost(program, "exit 1\n"); }, platform::SE_ERR_FNF,
         found + "its window, " + (program / "tolvek-console").string() + ", ended before starting it."},
        // The real host reports the tool's own failure to start.
        {"not a program, in its window",
         [&] {
             // The fake host of the row before has to go first, as a link cannot be made over an
             // existing name. The host is a Qt program and inherits the offscreen platform, so it
             // needs no display.
             fs::remove(program / "tolvek-console");
             fs::create_symlink(TOLVEK_CONSOLE, program / "tolvek-console");
             setenv("QT_QPA_PLATFORM", "offscreen", 1);
         },
         platform::SE_ERR_FNF, found + "Exec format error."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        row.arrange();
        // New for each row, so the single expected message cannot be one left from the row before.
        RecordingWindows windows;
        platform::LinuxShell shell(program, &windows);
        EXPECT_EQ(shell.ShellExecuteA(request), row.result);
        EXPECT_EQ(windows.reported, std::vector<std::string> {row.message});
    }
    EXPECT_TRUE(fs::is_empty(records_));
}

TEST(ExecutableFolder, IsTheRealFolderOfTheRunningProgram)
{
    // The expected folder comes from the kernel's link to the running file, so starting the test
    // through a symbolic link still gives the real folder.
    EXPECT_EQ(platform::ExecutableFolder(), fs::canonical("/proc/self/exe").parent_path().string());
}

}  // namespace
