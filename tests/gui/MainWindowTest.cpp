// The main window on the offscreen platform: its texts, keyboard, frame and
// scrolling, and how the application reports exceptions.

#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <stdexcept>

#include "Application.h"
#include "Selection.h"
#include "Unit1.h"

namespace {

// What a modal window showed before it was closed.
struct ModalReport {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Closes every modal window as soon as it is up, keeping what it showed, so no
// test blocks on a dialog or a message box.
class ModalCloser : public QObject {
public:
    ModalCloser()
    {
        connect(&timer_, &QTimer::timeout, this, [this] { CloseActiveModal(); });
        timer_.start(10);
    }

    const QList<ModalReport>& Reports() const { return reports_; }
    QStringList Titles() const
    {
        QStringList titles;
        for (const ModalReport& report : reports_)
            titles << report.title;
        return titles;
    }
    QStringList Texts() const
    {
        QStringList texts;
        for (const ModalReport& report : reports_)
            texts << report.text;
        return texts;
    }

private:
    void CloseActiveModal()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        ModalReport report{modal->windowTitle(), {}, QMessageBox::NoIcon, {}};
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            report.text = box->text();
            report.icon = box->icon();
            report.buttons = box->standardButtons();
        }
        reports_ << report;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QTimer timer_;
    QList<ModalReport> reports_;
};

// Sends each key combination of a sequence to whatever has the keyboard: an
// open menu, or else the window.
void Press(QWidget* window, const QKeySequence& keys)
{
    for (int index = 0; index < keys.count(); ++index) {
        QWidget* target = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : window;
        QTest::keyClick(target, keys[index].key(), keys[index].keyboardModifiers());
        if (index + 1 < keys.count())
            QTRY_VERIFY(QApplication::activePopupWidget());
    }
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void start_showsInitialTexts_data();
    void start_showsInitialTexts();
    void font_isTheStoredOneWithTheDesktopSansSerifStandingIn();
    void dialogs_takeTheirSettingsFromTheFormDescription();
    void window_canBeMinimisedButNotMaximised_andKeepsTheFocus();
    void accelerator_runsItsCommand_data();
    void accelerator_runsItsCommand();
    void longPath_growsItsTextOverThePicture_andScrolls();
    void smallerWindow_showsBothScrollBars();
    void caption_keepsThePathsBytes();
    void applicationIcon_isTheIconResource();
    void exceptionReportText_data();
    void exceptionReportText();
    void exceptionInHandler_isReportedAndTheLoopGoesOn_data();
    void exceptionInHandler_isReportedAndTheLoopGoesOn();

private:
    void ShowActive();

    std::unique_ptr<TForm1> form_;
};

void MainWindowTest::init()
{
    QStandardPaths::setTestModeEnabled(true);
    core::InputFile.clear();
    core::OutputFile.clear();
    core::ToolParameters.clear();
    form_ = std::make_unique<TForm1>(nullptr);
}

void MainWindowTest::cleanup()
{
    form_.reset();
}

void MainWindowTest::ShowActive()
{
    form_->show();
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void MainWindowTest::start_showsInitialTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("input") << "StaticText1" << "No file selected";
    QTest::newRow("output") << "StaticText2" << "No file selected";
    QTest::newRow("overall") << "StaticText3" << "Nothing to do";
}

void MainWindowTest::start_showsInitialTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    auto* text = form_->findChild<platform::TStaticText*>(name);
    QVERIFY(text);
    QCOMPARE(QString::fromStdString(text->Caption()), caption);
    QCOMPARE(text->width(), text->fontMetrics().horizontalAdvance(caption) + 4);
}

void MainWindowTest::font_isTheStoredOneWithTheDesktopSansSerifStandingIn()
{
    const auto check = [this] {
        const QFont font = form_->font();
        QCOMPARE(font.families(), QStringList{"MS Sans Serif"});
        QCOMPARE(font.pointSize(), 8);
        QCOMPARE(font.styleHint(), QFont::SansSerif);
        QCOMPARE(form_->StaticText1->font(), font);
        QCOMPARE(form_->SpeedButton1->font(), font);
    };
    check();
    // Wrapped in the scroll box at the first showing, the controls keep it.
    ShowActive();
    QCOMPARE(form_->centralWidget(), form_->ScrollBox());
    QCOMPARE(form_->StaticText1->parentWidget(), form_->ScrollBox()->widget());
    check();
}

