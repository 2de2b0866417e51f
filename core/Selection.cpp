/*
 * Keeps the recorded file names in step with the captions that show them, for the input and the
 * output alike.
 */
#include "Selection.h"

namespace core {

std::string InputFile;
std::string OutputFile;
std::string ToolParameters;

void Open(FileDialog& OpenDialog1, StatusText& StaticText1, StatusText& StaticText3)
{
    if (OpenDialog1.Execute()) {
        StaticText1.SetCaption(OpenDialog1.FileName());
        InputFile = OpenDialog1.FileName();
        StaticText3.SetCaption(InputOk);
    } else {
        // Cancelling drops an earlier choice too, while StaticText3 keeps its caption.
        InputFile.clear();
        StaticText1.SetCaption(NoFileSelected);
    }
}

void Save(FileDialog& SaveDialog1, StatusText& StaticText2, StatusText& StaticText3)
{
    if (SaveDialog1.Execute()) {
        StaticText2.SetCaption(SaveDialog1.FileName());
        OutputFile = SaveDialog1.FileName();
        // Appended to what Open left there: "In ok," becomes "In ok, Out ok".
        StaticText3.SetCaption(StaticText3.Caption() + OutputOk);
    } else {
        OutputFile.clear();
        StaticText2.SetCaption(NoFileSelected);
    }
}

}  // namespace core
