// Names as messages show them. A file name is bytes that anyone who prepared the file chose:
// control characters reaching a terminal (or the tool's window) can retitle it, clear it or
// rewrite what was printed before. Quoted as the shell reads them back, the way coreutils
// quotes names in its messages: 'a b', 'x'$'\n''y', $'\033'.
#pragma once

#include <string>

namespace tolvek {

// Quoted only when the name needs it: plain names stay as they are.
std::string quoteName(const std::string& name);
// Always in quotes: for option values and the like, quoted in any case.
std::string quoteAlways(const std::string& text);

}  // namespace tolvek
