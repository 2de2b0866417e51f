/*
 * Builds the tool's parameter line from the two file names and hands it to the shell as one
 * filled-in launch request.
 */
#include "ToolLaunch.h"

#include <algorithm>

#include "Selection.h"

namespace core {

std::string ComposeToolParameters(const std::string& input, const std::string& output)
{
    std::string line;
    // The 6 covers four quotes and two blanks, so the appends need no second allocation.
    line.reserve(input.size() + output.size() + 6);
    line += ' ';
    line += '"';
    line += input;
    line += "\" \"";
    line += output;
    line += '"';
    return line;
}

bool FillParameterBuffer(ParameterBufferType& buffer, const std::string& line)
{
    buffer.fill('\0');
    // An equal size is refused too, which keeps a terminating zero: 511 characters fit, 512 do
    // not.
    if (line.size() >= buffer.size())
        return false;
    std::copy(line.begin(), line.end(), buffer.begin());
    return true;
}

void Process(Shell& shell, OwnerWindow& form)
{
    ToolParameters = ComposeToolParameters(InputFile, OutputFile);

    ParameterBufferType ParameterBuffer;
    // A line too long for the buffer is passed whole rather than cut short.
    const bool fits = FillParameterBuffer(ParameterBuffer, ToolParameters);

    LaunchRequest request;
    request.owner = form.Handle();
    request.operation = "open";
    request.file = ToolFileName;
    // Both sources outlive the call below; the local buffer ends with this function.
    request.parameters = fits ? ParameterBuffer.data() : ToolParameters.c_str();
    request.directory = nullptr;
    request.showCommand = SW_SHOWNA;
    request.arguments = {InputFile, OutputFile};
    shell.ShellExecuteA(request);
}

}  // namespace core
