// The whole road on the offscreen platform: on the real main window, Open and
// Save through the real dialogs, then Process, which starts the fake tool that
// lies beside this executable (fake_tolvek.sh) in its own window, shown by the
// real console host that lies beside it too; and File > Exit while that tool
// runs, in a front-end of its own that this test starts.

#include <QAbstractButton>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Application.h"
#include "FileDialogDriver.h"
#include "ModalDriver.h"
#include "Selection.h"
#include "Unit1.h"

using namespace testing_support;

namespace {

// The argument that makes this executable the front-end of the Exit test.
constexpr char ExitWhileToolRuns[] = "--exit-while-tool-runs";

// Where the fake tool records how it was started, and how long it then runs.
constexpr char RecordVariable[] = "TOLVEK_FAKE_RECORD";
constexpr char SleepVariable[] = "TOLVEK_FAKE_SLEEP";

// How long a wait for another process may take before it counts as hung: far more than a
// loaded machine needs, since a wait ends as soon as its state is reached.
constexpr int WaitMs = 120000;

// The front-end as app/main.cpp runs it, given the two paths as if chosen;
// once its loop runs, Process is chosen and then File > Exit. Usage:
// road_tests --exit-while-tool-runs INPUT OUTPUT
int RunFrontEndThatExitsWhileTheToolRuns(int argc, char* argv[])
{
    core::InputFile = argv[2];
    core::OutputFile = argv[3];
    platform::TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("tolvek GUI"));
    application.CreateForm(Form1);
    QTimer::singleShot(0, &application, [] {
        Form1->Processfile1->trigger();
        Form1->Exit1->trigger();
    });
    application.Run();
    return 0;
}

// Enters a name into the name field as a user does: typed when the keyboard
// can type it, else pasted with the keys.
void Enter(QFileDialog& dialog, const QString& name)
{
    bool typable = true;
    for (const QChar c : name)
        typable = typable && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (typable)
        Type(dialog, name);
    else
        Paste(dialog, name);
    QCOMPARE(NameField(dialog)->text(), name);
}

// Makes an empty file, and its folder when that is missing; both named by bytes.
bool MakeFile(const QByteArray& path)
{
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QByteArray RealPath(const QByteArray& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// Whether a process runs: it exists and has not ended (a zombie has).
bool Running(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state follows the command name, which is in parentheses and may hold any byte.
    const qsizetype state = line.lastIndexOf(')') + 2;
    return state > 1 && state < line.size() && line[state] != 'Z';
}

// Whether pid is the console host that lies beside this executable.
bool IsConsoleHost(pid_t pid)
{
    const QString host =
        QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/tolvek-console")).canonicalFilePath();
    return Running(pid) && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == host;
}

}  // namespace

class RoadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void road_startsTheToolWithBothPathsInTheFolderLastChosen_data();
    void road_startsTheToolWithBothPathsInTheFolderLastChosen();
    void road_savesANewNameByKeysOnly_data();
    void road_savesANewNameByKeysOnly();
    void exit_endsWithZeroWhileTheStartedToolKeepsRunning();

private:
    QByteArray Path(const QByteArray& name) const { return QFile::encodeName(work_->path()) + '/' + name; }
    QByteArray Recorded(const char* name) const;
    QList<QByteArray> RecordedArguments() const;
    void StopTheTool();

    QTemporaryDir dataHome_;
    QString startDirectory_;
    std::unique_ptr<QTemporaryDir> work_;
    std::unique_ptr<QTemporaryDir> record_;
    std::unique_ptr<TForm1> form_;
    // Ends what a test left waiting for a window.
    std::unique_ptr<QObject> guard_;
};

void RoadTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The Save dialog adds to the recently-used list: a temporary one.
    QVERIFY(dataHome_.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome_.path()));
    startDirectory_ = QDir::currentPath();
    // The front-end looks beside its executable first: there lies the fake.
    const QFileInfo fake(QCoreApplication::applicationDirPath() + QStringLiteral("/tolvek.exe"));
    QVERIFY2(fake.isFile() && fake.isExecutable(), qPrintable(fake.filePath()));
}

void RoadTest::init()
{
    core::InputFile.clear();
    core::OutputFile.clear();
    core::ToolParameters.clear();
    work_ = std::make_unique<QTemporaryDir>();
    record_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid() && record_->isValid());
    qputenv(RecordVariable, QFile::encodeName(record_->path()));
    qunsetenv(SleepVariable);
    // Neither folder of the road: the tool must not start where the test began.
    QVERIFY(QDir::setCurrent(work_->path()));
    guard_ = std::make_unique<QObject>();
    form_ = std::make_unique<TForm1>(nullptr);
}

void RoadTest::cleanup()
{
    form_.reset();
    guard_.reset();
    StopTheTool();
    QDir::setCurrent(startDirectory_);
    record_.reset();
    work_.reset();
}

