// The artwork as the program loads it from its resources, and the version record as
// it sits in a linked executable.

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "VersionRecord.h"

namespace {

// Checks each resource twice where the format matters: the raw bytes show how the file is stored,
// and Qt's decoders show what the program gets from it. The version record is pulled out of a
// linked executable with objcopy, compared with its source text and then with the parsed entries.
// Small tables of text drive the parser by itself. A file that cannot be opened reads as empty
// bytes, so the checks on its content fail.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Reads two bytes, low byte first, at any alignment. There is no range check: the caller makes
// sure that at + 2 does not pass the end.
quint16 Word(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// The standard 16-colour Windows palette, in its usual order.
const QList<QRgb> StandardPalette = {
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
};

}  // namespace

class ResourcesTest : public QObject {
    Q_OBJECT

private slots:
    void glyph_isTwoImagesOf16Colours_data();
    void glyph_isTwoImagesOf16Colours();
    void picture_isColourJfifOf100x95();
    void icon_isOne32x32ImageOf16Colours();
    void versionRecord_carriedInExecutable();
    void parse_data();
    void parse();
};

void ResourcesTest::glyph_isTwoImagesOf16Colours_data()
{
    QTest::addColumn<QString>("path");
    // The background colour differs between glyphs, so each row names its own.
    QTest::addColumn<QRgb>("transparent");
    QTest::newRow("open") << ":/open.bmp" << QRgb(0xFF800080);
    QTest::newRow("save") << ":/save.bmp" << QRgb(0xFF808000);
    QTest::newRow("process") << ":/process.bmp" << QRgb(0xFF808000);
}

void ResourcesTest::glyph_isTwoImagesOf16Colours()
{
    QFETCH(QString, path);
    QFETCH(QRgb, transparent);

    const QByteArray bytes = ReadAll(path);
    QVERIFY2(bytes.startsWith("BM"), qPrintable(path));
    // The file header takes 14 bytes and the bit count lies 14 bytes into the header after it,
    // hence 28. The compression field follows at 30; its low half is read.
    QCOMPARE(Word(bytes, 28), quint16(4));  // bits per pixel
    QCOMPARE(Word(bytes, 30), quint16(0));  // uncompressed

    const QImage glyph(path);
    QCOMPARE(glyph.size(), QSize(32, 16));
    QCOMPARE(glyph.format(), QImage::Format_Indexed8);
    QCOMPARE(glyph.colorTable(), StandardPalette);
    // The bottom left pixel holds the background colour.
    QCOMPARE(glyph.pixel(0, 15), transparent);

    // Left the picture in colour, right its greyed copy: greys and white on the background.
    const QSet<QRgb> greyed = {transparent, 0xFF808080, 0xFFC0C0C0, 0xFFFFFFFF};
    bool normalHasColour = false;
    bool disabledDrawn = false;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Black does not count as colour, since a glyph with nothing but black lines would
            // otherwise pass.
            normalHasColour |= !greyed.contains(glyph.pixel(x, y)) && glyph.pixel(x, y) != 0xFF000000;
            const QRgb disabled = glyph.pixel(16 + x, y);
            // Checked pixel by pixel so that a failure names the place in the whole image: x = 3
            // in the right half is reported as 19.
            QVERIFY2(greyed.contains(disabled), qPrintable(QStringLiteral("(%1, %2)").arg(16 + x).arg(y)));
            disabledDrawn |= disabled != transparent;
        }
    }
    QVERIFY(normalHasColour);
    QVERIFY(disabledDrawn);
}

void ResourcesTest::picture_isColourJfifOf100x95()
{
    const QByteArray bytes = ReadAll(":/picture.jpg");
    QVERIFY(bytes.startsWith("\xFF\xD8\xFF\xE0"));
    // Four marker bytes and a two-byte length come first, so the name starts at 6. The length 5
    // takes in the NUL that ends it.
    QCOMPARE(bytes.mid(6, 5), QByteArray("JFIF", 5));

    QImageReader reader(":/picture.jpg");
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    QCOMPARE(reader.size(), QSize(100, 95));
    const QImage picture = reader.read();
    QVERIFY2(!picture.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(picture.format(), QImage::Format_RGB32);  // three components, not grey

    // Black on white.
    QCOMPARE(qGray(picture.pixel(0, 0)), 255);
    QCOMPARE(qGray(picture.pixel(99, 94)), 255);
    // One pixel darker than white shows that something is drawn, which the white corners alone
    // would not.
    QVERIFY(qGray(picture.pixel(50, 72)) < 255);
}

void ResourcesTest::icon_isOne32x32ImageOf16Colours()
{
    const QByteArray bytes = ReadAll(":/tolvek.ico");
    // 6 bytes of file header and 16 for the single directory entry make 22, and the bitmap header
    // adds 40. With fewer bytes the reads below could run past the end.
    QVERIFY(bytes.size() > 22 + 40);
    QCOMPARE(Word(bytes, 2), quint16(1));  // an icon, not a cursor
    QCOMPARE(Word(bytes, 4), quint16(1));  // one image
    QCOMPARE(quint8(bytes[6]), quint8(32));
    QCOMPARE(quint8(bytes[7]), quint8(32));
    // The entry starts at 6 and keeps the image's offset 12 bytes in, at 18. The bit count is then
    // 14 bytes into the bitmap header found there.
    const int image = int(qFromLittleEndian<quint32>(bytes.constData() + 18));
    QCOMPARE(Word(bytes, image + 14), quint16(4));  // bits per pixel

    QImageReader reader(":/tolvek.ico");
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 1);
    const QImage icon = reader.read();
    QCOMPARE(icon.size(), QSize(32, 32));
    // The corner is see-through and the middle opaque, so the mask is applied.
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(icon.pixel(16, 16)), 255);

    QCOMPARE(QIcon(":/tolvek.ico").availableSizes(), QList<QSize> {QSize(32, 32)});
    QCOMPARE(QImage(":/tolvek-32.png").size(), QSize(32, 32));
    QCOMPARE(QImage(":/tolvek-128.png").size(), QSize(128, 128));
}

