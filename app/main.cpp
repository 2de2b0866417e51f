// The program's entry point.

#include <QString>

#include "Application.h"
#include "Unit1.h"

namespace {

// The arguments of a desktop program's entry point; none is used.
using HINSTANCE = void*;
using LPSTR = const char*;
constexpr int SW_SHOWDEFAULT = 10;

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    try {
        platform::Application->Initialize();
        platform::Application->SetTitle(QStringLiteral("tolvek GUI"));
        platform::Application->CreateForm(Form1);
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
    // Created before WinMain and destroyed after it, taking the main form with it.
    platform::TApplication application(argc, argv);
    return WinMain(nullptr, nullptr, "", SW_SHOWDEFAULT);
}
