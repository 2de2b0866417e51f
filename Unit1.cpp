#include "Unit1.h"

#include "About.h"
#include "Application.h"
#include "Selection.h"
#include "Shell.h"
#include "ShellWindows.h"
#include "ShowMessage.h"
#include "ToolLaunch.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* Owner) : platform::TForm(Owner)
{
    setupUi(this);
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