void MainWindowTest::dialogs_takeTheirSettingsFromTheFormDescription()
{
    using Dialog = platform::TOpenDialog;
    QCOMPARE(form_->OpenDialog1->Title(), "Select an ac3 file for processing (*.ac3 / *.wav)");
    QCOMPARE(form_->OpenDialog1->Filter(), "*.ac3|*.ac3|*.wav|*.wav|*.*|*.*");
    QCOMPARE(form_->OpenDialog1->DefaultExt(), "*.ac3");
    QCOMPARE(form_->OpenDialog1->FilterIndex(), 1);
    QCOMPARE(form_->OpenDialog1->Options(),
             Dialog::ofReadOnly | Dialog::ofPathMustExist | Dialog::ofFileMustExist | Dialog::ofShareAware
                 | Dialog::ofEnableSizing | Dialog::ofDontAddToRecent | Dialog::ofForceShowHidden);
    QCOMPARE(form_->SaveDialog1->Title(), "Select file name to save as (.fixed.ac3 extension will be added)");
    QCOMPARE(form_->SaveDialog1->Filter(), "*.ac3|*.fixed.ac3");
    QCOMPARE(form_->SaveDialog1->DefaultExt(), "*.fixed.ac3");
    QCOMPARE(form_->SaveDialog1->FilterIndex(), 1);
    QCOMPARE(form_->SaveDialog1->Options(),
             Dialog::ofReadOnly | Dialog::ofOverwritePrompt | Dialog::ofPathMustExist | Dialog::ofFileMustExist
                 | Dialog::ofShareAware | Dialog::ofEnableSizing | Dialog::ofForceShowHidden);
}

void MainWindowTest::window_canBeMinimisedButNotMaximised_andKeepsTheFocus()
{
    const Qt::WindowFlags flags = form_->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::MSWindowsFixedSizeDialogHint));

    ShowActive();
    QCOMPARE(QApplication::focusWidget(), nullptr);
}

void MainWindowTest::accelerator_runsItsCommand_data()
{
    // Each command shows its own dialog first: its title says which command ran.
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("o") << QKeySequence(Qt::Key_O) << "OpenDialog1";
    QTest::newRow("Shift+O") << QKeySequence(Qt::ShiftModifier | Qt::Key_O) << "OpenDialog1";
    QTest::newRow("Alt+O") << QKeySequence(Qt::AltModifier | Qt::Key_O) << "OpenDialog1";
    QTest::newRow("s") << QKeySequence(Qt::Key_S) << "SaveDialog1";
    QTest::newRow("Alt+S") << QKeySequence(Qt::AltModifier | Qt::Key_S) << "SaveDialog1";
    QTest::newRow("Alt+Shift+S") << QKeySequence(Qt::AltModifier | Qt::ShiftModifier | Qt::Key_S) << "SaveDialog1";
    QTest::newRow("File > Open") << QKeySequence(QStringLiteral("Alt+F, O")) << "OpenDialog1";
    QTest::newRow("File > Save") << QKeySequence(QStringLiteral("Alt+F, S")) << "SaveDialog1";
}

void MainWindowTest::accelerator_runsItsCommand()
{
    QFETCH(QKeySequence, keys);
    QFETCH(QString, dialog);
    ShowActive();
    form_->StaticText3->SetCaption("before");
    ModalCloser closer;

    Press(form_.get(), keys);

    const auto* expected = form_->findChild<platform::TOpenDialog*>(dialog);
    QTRY_COMPARE(closer.Titles(), QStringList{expected->Title()});
    // A cancelled dialog resets its own status text only.
    QCOMPARE(form_->StaticText3->Caption(), "before");
}

