// Drives the real Open and Save dialogs as a user does: type a name or pick
// a row, confirm or cancel, answer the prompts.

#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Dialogs.h"
#include "FileDialogDriver.h"
#include "FileDialogWindow.h"
#include "ModalDriver.h"

using platform::TOpenDialog;
using platform::TSaveDialog;
using namespace testing_support;

namespace {

// The two dialogs with the settings the main window gives them.
void SetUpOpenDialog1(TOpenDialog& dialog)
{
    dialog.setTitle(QStringLiteral("Select an ac3 file for processing (*.ac3 / *.wav)"));
    // Label and pattern alternate between the bars, so this makes three entries. setFilterIndex
    // counts them from 1, which makes 3 the *.* entry, while the combo box counts from 0.
    dialog.setFilter(QStringLiteral("*.ac3|*.ac3|*.wav|*.wav|*.*|*.*"));
    dialog.setDefaultExt(QStringLiteral("*.ac3"));
    // ofReadOnly is what ticks the read-only box at the start, and ofDontAddToRecent is what keeps
    // opened files out of the recent list.
    dialog.setOptions(TOpenDialog::ofReadOnly | TOpenDialog::ofPathMustExist | TOpenDialog::ofFileMustExist
                      | TOpenDialog::ofShareAware | TOpenDialog::ofEnableSizing | TOpenDialog::ofDontAddToRecent
                      | TOpenDialog::ofForceShowHidden);
}

void SetUpSaveDialog1(TSaveDialog& dialog)
{
    dialog.setTitle(QStringLiteral("Select file name to save as (.fixed.ac3 extension will be added)"));
    // Label and pattern differ here: the user reads *.ac3 while the list is narrowed to
    // *.fixed.ac3.
    dialog.setFilter(QStringLiteral("*.ac3|*.fixed.ac3"));
    dialog.setDefaultExt(QStringLiteral("*.fixed.ac3"));
    // Unlike the Open dialog's set, this one has ofOverwritePrompt and lacks ofDontAddToRecent;
    // the replacing and recent-files tests depend on that difference.
    dialog.setOptions(TOpenDialog::ofReadOnly | TOpenDialog::ofOverwritePrompt | TOpenDialog::ofPathMustExist
                      | TOpenDialog::ofFileMustExist | TOpenDialog::ofShareAware | TOpenDialog::ofEnableSizing
                      | TOpenDialog::ofForceShowHidden);
}

QCheckBox* ReadOnlyBox(QFileDialog& dialog)
{
    // findChild gives null when no child has this object name, and the tests use the result at
    // once, so the name must stay equal to the one the dialog sets.
    return dialog.findChild<QCheckBox*>(QStringLiteral("readOnlyBox"));
}

QComboBox* FileTypes(QFileDialog& dialog)
{
    return dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
}

// Chooses an entry of the file type list with the keys.
void ChooseFileType(QFileDialog& dialog, int index)
{
    // Home first puts the list on entry 0 whatever was current, then Down is pressed index times:
    // index 2 means Home, Down, Down, which lands on the third entry.
    QTest::keyClick(FileTypes(dialog), Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(FileTypes(dialog), Qt::Key_Down);
}

// The names the dialog lists in the folder it shows, sorted.
QStringList Listed(QFileDialog& dialog)
{
    // Reading below the view's root index limits the names to the folder on show. Subfolders are
    // counted as well as files.
    const auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    QStringList names;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
        names << view->model()->index(row, 0, view->rootIndex()).data().toString();
    // The row order is the dialog's own, so it is replaced by a fixed one. The sort is
    // case-sensitive: names starting with a dot come first, then capitals, then small letters, and
    // expected lists must follow that.
    names.sort();
    return names;
}

// Clicks the row that lists name, as a user picks a file.
void Pick(QFileDialog& dialog, const QString& name)
{
    // The file dialog has a detail view and a plain list, one of them on show at a time. The click
    // has to go to the visible one, as a hidden view has no useful row positions.
    auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("treeView"));
    if (!view->isVisible())
        view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    // Stays invalid when no row shows the name, which fails the check below. The folder is read in
    // the background, so callers first wait until the name is listed.
    QModelIndex found;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
        if (view->model()->index(row, 0, view->rootIndex()).data().toString() == name)
            found = view->model()->index(row, 0, view->rootIndex());
    QVERIFY2(found.isValid(), qPrintable(name));
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the view
    // itself. It only selects the row; the caller still has to confirm.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(found).center());
}

}  // namespace

