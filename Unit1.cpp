/*
 * Connects the main window's buttons, menu, command line and drag and drop to the core's commands.
 * A click hands the matching dialog to core::Open or core::Save. A named or dropped file goes
 * through the same dialog's Take first and then reaches the same command as a ConfirmedChoice, so
 * both routes update the same labels. During a drag, DropChoiceOf decides from the pointer's
 * position whether the file would become input or output, and the drop itself asks it again.
 */
#include "Unit1.h"

#include <QDropEvent>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>

#include "About.h"
#include "Application.h"
#include "ConfirmedChoice.h"
#include "FileNames.h"
#include "Selection.h"
#include "Shell.h"
#include "ShellWindows.h"
#include "ShowMessage.h"
#include "ToolLaunch.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* Owner) : platform::TForm(Owner)
{
    setupUi(this);
    setAcceptDrops(true);
}

core::WindowHandle TForm1::Handle()
{
    return static_cast<core::WindowHandle>(winId());
}

void TForm1::SpeedButton1Click(QObject*)
{
    core::Open(*OpenDialog1, *StaticText1, *StaticText3);
}

void TForm1::SpeedButton2Click(QObject*)
{
    core::Save(*SaveDialog1, *StaticText2, *StaticText3);
}

// Both helpers live on the stack for this one call; windows is declared first because shell holds
// a pointer to it and must be destroyed before it.
void TForm1::SpeedButton3Click(QObject*)
{
    platform::DesktopShellWindows windows;
    platform::LinuxShell shell(platform::ExecutableFolder(), &windows);
    core::Process(shell, *this);
}

void TForm1::Exit1Click(QObject*)
{
    platform::Application->Terminate();
}

void TForm1::About1Click(QObject*)
{
    platform::ShowMessage(QString::fromStdString(core::AboutMessage()));
}

void TForm1::OpenNamedFiles(const std::vector<std::string>& files)
{
    if (files.empty())
        return;
    if (files.size() > 1) {
        Refuse(tr("Only one file can be opened; %1 were named.").arg(files.size()));
        return;
    }
    const std::string& file = files.front();
    // A name that does not exist passes this test and goes on to ChooseInput; what is refused here
    // exists but is, for example, a folder.
    if (platform::Exists(file) && !platform::IsRegularFile(file)) {
        Refuse(tr("%1\nThis is not a regular file.").arg(QFile::decodeName(QByteArray::fromStdString(file))));
        return;
    }
    ChooseInput(file);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // Position plays no part yet: a drag carrying a usable file is let in, and dragMoveEvent then
    // judges each place it passes over.
    if (platform::DroppedFile(*event->mimeData()))
        event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (DropChoiceOf(*event) != platform::DropChoice::Nothing)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const platform::DropChoice choice = DropChoiceOf(*event);
    if (choice == platform::DropChoice::Nothing) {
        event->ignore();
        return;
    }
    // The file name is copied into the lambda now, since the event and its data need not outlive
    // this handler. With the form as the timer's context, the call is dropped if the form is
    // destroyed first.
    event->acceptProposedAction();
    // Once the drop is over: its source waits until then, and Save may ask first.
    QTimer::singleShot(0, this, [this, choice, file = *platform::DroppedFile(*event->mimeData())] {
        if (choice == platform::DropChoice::Input)
            ChooseInput(file);
        else
            ChooseOutput(file);
    });
}

platform::DropChoice TForm1::DropChoiceOf(const QDropEvent& event) const
{
    // The output row: the button, its text, and the gap between them; the
    // text is drawn above the picture where it reaches that far.
    const QRect row = SpeedButton2->geometry().united(StaticText2->geometry());
    // The event's position is relative to the form, but the row's geometry is relative to the
    // widgets' parent. If that parent starts 20 pixels below the form's top, y 120 becomes 100.
    const bool ontoOutputRow = row.contains(StaticText2->parentWidget()->mapFrom(this, event.position().toPoint()));
    return platform::ChooseDrop(platform::DroppedFile(*event.mimeData()), ontoOutputRow);
}

void TForm1::ChooseInput(const std::string& file)
{
    // Nothing changes unless Take returns true; the name is then read back from the dialog rather
    // than taken from the argument.
    if (OpenDialog1->Take(file, this)) {
        core::ConfirmedChoice choice(OpenDialog1->FileName());
        core::Open(choice, *StaticText1, *StaticText3);
    }
}

void TForm1::ChooseOutput(const std::string& file)
{
    if (SaveDialog1->Take(file, this)) {
        core::ConfirmedChoice choice(SaveDialog1->FileName());
        core::Save(choice, *StaticText2, *StaticText3);
    }
}

void TForm1::Refuse(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, this);
    // Under Qt's default automatic format, a file name that looks like markup would be rendered as
    // rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
