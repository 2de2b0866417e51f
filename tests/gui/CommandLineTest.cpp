// The files named on the command line as the program sees them once Qt has
// taken its own options: each case runs this executable again with its
// arguments, byte for byte, in a folder of its own.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Application.h"
#include "CommandLine.h"

extern char** environ;

namespace {

// Set in the environment of the runs: they print the layout direction, which
// Qt's option -reverse turns, then each file named; each followed by a NUL.
constexpr char PrintFilesVariable[] = "TOLVEK_PRINT_FILES";

int PrintFiles(int argc, char* argv[])
{
    platform::CommandLine commandLine(argc, argv);
    platform::TApplication application(commandLine.ToolkitArgc(), commandLine.ToolkitArgv());
    std::string printed = QApplication::isRightToLeft() ? std::string("reversed") + '\0' : std::string("usual") + '\0';
    for (const std::string& file : commandLine.Files())
        printed += file + '\0';
    std::fwrite(printed.data(), 1, printed.size(), stdout);
    return 0;
}

// Runs this executable with arguments in folder; what it printed, or a null
// array when it failed.
QByteArray Run(const QByteArray& folder, const QByteArrayList& arguments)
{
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    std::vector<char*> argv {const_cast<char*>(self.constData())};
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);

    int output[2];
    if (::pipe(output) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    const QByteArray startFolder = QFile::encodeName(QDir::currentPath());
    // The child starts in the current folder, which is folder only meanwhile.
    pid_t child = -1;
    const bool spawned = ::chdir(folder.constData()) == 0
                         && ::posix_spawn(&child, self.constData(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    const int restored = ::chdir(startFolder.constData());
    QByteArray printed;
    char buffer[4096];
    for (ssize_t got; spawned && (got = ::read(output[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, got);
    ::close(output[0]);
    int status = 0;
    if (!spawned || restored != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0)
        return {};
    return printed;
}

}  // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void files_areTheArgumentsQtLeaves_madeAbsolute_data();
    void files_areTheArgumentsQtLeaves_madeAbsolute();
};

void CommandLineTest::files_areTheArgumentsQtLeaves_madeAbsolute_data()
{
    // HERE in an expected file stands for the folder the program starts in.
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QByteArray>("direction");
    QTest::addColumn<QByteArrayList>("files");
    const QByteArray usual("usual");
    QTest::newRow("none") << QByteArrayList {} << usual << QByteArrayList {};
    QTest::newRow("absolute") << QByteArrayList {"/x/in.ac3"} << usual << QByteArrayList {"/x/in.ac3"};
    QTest::newRow("relative") << QByteArrayList {"in.ac3"} << usual << QByteArrayList {"HERE/in.ac3"};
    QTest::newRow("dots") << QByteArrayList {"./a/../in.ac3"} << usual << QByteArrayList {"HERE/in.ac3"};
    QTest::newRow("odd bytes") << QByteArrayList {"caf\xe9 \"x\"\n\\ $y.ac3"} << usual
                               << QByteArrayList {"HERE/caf\xe9 \"x\"\n\\ $y.ac3"};
    QTest::newRow("empty") << QByteArrayList {""} << usual << QByteArrayList {""};
    QTest::newRow("Qt's options taken") << QByteArrayList {"-platform", "offscreen", "in.ac3", "--reverse"}
                                        << QByteArray("reversed") << QByteArrayList {"HERE/in.ac3"};
    QTest::newRow("option Qt does not know") << QByteArrayList {"-x.ac3"} << usual << QByteArrayList {"HERE/-x.ac3"};
    QTest::newRow("named like an option after --")
        << QByteArrayList {"-reverse", "--", "-reverse", "-platform", "--"} << QByteArray("reversed")
        << QByteArrayList {"HERE/-reverse", "HERE/-platform", "HERE/--"};
    QTest::newRow("-- alone") << QByteArrayList {"--"} << usual << QByteArrayList {};
    QTest::newRow("several") << QByteArrayList {"a.ac3", "--", "b.ac3"} << usual
                             << QByteArrayList {"HERE/a.ac3", "HERE/b.ac3"};
}

void CommandLineTest::files_areTheArgumentsQtLeaves_madeAbsolute()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, direction);
    QFETCH(QByteArrayList, files);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray here = QFile::encodeName(folder.path());
    qputenv(PrintFilesVariable, "1");
    const QByteArray printed = Run(here, arguments);
    qunsetenv(PrintFilesVariable);
    QVERIFY(!printed.isNull());

    QByteArrayList expected {direction};
    for (const QByteArray& file : files)
        expected << QByteArray(file).replace("HERE", here);
    QByteArrayList got = printed.split('\0');
    // Each ends with a NUL: the last piece is the empty rest.
    got.removeLast();
    QCOMPARE(got, expected);
}

int main(int argc, char* argv[])
{
    if (std::getenv(PrintFilesVariable))
        return PrintFiles(argc, argv);
    QApplication application(argc, argv);
    CommandLineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CommandLineTest.moc"