// Each dialog test prepares its files, hands WhenModal a script for the coming window, then calls
// Execute. That order matters: Execute does not return until the dialog is closed, so a script
// armed afterwards would come too late. Checks on the dialog's parts belong in the script, checks
// on the result after Execute.
class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void qtDialog_hasEveryPartByItsName();
    void open_showsTitleFiltersAndPlace();
    void open_refusesMissingNames_data();
    void open_refusesMissingNames();
    void open_addsDefaultExtensionOnlyWhenSuchAFileExists_data();
    void open_addsDefaultExtensionOnlyWhenSuchAFileExists();
    void save_asksBeforeReplacing();
    void save_takesANewNameButNotOneInAMissingFolder_data();
    void save_takesANewNameButNotOneInAMissingFolder();
    void save_addsFixedExtensionToANameWithoutOne_data();
    void save_addsFixedExtensionToANameWithoutOne();
    void save_listsOnlyFixedNamesUnderTheAc3Label();
    void filters_listHiddenFilesAndEveryFileForStarDotStar();
    void readOnlyBox_startsTickedAndKeepsTheUsersChoice();
    void cancel_leavesFileNameFilterAndBoxAsTheyWere();
    void typedFolder_isEnteredNotChosen();
    void confirm_movesCurrentDirectoryToTheFilesFolder();
    void recentFiles_takeSavedFilesNotOpenedOnes();
    void quotedName_isTakenTypedInFullOrPicked_data();
    void quotedName_isTakenTypedInFullOrPicked();
    void nonUtf8Name_isReturnedByteForByte();
    void longPath_isReturnedWhole();
    void execute_restoresActiveWindowAndFocus();

private:
    QString Path(const QString& name) const { return dir_->filePath(name); }
    std::string Bytes(const QString& name) const { return QFile::encodeName(Path(name)).toStdString(); }
    void Touch(const QString& name) const;

    // Lives as long as the test object, so the recent-files list in it outlasts a single test;
    // init removes that list.
    QTemporaryDir dataHome_;
    // Held by pointer so that init can make a fresh folder and cleanup can delete it with its
    // contents between tests.
    std::unique_ptr<QTemporaryDir> dir_;
    // Ends what a test left waiting for a window.
    std::unique_ptr<QObject> guard_;
    // The folder the run began in. A confirmed dialog moves the process's current directory, and
    // cleanup returns here.
    QString startDirectory_;
};

// Runs once before all tests and sets what they share: the test locations for Qt's paths, the
// application name and the data folder.
void DialogsTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // recentFiles_takeSavedFilesNotOpenedOnes looks for this exact text as the application
    // registered for the saved file.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("tolvek GUI"));
    QVERIFY(dataHome_.isValid());
    // Set before any dialog has run, so that the recent-files list lands in dataHome_ and the
    // user's own list is left alone.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome_.path()));
    startDirectory_ = QDir::currentPath();
}

// Qt Test calls init and cleanup around each data row as well as each plain test, so rows never
// see one another's files.
void DialogsTest::init()
{
    guard_ = std::make_unique<QObject>();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // With nothing chosen yet, the dialogs start in the current folder.
    QVERIFY(QDir::setCurrent(dir_->path()));
    // A save in an earlier test may have left a list here, which would upset the test that expects
    // no list and then exactly one entry. When there is none, remove just returns false.
    QFile::remove(dataHome_.filePath(QStringLiteral("recently-used.xbel")));
}

void DialogsTest::cleanup()
{
    // Leaves the temporary folder before it is deleted; otherwise the process would be left with a
    // current directory that no longer exists.
    QDir::setCurrent(startDirectory_);
    dir_.reset();
    guard_.reset();
}

// Creates an empty file, or empties one already there; it is closed when the QFile goes out of
// scope. Opening does not create folders, so for deeper/song.ac3 the folder must be made first.
void DialogsTest::Touch(const QString& name) const
{
    QFile file(Path(name));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
}