void MainWindowTest::longPath_growsItsTextOverThePicture_andScrolls()
{
    ShowActive();
    QScrollArea* box = form_->ScrollBox();
    QVERIFY(box);
    QVERIFY(!box->horizontalScrollBar()->isVisible());
    const QRect picture = form_->Image1->geometry();
    const QPoint buttonToText = form_->StaticText1->pos() - form_->SpeedButton1->pos();

    const std::string path = "/home/user/R&D/" + std::string(300, 'x') + ".ac3";
    form_->StaticText1->SetCaption(path);

    const QString shown = QString::fromStdString(path);
    QCOMPARE(form_->StaticText1->text(), shown);
    QCOMPARE(form_->StaticText1->width(), form_->StaticText1->fontMetrics().horizontalAdvance(shown) + 4);
    QCOMPARE(form_->StaticText1->pos(), QPoint(104, 12));
    QCOMPARE(form_->Image1->geometry(), picture);
    QTRY_VERIFY(box->horizontalScrollBar()->isVisible());
    QCOMPARE(box->horizontalScrollBar()->maximum(),
             form_->StaticText1->geometry().right() + 1 - box->viewport()->width());

    // Scrolled to the end, the path's end is in view and the controls moved together.
    box->horizontalScrollBar()->setValue(box->horizontalScrollBar()->maximum());
    const QPoint textEnd = form_->StaticText1->mapTo(box->viewport(), QPoint(form_->StaticText1->width(), 0));
    QCOMPARE(textEnd.x(), box->viewport()->width());
    QCOMPARE(form_->StaticText1->pos() - form_->SpeedButton1->pos(), buttonToText);

    form_->StaticText1->SetCaption(core::NoFileSelected);
    QTRY_VERIFY(!box->horizontalScrollBar()->isVisible());
}

void MainWindowTest::smallerWindow_showsBothScrollBars()
{
    ShowActive();
    QScrollArea* box = form_->ScrollBox();
    form_->resize(150, 80);
    QTRY_VERIFY(box->horizontalScrollBar()->isVisible());
    QTRY_VERIFY(box->verticalScrollBar()->isVisible());
    const QRect picture = form_->Image1->geometry();
    QCOMPARE(box->horizontalScrollBar()->maximum(), picture.right() + 1 - box->viewport()->width());
    QCOMPARE(box->verticalScrollBar()->maximum(), picture.bottom() + 1 - box->viewport()->height());
}

void MainWindowTest::caption_keepsThePathsBytes()
{
    // Not UTF-8: a Latin-1 name as an older file system may hold it.
    const std::string path = "/tmp/caf\xe9 \"x\"\n&y.ac3";
    form_->StaticText2->SetCaption(path);
    QCOMPARE(form_->StaticText2->Caption(), path);
}

void MainWindowTest::applicationIcon_isTheIconResource()
{
    const QIcon icon = QApplication::windowIcon();
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
    QCOMPARE(icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
             QImage(":/tolvek.ico").convertToFormat(QImage::Format_ARGB32));
}

void MainWindowTest::exceptionReportText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "x" << "x.";
    QTest::newRow("digit") << "error 5" << "error 5.";
    QTest::newRow("full stop") << "x." << "x.";
    QTest::newRow("question mark") << "x?" << "x?.";
    QTest::newRow("exclamation mark") << "x!" << "x!";
    QTest::newRow("comma") << "x," << "x,";
    QTest::newRow("parenthesis") << "(x)" << "(x)";
    QTest::newRow("empty") << "" << "";
}

void MainWindowTest::exceptionReportText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(platform::ExceptionReportText(message.toStdString())), shown);
}

void MainWindowTest::exceptionInHandler_isReportedAndTheLoopGoesOn_data()
{
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<QStringList>("reports");
    QTest::newRow("class-library exception") << "Exception" << QStringList{"Disk full.", "Disk full."};
    QTest::newRow("silent abort") << "EAbort" << QStringList{};
    QTest::newRow("any other exception") << "runtime_error" << QStringList{"", ""};
}

void MainWindowTest::exceptionInHandler_isReportedAndTheLoopGoesOn()
{
    QFETCH(QString, thrown);
    QFETCH(QStringList, reports);
    // A timer's handler: the loop delivers it like any other event.
    QTimer timer;
    int calls = 0;
    connect(&timer, &QTimer::timeout, this, [&] {
        if (++calls == 2)
            timer.stop();
        if (thrown == "Exception")
            throw platform::Exception("Disk full");
        if (thrown == "EAbort")
            throw platform::EAbort("never shown");
        throw std::runtime_error("never shown");
    });
    ModalCloser closer;

    // The second call shows the loop went on after the first exception.
    timer.start(0);
    QTRY_COMPARE(calls, 2);

    QTRY_COMPARE(closer.Texts(), reports);
    for (const ModalReport& report : closer.Reports()) {
        QCOMPARE(report.title, "tolvek GUI");
        QCOMPARE(report.icon, QMessageBox::Critical);
        QCOMPARE(report.buttons, QMessageBox::Ok);
    }
}

int main(int argc, char* argv[])
{
    platform::TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("tolvek GUI"));
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
