// The rules the dialogs apply to names: filters, default extensions, folders,
// and the bytes of names Qt cannot spell.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileNames.h"

// Calls the platform name functions directly, without opening a dialog, and compares what they
// return with fixed answers. Qt Test runs the private slots: one ending in _data fills a table,
// and the slot of the same name without that ending then runs once per row, reading its columns by
// name. The tests share no state, so any of them can run alone. Only the byte name test touches
// the disk, in a temporary folder of its own.
class FileNamesTest : public QObject {
    Q_OBJECT

private slots:
    void parseFilter_showsEachEntryByItsOwnText();
    void hasExtension_data();
    void hasExtension();
    void defaultExtension_data();
    void defaultExtension();
    void folder_data();
    void folder();
    void byteName_findsTheNameQtCannotSpell();
};

void FileNamesTest::parseFilter_showsEachEntryByItsOwnText()
{
    // Pieces between bars are taken in pairs, text then patterns: these seven give three entries,
    // and the seventh, which has no partner, is dropped.
    const QList<platform::FilterEntry> entries =
        platform::ParseFilter(QStringLiteral("*.ac3|*.fixed.ac3|Audio|*.ac3;*.wav|*.*|*.*|dangling"));
    QCOMPARE(entries.size(), 3);
    QCOMPARE(platform::NameFilter(entries[0]), QStringLiteral("*.ac3 (*.fixed.ac3)"));
    QCOMPARE(platform::NameFilter(entries[1]), QStringLiteral("Audio (*.ac3 *.wav)"));
    // "*.*" takes names without a dot too.
    QCOMPARE(platform::NameFilter(entries[2]), QStringLiteral("*.* (*)"));
}

// Only the last part of the path counts. A dot that starts it marks a hidden name, not an
// extension, while a dot that ends it does count.
void FileNamesTest::hasExtension_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");
    QTest::newRow("plain") << "/a/song" << false;
    QTest::newRow("extension") << "/a/song.wav" << true;
    QTest::newRow("two extensions") << "/a/song.fixed.ac3" << true;
    QTest::newRow("hidden name") << "/a/.song" << false;
    QTest::newRow("hidden name with extension") << "/a/.song.wav" << true;
    QTest::newRow("dots only") << "/a/.." << false;
    QTest::newRow("trailing dot") << "/a/song." << true;
    QTest::newRow("dot in the folder only") << "/a.d/song" << false;
}

void FileNamesTest::hasExtension()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    QCOMPARE(platform::HasExtension(path.toStdString()), expected);
}

void FileNamesTest::defaultExtension_data()
{
    QTest::addColumn<QString>("defaultExt");
    QTest::addColumn<QString>("expected");
    // The cut is after the first dot, not the last, so both parts of a double extension stay.
    QTest::newRow("wildcard form") << "*.fixed.ac3"
                                   << "fixed.ac3";
    QTest::newRow("dotted") << ".ac3"
                            << "ac3";
    QTest::newRow("bare") << "ac3"
                          << "ac3";
    QTest::newRow("none") << ""
                          << "";
}

void FileNamesTest::defaultExtension()
{
    QFETCH(QString, defaultExt);
    QFETCH(QString, expected);
    QCOMPARE(platform::DefaultExtension(defaultExt), expected);
}

void FileNamesTest::folder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nested") << "/a/b/song.ac3"
                            << "/a/b";
    // The root keeps its slash; cutting before the last slash would leave an empty folder.
    QTest::newRow("at the root") << "/song.ac3"
                                 << "/";
    QTest::newRow("backslash is a character") << "/a\\b/c\\d.ac3"
                                              << "/a\\b";
}

void FileNamesTest::folder()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(platform::Folder(path.toStdString())), expected);
}

void FileNamesTest::byteName_findsTheNameQtCannotSpell()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = QFile::encodeName(dir.path()).toStdString();
    // The bytes E9 and E0 are not valid UTF-8 here, and they stand in the folder's name as well as
    // the file's, so a match is needed at both levels.
    const std::string folder = root + "/d\xe9j\xe0";
    QVERIFY(::mkdir(folder.c_str(), 0755) == 0);
    const std::string file = folder + "/caf\xe9.ac3";
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);

    // Decoding loses the odd bytes: each becomes a replacement character, which would not encode
    // back to E9. They can only be recovered from the names on disk, so the file has to exist by
    // now.
    const QString spelled = QFile::decodeName(QByteArray::fromStdString(file));
    QVERIFY(spelled.contains(QChar::ReplacementCharacter));
    QCOMPARE(platform::ByteName(spelled), file);
    QVERIFY(platform::IsFile(platform::ByteName(spelled)));

    // A plain name is encoded as it stands, existing or not.
    QCOMPARE(platform::ByteName(dir.path() + QStringLiteral("/new \"name\".ac3")), root + "/new \"name\".ac3");
}

QTEST_MAIN(FileNamesTest)
#include "FileNamesTest.moc"