// The dialogs reach into Qt's own file dialog by object names; a Qt that
// renamed a part leaves them on its public interface, which they report.
void DialogsTest::qtDialog_hasEveryPartByItsName()
{
    // Turns a matching warning into a test failure. The loop below has no checks of its own, since
    // building a dialog is enough to bring out the warning.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^Qt's file dialog has no ")));
    // Builds the window once for opening and once for saving, as either form could miss a part.
    // Neither is shown.
    for (const bool saving : {false, true})
        const platform::FileDialogWindow dialog(saving, {}, QString());
}

void DialogsTest::open_showsTitleFiltersAndPlace()
{
    TOpenDialog OpenDialog1;
    SetUpOpenDialog1(OpenDialog1);
    WhenModal<QFileDialog>(guard_.get(), [](QFileDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Select an ac3 file for processing (*.ac3 / *.wav)"));
        QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog.parentWidget(), nullptr);
        QCOMPARE(dialog.testOption(QFileDialog::DontUseNativeDialog), true);
        QStringList shown;
        for (int i = 0; i < FileTypes(dialog)->count(); ++i)
            shown << FileTypes(dialog)->itemText(i);
        // The list shows the labels, not the patterns behind them.
        QCOMPARE(shown, QStringList({"*.ac3", "*.wav", "*.*"}));
        QCOMPARE(FileTypes(dialog)->currentIndex(), 0);
        // Equal minimum and maximum sizes would mean a fixed window; ofEnableSizing asks for one
        // the user can resize.
        QVERIFY(dialog.minimumSize() != dialog.maximumSize());

        const QRect area = dialog.screen()->availableGeometry();
        const QRect frame = dialog.frameGeometry();
        QVERIFY(qAbs(frame.center().x() - area.center().x()) <= 1);
        // The dialog sits in the middle across, with a third of the spare height above it: on an
        // area 1080 high, a frame of 480 leaves 600, so its top is 200 below the area's top. One
        // pixel either way is allowed for integer division.
        QVERIFY(qAbs(frame.top() - area.top() - (area.height() - frame.height()) / 3) <= 1);
        dialog.reject();
    });
    QCOMPARE(OpenDialog1.Execute(), false);
}

void DialogsTest::open_refusesMissingNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << QStringLiteral("missing.wav") << QStringLiteral("File not found.");
    // Both the folder and the file are missing here, and the complaint about the path is the one
    // that must appear.
    QTest::newRow("missing folder") << QStringLiteral("nowhere/song.wav") << QStringLiteral("Path does not exist.");
}

void DialogsTest::open_refusesMissingNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    TOpenDialog OpenDialog1;
    SetUpOpenDialog1(OpenDialog1);
    // A name set beforehand shows that neither the refusal nor the cancel that follows touches
    // FileName.
    OpenDialog1.setFileName("/kept/before.ac3");
    WhenModal<QFileDialog>(guard_.get(), [&](QFileDialog& dialog) {
        QString warned;
        // Armed before the click because the message box opens and closes within ClickAccept:
        // warned is read on the very next step. Tying it to the dialog rather than to guard_
        // limits the wait to the dialog's life.
        WhenModal<QMessageBox>(&dialog, [&](QMessageBox& box) {
            warned = box.text();
            box.accept();
        });
        Type(dialog, typed);
        ClickAccept(dialog);
        QVERIFY2(warned.contains(message), qPrintable(warned));
        // A refused name must leave the dialog open for another try, so the script has to close it
        // itself.
        QVERIFY(dialog.isVisible());
        dialog.reject();
    });
    QCOMPARE(OpenDialog1.Execute(), false);
    QCOMPARE(OpenDialog1.FileName(), std::string("/kept/before.ac3"));
}

void DialogsTest::open_addsDefaultExtensionOnlyWhenSuchAFileExists_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    // Both names exist and song.ac3 wins, so the name with the extension is tried before the name
    // as typed.
    QTest::newRow("extension added") << QStringList {"song.ac3", "song"} << "song"
                                     << "song.ac3";
    // README.ac3 does not exist, so the lookup falls back to the plain name.
    QTest::newRow("name as typed") << QStringList {"README"} << "README"
                                   << "README";
    // song.wav.ac3 exists as bait: a name that already has an extension must not be given a second
    // one.
    QTest::newRow("own extension kept") << QStringList {"song.wav", "song.wav.ac3"} << "song.wav"
                                        << "song.wav";
}

