#pragma once
// The version record: the program's version numbers, flags and string table, kept in
// version.txt and carried byte for byte in the executable's ".tolvek.version" section,
// where it can be read from the file without running it:
//   objcopy -O binary --only-section=.tolvek.version tolvek-gui /dev/stdout
//
// Format: a line "[name]" opens a block; each "key=value" line that follows is one
// entry, its value running to the end of the line, blanks included. Blank lines and
// lines without "=" are skipped. Blocks and entries keep their order.

#include <string>
#include <string_view>
#include <vector>

namespace resources {

struct VersionEntry {
    std::string block;
    std::string key;
    std::string value;
};

bool operator==(const VersionEntry& a, const VersionEntry& b);

// The record as the executable carries it.
std::string_view VersionRecordText();

std::vector<VersionEntry> ParseVersionRecord(std::string_view text);

// The carried record's entries, in order.
std::vector<VersionEntry> VersionRecord();

}  // namespace resources