QByteArray RoadTest::Recorded(const char* name) const
{
    QFile file(record_->filePath(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> RoadTest::RecordedArguments() const
{
    QList<QByteArray> arguments = Recorded("arguments").split('\0');
    // Every argument ends with a NUL: the last piece is the empty rest.
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    return arguments;
}

void RoadTest::StopTheTool()
{
    // Whatever a test left of a sleeping fake, and the window that shows it,
    // is ended by their ids.
    const QList<QByteArray> ids = Recorded("running").trimmed().split(' ') + Recorded("parent").trimmed().split(' ');
    for (const QByteArray& id : ids)
        if (const pid_t pid = static_cast<pid_t>(id.toInt()); Running(pid))
            ::kill(pid, SIGTERM);
}

void RoadTest::road_startsTheToolWithBothPathsInTheFolderLastChosen_data()
{
    // The files as the file system names them, below a temporary folder, and
    // what the user enters for them there.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("typedInput");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("typedOutput");

    QTest::newRow("blanks and double quotes")
        << QByteArray("in dir/say \"hi\" now.ac3") << QStringLiteral("in dir/say \"hi\" now.ac3")
        << QByteArray("out dir/say \"bye\" now.fixed.ac3") << QStringLiteral("out dir/say \"bye\" now.fixed.ac3");
    QTest::newRow("output typed without its extension")
        << QByteArray("in dir/song.ac3") << QStringLiteral("in dir/song.ac3")
        << QByteArray("out dir/\"song\" .fixed.ac3") << QStringLiteral("out dir/\"song\" ");
    // Qt shows a byte that is not UTF-8 as U+FFFD; the dialog finds the file
    // the user means by that.
    QTest::newRow("not UTF-8") << QByteArray("in dir/caf\xe9 \"x\".ac3")
                               << QStringLiteral(u"in dir/caf\uFFFD \"x\".ac3")
                               << QByteArray("\xe9t\xe9/r\xe9sultat.fixed.ac3")
                               << QStringLiteral(u"\uFFFDt\uFFFD/r\uFFFDsultat.fixed.ac3");
    QTest::newRow("line feeds") << QByteArray("in\ndir/two\nlines.ac3") << QStringLiteral("in\ndir/two\nlines.ac3")
                                << QByteArray("out dir/line\nfeed.fixed.ac3") << QStringLiteral("out dir/line\nfeed");
}

void RoadTest::road_startsTheToolWithBothPathsInTheFolderLastChosen()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, typedInput);
    QFETCH(QByteArray, output);
    QFETCH(QString, typedOutput);
    QVERIFY(MakeFile(Path(input)));
    // An output that exists: the Save dialog asks before replacing it.
    QVERIFY(MakeFile(Path(output)));

    form_->show();
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));

    WhenModal<QFileDialog>(guard_.get(), [&](QFileDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), form_->OpenDialog1->Title());
        Enter(dialog, work_->path() + u'/' + typedInput);
        ClickAccept(dialog);
    });
    QTest::mouseClick(form_->SpeedButton1, Qt::LeftButton);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(form_->StaticText1->Caption(), Path(input).toStdString());
    QCOMPARE(form_->StaticText3->Caption(), std::string("In ok,"));

    QString asked;
    WhenModal<QFileDialog>(guard_.get(), [&](QFileDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), form_->SaveDialog1->Title());
        WhenModal<QMessageBox>(&dialog, [&](QMessageBox& box) {
            asked = box.text();
            box.button(QMessageBox::Yes)->click();
        });
        Enter(dialog, work_->path() + u'/' + typedOutput);
        ClickAccept(dialog);
    });
    QTest::mouseClick(form_->SpeedButton2, Qt::LeftButton);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(asked.contains(QStringLiteral("already exists")), qPrintable(asked));
    QCOMPARE(form_->StaticText2->Caption(), Path(output).toStdString());
    QCOMPARE(form_->StaticText3->Caption(), std::string("In ok, Out ok"));

    QTest::mouseClick(form_->SpeedButton3, Qt::LeftButton);

    // The fake writes its working directory last.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record_->filePath(QStringLiteral("directory"))), WaitMs);
    QCOMPARE(Recorded("errors"), QByteArray());
    QCOMPARE(RecordedArguments(), QList<QByteArray>({Path(input), Path(output)}));
    const QByteArray outputFolder = Path(output).left(Path(output).lastIndexOf('/'));
    QCOMPARE(Recorded("directory"), RealPath(outputFolder) + '\n');
    // Through its own window: on a terminal, under the host.
    QVERIFY2(Recorded("terminal").startsWith("/dev/pts/"), Recorded("terminal").constData());
    QVERIFY(IsConsoleHost(static_cast<pid_t>(Recorded("parent").trimmed().toInt())));
}