void DialogsTest::open_addsDefaultExtensionOnlyWhenSuchAFileExists()
{
    QFETCH(QStringList, files);
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    for (const QString& file : files)
        Touch(file);
    TOpenDialog OpenDialog1;
    SetUpOpenDialog1(OpenDialog1);
    WhenModal<QFileDialog>(guard_.get(), [&](QFileDialog& dialog) {
        Type(dialog, typed);
        // Confirms with the Return key, where other tests click the button, so both ways of
        // accepting are covered.
        QTest::keyClick(NameField(dialog), Qt::Key_Return);
    });
    QCOMPARE(OpenDialog1.Execute(), true);
    QCOMPARE(OpenDialog1.FileName(), Bytes(chosen));
}

void DialogsTest::save_asksBeforeReplacing()
{
    Touch(QStringLiteral("out.fixed.ac3"));
    TSaveDialog SaveDialog1;
    SetUpSaveDialog1(SaveDialog1);
    WhenModal<QFileDialog>(guard_.get(), [&](QFileDialog& dialog) {
        QString asked;
        WhenModal<QMessageBox>(&dialog, [&](QMessageBox& box) {
            asked = box.text();
            // Answering No goes back to the dialog with nothing chosen; the same name can then be
            // confirmed again.
            box.button(QMessageBox::No)->click();
        });
        Type(dialog, QStringLiteral("out.fixed.ac3"));
        ClickAccept(dialog);
        QVERIFY2(asked.contains(QStringLiteral("already exists")), qPrintable(asked));
        QVERIFY(dialog.isVisible());

        // The second confirmation asks again, so it needs a script of its own. With Yes the dialog
        // closes and Execute returns true.
        WhenModal<QMessageBox>(&dialog, [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        ClickAccept(dialog);
    });
    QCOMPARE(SaveDialog1.Execute(), true);
    QCOMPARE(SaveDialog1.FileName(), Bytes(QStringLiteral("out.fixed.ac3")));
}

void DialogsTest::save_takesANewNameButNotOneInAMissingFolder_data()
{
    // The form description gives the Save dialog ofFileMustExist too; it only binds an Open.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("message");
    // An empty message marks a row that must be accepted without any prompt; an empty chosen marks
    // one that must be refused.
    QTest::newRow("new name") << "new"
                              << "new.fixed.ac3" << QString();
    QTest::newRow("new name with its extension") << "new.fixed.ac3"
                                                 << "new.fixed.ac3" << QString();
    QTest::newRow("missing folder") << "nowhere/new" << QString() << "Path does not exist.";
}

void DialogsTest::save_takesANewNameButNotOneInAMissingFolder()
{
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QFETCH(QString, message);
    TSaveDialog SaveDialog1;
    SetUpSaveDialog1(SaveDialog1);
    // Makes sure the flag really is set, or accepting a new name below would prove nothing.
    QVERIFY(SaveDialog1.Options().testFlag(TOpenDialog::ofFileMustExist));
    WhenModal<QFileDialog>(guard_.get(), [&](QFileDialog& dialog) {
        QStringList warned;
        WhenModal<QMessageBox>(&dialog, [&](QMessageBox& box) {
            warned << box.text();
            box.accept();
        });
        Type(dialog, typed);
        QTest::keyClick(NameField(dialog), Qt::Key_Return);
        // In an accepted row Return has already confirmed the dialog, so the script ends here with
        // nothing left to reject.
        if (message.isEmpty()) {
            QCOMPARE(warned, QStringList());
            return;
        }
        QCOMPARE(warned.size(), 1);
        QVERIFY2(warned.first().contains(message), qPrintable(warned.first()));
        QVERIFY(dialog.isVisible());
        dialog.reject();
    });
    // The expected result follows from the row: an empty chosen means the dialog was cancelled, so
    // Execute gives false and FileName stays empty.
    QCOMPARE(SaveDialog1.Execute(), !chosen.isEmpty());
    QCOMPARE(SaveDialog1.FileName(), chosen.isEmpty() ? std::string() : Bytes(chosen));
    // Ignoring the flag for a save must not remove it from the options the caller set.
    QCOMPARE(SaveDialog1.Options().testFlag(TOpenDialog::ofFileMustExist), true);
}

void DialogsTest::save_addsFixedExtensionToANameWithoutOne_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("plain name") << "out"
                                << "out.fixed.ac3";
    // The leading dot marks a hidden file and does not count as the start of an extension.
    QTest::newRow("hidden name") << ".out"
                                 << ".out.fixed.ac3";
    QTest::newRow("in a subfolder") << "sub/out"
                                    << "sub/out.fixed.ac3";
    QTest::newRow("own extension") << "out.wav"
                                   << "out.wav";
    // A recording written back whole is named for its container: nothing is added to it.
    QTest::newRow("Matroska") << "film.mkv"
                              << "film.mkv";
    QTest::newRow("transport stream") << "film.ts"
                                      << "film.ts";
    QTest::newRow("M2TS, dotted name") << "film.2024.m2ts"
                                       << "film.2024.m2ts";
    // A dot in the folder's name is no extension of the file: only the part after the last slash
    // is looked at.
    QTest::newRow("dotted folder, plain name") << "sub.d/out"
                                               << "sub.d/out.fixed.ac3";
}

void DialogsTest::save_addsFixedExtensionToANameWithoutOne()
{
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    // The folders must exist, as a path with a missing folder is refused under ofPathMustExist.
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("sub")));
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("sub.d")));
    TSaveDialog SaveDialog1;
    SetUpSaveDialog1(SaveDialog1);
    WhenModal<QFileDialog>(guard_.get(), [&](QFileDialog& dialog) {
        Type(dialog, typed);
        ClickAccept(dialog);
    });
    QCOMPARE(SaveDialog1.Execute(), true);
    QCOMPARE(SaveDialog1.FileName(), Bytes(chosen));
}

