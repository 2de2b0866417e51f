// The program's entry point.

#include <QString>
#include <QTimer>

#include <string>
#include <vector>

#include "Application.h"
#include "CommandLine.h"
#include "Unit1.h"

namespace {

// The arguments of a desktop program's entry point; of them only the command
// line is used, given as the files it names.
using HINSTANCE = void*;
using CommandLineFiles = std::vector<std::string>;
constexpr int SW_SHOWDEFAULT = 10;

int WinMain(HINSTANCE, HINSTANCE, const CommandLineFiles& files, int)
{
    try {
        platform::Application->Initialize();
        platform::Application->SetTitle(QStringLiteral("tolvek GUI"));
        platform::Application->CreateForm(Form1);
        // Once the window is up, so that a refusal shows over it.
        if (!files.empty())
            QTimer::singleShot(0, Form1, [files] { Form1->OpenNamedFiles(files); });
        platform::Application->Run();
    } catch (const platform::Exception& exception) {
        platform::Application->ShowException(exception);
    } catch (...) {
        platform::Application->ShowException(platform::Exception());
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    platform::CommandLine commandLine(argc, argv);
    // Created before WinMain and destroyed after it, taking the main form with it.
    platform::TApplication application(commandLine.ToolkitArgc(), commandLine.ToolkitArgv());
    return WinMain(nullptr, nullptr, commandLine.Files(), SW_SHOWDEFAULT);
}
