#pragma once
// The fixed text of the About message.

#include <string>

namespace core {

// Where updates of the front-end and the tool are offered.
inline constexpr const char* UpdatesAddress = "http://tolvek.sourceforge.net";

// Seven lines joined by single line feeds, with no line feed at the end.
std::string AboutMessage();

}  // namespace core