void DialogsTest::save_listsOnlyFixedNamesUnderTheAc3Label()
{
    // plain.ac3 fits the label but not the pattern, SHOUT.FIXED.AC3 shows that case is ignored,
    // and fixed.ac3.bak has the right text in the wrong place.
    for (const char* name : {"plain.ac3", "song.fixed.ac3", "SHOUT.FIXED.AC3", "song.wav", "fixed.ac3.bak"})
        Touch(QString::fromLatin1(name));
    TSaveDialog SaveDialog1;
    SetUpSaveDialog1(SaveDialog1);
    WhenModal<QFileDialog>(guard_.get(), [](QFileDialog& dialog) {
        QCOMPARE(FileTypes(dialog)->count(), 1);
        QCOMPARE(FileTypes(dialog)->currentText(), QStringLiteral("*.ac3"));
        // The folder is listed in the background, so the comparison is repeated until it holds or
        // times out.
        QTRY_COMPARE(Listed(dialog), QStringList({"SHOUT.FIXED.AC3", "song.fixed.ac3"}));
        dialog.reject();
    });
    QCOMPARE(SaveDialog1.Execute(), false);
}

void DialogsTest::filters_listHiddenFilesAndEveryFileForStarDotStar()
{
    for (const char* name : {".hidden.ac3", "song.ac3", "song.wav", "README"})
        Touch(QString::fromLatin1(name));
    // A hidden folder stays listed under both filters, because the patterns narrow files and not
    // folders.
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral(".config")));
    TOpenDialog OpenDialog1;
    SetUpOpenDialog1(OpenDialog1);
    OpenDialog1.setFilterIndex(3);
    WhenModal<QFileDialog>(guard_.get(), [](QFileDialog& dialog) {
        QCOMPARE(FileTypes(dialog)->currentText(), QStringLiteral("*.*"));
        // README has no dot and is still listed: *.* stands for every file here, not for names
        // that contain a dot.
        QTRY_COMPARE(Listed(dialog), QStringList({".config", ".hidden.ac3", "README", "song.ac3", "song.wav"}));
        ChooseFileType(dialog, 0);
        QTRY_COMPARE(Listed(dialog), QStringList({".config", ".hidden.ac3", "song.ac3"}));
        dialog.reject();
    });
    QCOMPARE(OpenDialog1.Execute(), false);
}