void ResourcesTest::versionRecord_carriedInExecutable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath("record");
    QProcess objcopy;
    // Copies just the bytes of the named section into a plain file, without any of the
    // executable's own structure.
    objcopy.start(OBJCOPY, {"-O", "binary", "--only-section=.tolvek.version", CARRIER, out});
    QVERIFY(objcopy.waitForFinished());
    // Waiting succeeds even when objcopy ends with an error, so the exit code is checked
    // separately.
    QCOMPARE(objcopy.exitCode(), 0);

    const QByteArray carried = ReadAll(out);
    QCOMPARE(carried, ReadAll(VERSION_TXT));
    const std::string_view text = resources::VersionRecordText();
    // The text built into this test must match the section byte for byte, line ends included.
    QCOMPARE(QByteArray(text.data(), qsizetype(text.size())), carried);

    const std::string fixed = "FixedFileInfo";
    const std::string strings = "StringFileInfo 080904E4";
    const std::vector<resources::VersionEntry> expected = {
        {fixed, "FileVersion", "1.0.1.5"},
        {fixed, "ProductVersion", "1.0.1.5"},
        {fixed, "FileFlagsMask", "0x3F"},
        {fixed, "FileFlags", "0x22"},
        {fixed, "FileOS", "VOS__WINDOWS32"},
        {fixed, "FileType", "VFT_APP"},
        {fixed, "FileSubtype", "0"},
        {fixed, "FileDate", "0"},
        {strings, "CompanyName", ""},
        {strings, "FileDescription", "tolvek GUI "},
        {strings, "FileVersion", "1.0.1.5"},
        {strings, "InternalName", ""},
        {strings, "LegalCopyright", ""},
        {strings, "LegalTrademarks", ""},
        {strings, "OriginalFilename", ""},
        {strings, "ProductName", ""},
        {strings, "ProductVersion", "1.0.1.0"},
        {strings, "Comments", ""},
        {strings, "SpecialBuild", ""},
        {"VarFileInfo", "Translation", "0x0809 1252"},
    };
    const std::vector<resources::VersionEntry> entries = resources::ParseVersionRecord(text);
    // Stops at the shorter list, so the first differing entry is reported by its text before the
    // sizes are compared. The size check then catches entries missing or added at the end.
    for (std::size_t i = 0; i < std::min(entries.size(), expected.size()); ++i) {
        QCOMPARE(QString::fromStdString(entries[i].block), QString::fromStdString(expected[i].block));
        QCOMPARE(QString::fromStdString(entries[i].key), QString::fromStdString(expected[i].key));
        QCOMPARE(QString::fromStdString(entries[i].value), QString::fromStdString(expected[i].value));
    }
    QCOMPARE(entries.size(), expected.size());
    QVERIFY(resources::VersionRecord() == expected);
}

void ResourcesTest::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");  // block|key|value for each entry

    // The line splits at its first equals sign: the key is k and the value is " a=b ", with both
    // blanks.
    QTest::newRow("value keeps blanks and equals signs") << "[b]\nk= a=b \n" << QStringList {"b|k| a=b "};
    QTest::newRow("no final newline") << "[b]\nk=v" << QStringList {"b|k|v"};
    QTest::newRow("crlf line ends") << "[b]\r\nk=v\r\n" << QStringList {"b|k|v"};
    // An entry ahead of the first heading has an empty block name. The heading b has no entries
    // and yields nothing.
    QTest::newRow("entry before any block") << "k=v\n[b]\n" << QStringList {"|k|v"};
    // A line without an equals sign is dropped, while "k=" is kept with an empty value.
    QTest::newRow("blank and stray lines skipped") << "[a]\n\nstray\nk=\n[b]\nk=2\n" << QStringList {"a|k|", "b|k|2"};
    QTest::newRow("empty") << "" << QStringList {};
}

void ResourcesTest::parse()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);

    // Held in a variable so that the bytes outlive the whole loop.
    const std::string bytes = text.toStdString();
    QStringList actual;
    for (const resources::VersionEntry& entry : resources::ParseVersionRecord(bytes))
        actual << QString::fromStdString(entry.block + "|" + entry.key + "|" + entry.value);
    // Comparing whole lists also catches a wrong order or count. No row's text contains the
    // joining bar, so the three parts stay distinct.
    QCOMPARE(actual, expected);
}

QTEST_MAIN(ResourcesTest)
#include "ResourcesTest.moc"
