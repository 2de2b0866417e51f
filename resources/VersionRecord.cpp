/*
 * Splits the version text linked into the program into a flat list of entries, each holding the
 * name of the block it stood under. VersionRecord feeds the linked bytes to the parser, which
 * takes other text as well.
 */
#include "VersionRecord.h"

#include <cstddef>

// Defined in the source that CMake generates from version.txt.
extern "C" {
extern const unsigned char tolvek_version_record[];
extern const std::size_t tolvek_version_record_size;
}

namespace resources {

bool operator==(const VersionEntry& a, const VersionEntry& b)
{
    return a.block == b.block && a.key == b.key && a.value == b.value;
}

std::string_view VersionRecordText()
{
    // The view copies nothing; its length comes from the size symbol.
    return {reinterpret_cast<const char*>(tolvek_version_record), tolvek_version_record_size};
}

std::vector<VersionEntry> ParseVersionRecord(std::string_view text)
{
    std::vector<VersionEntry> entries;
    std::string block;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed takes all the rest, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            block = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        // The first "=" splits, so "a=b=c" gives key "a" and value "b=c".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        entries.push_back({block, std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))});
    }
    return entries;
}

std::vector<VersionEntry> VersionRecord()
{
    return ParseVersionRecord(VersionRecordText());
}

}  // namespace resources
