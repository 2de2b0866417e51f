#pragma once
// What the user has chosen so far, and the commands that change it.

#include <string>

#include "Platform.h"

namespace core {

// One set per process, created empty before the window exists.
extern std::string InputFile;
extern std::string OutputFile;
extern std::string ToolParameters;

inline constexpr const char* NoFileSelected = "No file selected";
inline constexpr const char* NothingToDo = "Nothing to do";
inline constexpr const char* InputOk = "In ok,";
inline constexpr const char* OutputOk = " Out ok";

// Open: runs the input dialog and records the choice in InputFile and the texts.
void Open(FileDialog& OpenDialog1, StatusText& StaticText1, StatusText& StaticText3);

// Save: runs the output dialog and records the choice in OutputFile and the texts.
void Save(FileDialog& SaveDialog1, StatusText& StaticText2, StatusText& StaticText3);

}  // namespace core