void DialogsTest::readOnlyBox_startsTickedAndKeepsTheUsersChoice()
{
    Touch(QStringLiteral("song.ac3"));
    TOpenDialog OpenDialog1;
    SetUpOpenDialog1(OpenDialog1);
    WhenModal<QFileDialog>(guard_.get(), [](QFileDialog& dialog) {
        QVERIFY(ReadOnlyBox(dialog)->isVisible());
        QVERIFY(ReadOnlyBox(dialog)->isChecked());
        // Unticks the box; confirming then clears ofReadOnly in the dialog's options, which is
        // where the next Execute takes the box's state from.
        ReadOnlyBox(dialog)->click();
        Type(dialog, QStringLiteral("song.ac3"));
        ClickAccept(dialog);
    });
    QVERIFY(OpenDialog1.Execute());
    QVERIFY(!OpenDialog1.Options().testFlag(TOpenDialog::ofReadOnly));

    WhenModal<QFileDialog>(guard_.get(), [](QFileDialog& dialog) {
        QVERIFY(!ReadOnlyBox(dialog)->isChecked());
        dialog.reject();
    });
    QVERIFY(!OpenDialog1.Execute());
}

// Runs one dialog twice: the first run confirms a name, a filter and the box, the second changes
// all three and cancels. What the first run stored must still be there.
void DialogsTest::cancel_leavesFileNameFilterAndBoxAsTheyWere()
{
    Touch(QStringLiteral("song.wav"));
    TOpenDialog OpenDialog1;
    SetUpOpenDialog1(OpenDialog1);
    WhenModal<QFileDialog>(guard_.get(), [](QFileDialog& dialog) {
        ChooseFileType(dialog, 1);
        ReadOnlyBox(dialog)->click();
        Type(dialog, QStringLiteral("song.wav"));
        ClickAccept(dialog);
    });
    QVERIFY(OpenDialog1.Execute());
    // Copied between the runs so that the whole option set can be compared after the cancel.
    const TOpenDialog::TOptions confirmed = OpenDialog1.Options();

    WhenModal<QFileDialog>(guard_.get(), [](QFileDialog& dialog) {
        // The last confirmed choice is offered again.
        QCOMPARE(NameField(dialog)->text(), QStringLiteral("song.wav"));
        QCOMPARE(FileTypes(dialog)->currentIndex(), 1);
        QVERIFY(!ReadOnlyBox(dialog)->isChecked());
        ChooseFileType(dialog, 2);
        ReadOnlyBox(dialog)->click();
        Type(dialog, QStringLiteral("other.wav"));
        dialog.reject();
    });
    QVERIFY(!OpenDialog1.Execute());
    QCOMPARE(OpenDialog1.FileName(), Bytes(QStringLiteral("song.wav")));
    // The second entry, *.wav: index 1 in the combo box is 2 in FilterIndex.
    QCOMPARE(OpenDialog1.FilterIndex(), 2);
    QCOMPARE(OpenDialog1.Options(), confirmed);
    // Shows that the first run's click on the box was stored; without this, the comparison above
    // would also hold if the box had no effect at all.
    QVERIFY(!confirmed.testFlag(TOpenDialog::ofReadOnly));
}

void DialogsTest::typedFolder_isEnteredNotChosen()
{
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("deeper")));
    TOpenDialog OpenDialog1;
    SetUpOpenDialog1(OpenDialog1);
    WhenModal<QFileDialog>(guard_.get(), [&](QFileDialog& dialog) {
        Type(dialog, Path(QStringLiteral("deeper")));
        QTest::keyClick(NameField(dialog), Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.directory().absolutePath(), Path(QStringLiteral("deeper")));
        // The name field is emptied after entering the folder, so the next name starts afresh, and
        // the completion list must not stay open.
        QCOMPARE(NameField(dialog)->text(), QString());
        QVERIFY(!NameField(dialog)->completer()->popup()->isVisible());

        // Taken from the folder the dialog now shows, so it leads from deeper back to the test's
        // folder. This time the button is used in place of Return.
        Type(dialog, QStringLiteral(".."));
        ClickAccept(dialog);
        QCOMPARE(dialog.directory().absolutePath(), dir_->path());
        dialog.reject();
    });
    QVERIFY(!OpenDialog1.Execute());
}

