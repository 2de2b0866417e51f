#pragma once
// Process: composes the tool's parameter line and asks the shell to start it.

#include <array>
#include <string>

#include "Platform.h"

namespace core {

inline constexpr const char* ToolFileName = "tolvek.exe";

// A blank, then each path in double quotes, separated by a blank.
std::string ComposeToolParameters(const std::string& input, const std::string& output);

// The fixed-size copy of the parameter line that a launch request carries.
using ParameterBufferType = std::array<char, 512>;

// Zero-fills the buffer and copies the line in with its terminating zero when
// it fits; returns whether it did. A longer line leaves the buffer all zero.
bool FillParameterBuffer(ParameterBufferType& buffer, const std::string& line);

// Composes ToolParameters from InputFile and OutputFile and asks the shell to
// "open" the tool with it. The shell's result is not examined.
void Process(Shell& shell, OwnerWindow& form);

}  // namespace core