void RoadTest::road_savesANewNameByKeysOnly_data()
{
    // The output's folder, which exists, and the file that does not yet, as
    // the file system names them below a temporary folder; what the user
    // enters for the file there.
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("typedOutput");
    QTest::newRow("extension added") << QByteArray("out dir") << QByteArray("out dir/say \"bye\" now.fixed.ac3")
                                     << QStringLiteral("out dir/say \"bye\" now");
    QTest::newRow("typed with its extension")
        << QByteArray("out dir") << QByteArray("out dir/new.fixed.ac3") << QStringLiteral("out dir/new.fixed.ac3");
    QTest::newRow("folder not UTF-8, line feed")
        << QByteArray("\xe9t\xe9") << QByteArray("\xe9t\xe9/line\nfeed.fixed.ac3")
        << QStringLiteral(u"\uFFFDt\uFFFD/line\nfeed");
}

void RoadTest::road_savesANewNameByKeysOnly()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, output);
    QFETCH(QString, typedOutput);
    const QByteArray input = Path("in dir/song.ac3");
    QVERIFY(MakeFile(input));
    QVERIFY(::mkdir(Path(folder).constData(), 0755) == 0);

    form_->show();
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QStringList boxes;
    const auto enterByKeys = [&](const QString& typed) {
        WhenModal<QFileDialog>(guard_.get(), [&, typed](QFileDialog& dialog) {
            WhenModal<QMessageBox>(&dialog, [&](QMessageBox& box) {
                boxes << box.text();
                box.reject();
            });
            Enter(dialog, work_->path() + u'/' + typed);
            QTest::keyClick(NameField(dialog), Qt::Key_Return);
        });
    };

    enterByKeys(QStringLiteral("in dir/song.ac3"));
    QTest::keyClick(form_.get(), Qt::Key_O);
    if (QTest::currentTestFailed())
        return;
    // The keys reach the window again once it is active again.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    enterByKeys(typedOutput);
    QTest::keyClick(form_.get(), Qt::Key_S);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(boxes, QStringList());
    QCOMPARE(form_->StaticText2->Caption(), Path(output).toStdString());
    QCOMPARE(form_->StaticText3->Caption(), std::string("In ok, Out ok"));

    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTest::keyClick(form_.get(), Qt::Key_P);

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record_->filePath(QStringLiteral("directory"))), WaitMs);
    QCOMPARE(Recorded("errors"), QByteArray());
    QCOMPARE(RecordedArguments(), QList<QByteArray>({input, Path(output)}));
    QCOMPARE(Recorded("directory"), RealPath(Path(folder)) + '\n');
}

void RoadTest::exit_endsWithZeroWhileTheStartedToolKeepsRunning()
{
    const QByteArray input = Path("in dir/say \"hi\" now.ac3");
    const QByteArray output = Path("out dir/say \"bye\" now.fixed.ac3");
    QVERIFY(MakeFile(input));
    QVERIFY(MakeFile(output));

    QProcess frontEnd;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Far longer than the test takes: the test ends the tool itself.
    environment.insert(QString::fromLatin1(SleepVariable), QStringLiteral("300"));
    frontEnd.setProcessEnvironment(environment);
    frontEnd.setProcessChannelMode(QProcess::MergedChannels);
    frontEnd.start(QCoreApplication::applicationFilePath(),
                   {QString::fromLatin1(ExitWhileToolRuns), QFile::decodeName(input), QFile::decodeName(output)});
    QVERIFY2(frontEnd.waitForFinished(WaitMs), "the front-end did not end on File > Exit");
    const QByteArray said = frontEnd.readAll();
    QVERIFY2(frontEnd.exitStatus() == QProcess::NormalExit, said.constData());
    QVERIFY2(frontEnd.exitCode() == 0, said.constData());

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record_->filePath(QStringLiteral("running"))), WaitMs);
    const QList<QByteArray> ids = Recorded("running").trimmed().split(' ');
    QCOMPARE(ids.size(), 2);
    const pid_t tool = static_cast<pid_t>(ids[0].toInt());
    const pid_t sleeper = static_cast<pid_t>(ids[1].toInt());
    QVERIFY(Running(tool));
    QVERIFY(Running(sleeper));
    QVERIFY(!QFile::exists(record_->filePath(QStringLiteral("finished"))));
    QCOMPARE(RecordedArguments(), QList<QByteArray>({input, output}));
    const pid_t host = static_cast<pid_t>(Recorded("parent").trimmed().toInt());
    QVERIFY(IsConsoleHost(host));

    // Ended here rather than left to run out; the fake ends its sleep itself.
    // Its window stays, and leaves no zombie.
    QCOMPARE(::kill(tool, SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(tool)) && !Running(sleeper), WaitMs);
    QVERIFY(IsConsoleHost(host));
    QCOMPARE(Recorded("errors"), QByteArray());
}

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[1], ExitWhileToolRuns) == 0)
        return RunFrontEndThatExitsWhileTheToolRuns(argc, argv);
    platform::TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("tolvek GUI"));
    RoadTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RoadTest.moc"