void DialogsTest::confirm_movesCurrentDirectoryToTheFilesFolder()
{
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("deeper")));
    Touch(QStringLiteral("deeper/song.ac3"));
    TOpenDialog OpenDialog1;
    SetUpOpenDialog1(OpenDialog1);

    // The cancelled run comes first: if it moved the current directory, the same relative name
    // would no longer lead to the file in the second run.
    WhenModal<QFileDialog>(guard_.get(), [](QFileDialog& dialog) {
        Type(dialog, QStringLiteral("deeper/song.ac3"));
        dialog.reject();
    });
    QVERIFY(!OpenDialog1.Execute());
    QCOMPARE(QDir::currentPath(), dir_->path());

    WhenModal<QFileDialog>(guard_.get(), [](QFileDialog& dialog) {
        Type(dialog, QStringLiteral("deeper/song.ac3"));
        ClickAccept(dialog);
    });
    QVERIFY(OpenDialog1.Execute());
    QCOMPARE(QDir::currentPath(), Path(QStringLiteral("deeper")));
}

void DialogsTest::recentFiles_takeSavedFilesNotOpenedOnes()
{
    Touch(QStringLiteral("in.ac3"));
    Touch(QStringLiteral("out.fixed.ac3"));
    TOpenDialog OpenDialog1;
    SetUpOpenDialog1(OpenDialog1);
    TSaveDialog SaveDialog1;
    SetUpSaveDialog1(SaveDialog1);

    WhenModal<QFileDialog>(guard_.get(), [](QFileDialog& dialog) {
        Type(dialog, QStringLiteral("in.ac3"));
        ClickAccept(dialog);
    });
    QVERIFY(OpenDialog1.Execute());
    const QString list = dataHome_.filePath(QStringLiteral("recently-used.xbel"));
    // Holds only because init removed any earlier list and no save has happened yet in this test.
    QVERIFY(!QFile::exists(list));

    WhenModal<QFileDialog>(guard_.get(), [](QFileDialog& dialog) {
        // The name out becomes out.fixed.ac3, which exists, so the question about replacing comes
        // up and must be answered for the save to go through.
        WhenModal<QMessageBox>(&dialog, [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        Type(dialog, QStringLiteral("out"));
        ClickAccept(dialog);
    });
    QVERIFY(SaveDialog1.Execute());

    // The list is read back with GLib's own parser, not with the dialogs' code, so its format is
    // checked independently.
    GBookmarkFile* bookmarks = g_bookmark_file_new();
    QVERIFY(g_bookmark_file_load_from_file(bookmarks, QFile::encodeName(list).constData(), nullptr));
    gchar* uri = g_filename_to_uri(SaveDialog1.FileName().c_str(), nullptr, nullptr);
    gsize count = 0;
    // Only the count is wanted. The returned array belongs to the caller, so it is freed at once.
    g_strfreev(g_bookmark_file_get_uris(bookmarks, &count));
    QCOMPARE(count, gsize(1));
    QVERIFY(g_bookmark_file_has_application(bookmarks, uri, "tolvek GUI", nullptr));
    gchar* mimeType = g_bookmark_file_get_mime_type(bookmarks, uri, nullptr);
    QCOMPARE(QByteArray(mimeType), QByteArray("audio/ac3"));
    g_free(mimeType);
    g_free(uri);
    g_bookmark_file_free(bookmarks);
}

// Qt's file dialog reads quotation marks in the name field as marking off several names, so a file
// with such marks in its own name could be split up or lost. The rows try whole, lone, paired and
// trailing quotes.
void DialogsTest::quotedName_isTakenTypedInFullOrPicked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("picked");
    const QString quoted = QStringLiteral("say \"hi\" \"there\".ac3");
    QTest::newRow("full path typed") << quoted << false;
    QTest::newRow("picked in the list") << quoted << true;
    QTest::newRow("lone quote typed") << QStringLiteral("\"") << false;
    QTest::newRow("lone quote picked") << QStringLiteral("\"") << true;
    QTest::newRow("two quotes typed") << QStringLiteral("\"\"") << false;
    QTest::newRow("trailing quote typed") << QStringLiteral("a\"") << false;
}

void DialogsTest::quotedName_isTakenTypedInFullOrPicked()
{
    QFETCH(QString, name);
    QFETCH(bool, picked);
    Touch(name);
    // A decoy: if the quoted hi were taken as a name of its own, the default extension would lead
    // to this file.
    Touch(QStringLiteral("hi.ac3"));
    TOpenDialog OpenDialog1;
    SetUpOpenDialog1(OpenDialog1);
    // Names such as a lone quote do not end in .ac3, so they are listed only under *.*.
    OpenDialog1.setFilterIndex(3);
    WhenModal<QFileDialog>(guard_.get(), [&](QFileDialog& dialog) {
        if (picked) {
            QTRY_VERIFY(Listed(dialog).contains(name));
            Pick(dialog, name);
            // The picked name must appear as it is, with no quotes added around it or taken from
            // it.
            QCOMPARE(NameField(dialog)->text(), name);
        } else {
            Type(dialog, Path(name));
        }
        QVERIFY(AcceptButton(dialog)->isEnabled());
        ClickAccept(dialog);
    });
    QVERIFY(OpenDialog1.Execute());
    QCOMPARE(OpenDialog1.FileName(), Bytes(name));
}

// The name is handled as raw bytes throughout. Its literal breaks off after the second \xe9
// because a hex escape takes in all hex digits that follow, and the a of ance is one.
void DialogsTest::nonUtf8Name_isReturnedByteForByte()
{
    // Qt decodes the byte 0xE9 to U+FFFD and cannot name the file again by
    // itself; the user types the name as Qt shows it elsewhere.
    const std::string raw = QFile::encodeName(dir_->path()).toStdString()
                            + "/caf\xe9"
                              " s\xe9"
                              "ance.ac3";
    // Created with the system call, since a QFile takes a decoded name and could not produce these
    // bytes.
    const int fd = ::open(raw.c_str(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    // Confirms the premise: decoding the name and encoding it again does not lead back to the
    // file.
    QVERIFY(!QFile::exists(QFile::decodeName(QByteArray::fromStdString(raw))));

    TOpenDialog OpenDialog1;
    SetUpOpenDialog1(OpenDialog1);
    WhenModal<QFileDialog>(guard_.get(), [](QFileDialog& dialog) {
        // Each U+FFFD stands for one undecodable byte. The extension is left off too, so the
        // default one has to be found for such a name as well.
        Paste(dialog, QStringLiteral("caf\uFFFD s\uFFFDance"));
        ClickAccept(dialog);
    });
    QVERIFY(OpenDialog1.Execute());
    QCOMPARE(OpenDialog1.FileName(), raw);
    QCOMPARE(QDir::currentPath(), dir_->path());
}

void DialogsTest::longPath_isReturnedWhole()
{
    QString folder = dir_->path();
    // Each step adds 44 characters, so a start of 20 takes seven steps to reach 328. The length
    // comes from many folders, as a single name that long would exceed the usual limit of 255
    // bytes.
    while (folder.size() < 300)
        folder += QStringLiteral("/a folder with a rather long name of its own");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/song.ac3");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    TOpenDialog OpenDialog1;
    SetUpOpenDialog1(OpenDialog1);
    WhenModal<QFileDialog>(guard_.get(), [&](QFileDialog& dialog) {
        Paste(dialog, path);
        ClickAccept(dialog);
    });
    QVERIFY(OpenDialog1.Execute());
    QCOMPARE(OpenDialog1.FileName(), QFile::encodeName(path).toStdString());
    // The folder alone has at least 300 characters, so a result cut short would show here too.
    QVERIFY(OpenDialog1.FileName().size() > 259);
}

void DialogsTest::execute_restoresActiveWindowAndFocus()
{
    QWidget form;
    // Comes before other in the form, so focus that merely fell back to the first field would not
    // pass for focus that was restored. The form owns both fields.
    new QLineEdit(&form);
    auto* other = new QLineEdit(&form);
    other->move(0, 40);
    TOpenDialog OpenDialog1(&form);
    SetUpOpenDialog1(OpenDialog1);
    form.show();
    form.activateWindow();
    // Activation is up to the window system and arrives later, so the test waits for it before it
    // sets the focus.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    other->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), other);

    WhenModal<QFileDialog>(guard_.get(), [&](QFileDialog& dialog) {
        // The dialog must really have taken over as the active window, or finding the form active
        // afterwards would prove nothing.
        QTRY_COMPARE(QApplication::activeWindow(), &dialog);
        dialog.reject();
    });
    QVERIFY(!OpenDialog1.Execute());
    QTRY_COMPARE(QApplication::activeWindow(), &form);
    QTRY_COMPARE(QApplication::focusWidget(), other);
}

// Supplies main with a QApplication, which the widgets need, and runs the private slots as tests.
QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
