// Shows the message window as the About command does and looks at it the way
// the user sees it.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include "About.h"
#include "ModalDriver.h"
#include "ShowMessage.h"

using testing_support::WhenModal;

namespace {

// Opens the real message window and inspects it from inside its own event loop. ShowMessage
// returns only once the window has closed, so each test first hands WhenModal a lambda and then
// calls ShowMessage; the lambda runs during that call, checks the form and closes it. The text
// label is found by its object name, so renaming it in the window breaks these tests.
QLabel* Message(QDialog& form)
{
    return form.findChild<QLabel*>(QStringLiteral("Message"));
}

// Lines the label needs at its width, as it lays the text out.
int LinesShown(QLabel& label)
{
    // Whole division drops a part of a line: a height of 51 at a spacing of 17 gives 3.
    return label.heightForWidth(label.width()) / label.fontMetrics().lineSpacing();
}

}  // namespace

class ShowMessageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // A new guard for each test or data row. Resetting it in cleanup cancels a WhenModal timer
    // still waiting, which could otherwise act on the next test's window through references to
    // locals that are gone.
    void init() { guard_ = std::make_unique<QObject>(); }
    void cleanup() { guard_.reset(); }

    void about_showsTheTextInABoxTitledWithTheApplication();
    void closes_data();
    void closes();
    void longLine_wrapsAtHalfTheScreenWidth();
    void shortText_keepsItsLineBreaksAndNaturalWidth();

private:
    std::unique_ptr<QObject> guard_;
};

void ShowMessageTest::initTestCase()
{
    // Keeps the run away from the user's own settings and data folders.
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("tolvek GUI"));
}

void ShowMessageTest::about_showsTheTextInABoxTitledWithTheApplication()
{
    const QString about = QString::fromStdString(core::AboutMessage());
    // Proves that the lambda ran; without it, a call that opened no window would pass.
    bool shown = false;
    WhenModal<QDialog>(guard_.get(), [&](QDialog& form) {
        shown = true;
        QCOMPARE(form.windowTitle(), QStringLiteral("tolvek GUI"));
        QCOMPARE(form.windowModality(), Qt::ApplicationModal);
        QCOMPARE(Message(form)->text(), about);
        QCOMPARE(Message(form)->textFormat(), Qt::PlainText);

        // One button, OK, which is the default; no icon beside the text.
        const QList<QPushButton*> buttons = form.findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->text(), QStringLiteral("OK"));
        QVERIFY(buttons.first()->isDefault());
        for (const QLabel* label : form.findChildren<QLabel*>())
            QVERIFY(label->pixmap().isNull());

        // A fixed frame, centred on the screen.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        const QRect area = form.screen()->availableGeometry();
        // One pixel is allowed for rounding: in an area 1024 wide, a frame 301 wide may start at
        // 361 or 362, so its centre is 511 or 512 against 511.
        QVERIFY(qAbs(form.frameGeometry().center().x() - area.center().x()) <= 1);
        QVERIFY(qAbs(form.frameGeometry().center().y() - area.center().y()) <= 1);
        buttons.first()->click();
    });
    platform::ShowMessage(about);
    QVERIFY(shown);
}

void ShowMessageTest::closes_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void ShowMessageTest::closes()
{
    QFETCH(int, key);
    bool shown = false;
    WhenModal<QDialog>(guard_.get(), [&](QDialog& form) {
        shown = true;
        // The key goes to the form, not to the button. That it closed the window is checked by
        // WhenModal, which fails the test if the window is still visible.
        QTest::keyClick(&form, Qt::Key(key));
    });
    platform::ShowMessage(QStringLiteral("Closed by a key"));
    QVERIFY(shown);
}

void ShowMessageTest::longLine_wrapsAtHalfTheScreenWidth()
{
    QString words;
    for (int i = 0; i < 200; ++i)
        words += QStringLiteral("word ");
    WhenModal<QDialog>(guard_.get(), [&](QDialog& form) {
        const int half = form.screen()->geometry().width() / 2;
        QVERIFY(Message(form)->width() <= half);
        // Lines break between words, so the width may fall a little short of the limit: on a
        // screen 1920 wide it must be from 865 to 960.
        QVERIFY(Message(form)->width() > half * 9 / 10);
        QVERIFY(LinesShown(*Message(form)) > 1);
        form.accept();
    });
    platform::ShowMessage(words.trimmed());
}

void ShowMessageTest::shortText_keepsItsLineBreaksAndNaturalWidth()
{
    WhenModal<QDialog>(guard_.get(), [&](QDialog& form) {
        // The empty middle line counts too.
        QCOMPARE(LinesShown(*Message(form)), 3);
        QVERIFY(Message(form)->width() < form.screen()->geometry().width() / 4);
        form.accept();
    });
    platform::ShowMessage(QStringLiteral("one\n\nthree"));
}

QTEST_MAIN(ShowMessageTest)
#include "ShowMessageTest.moc"
