#include "quote.h"

#include <cstdint>
#include <cstdio>

namespace tolvek {
namespace {

// Characters that a shell would take for something else, anywhere in a word.
bool shellSpecial(char c) {
  // A tilde or hash matters only at the start of a word, so quote() tests for those itself.
  switch (c) {
    case ' ':
    case '!':
    case '"':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '[':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

// Characters a terminal shows as nothing, or that change how what follows them shows: Unicode's
// format characters (direction marks and overrides, joiners, the invisible tags of the plane
// 14 block, which a name can spell text with that nobody sees) and the line and paragraph
// separators.
struct Range {
  std::uint32_t first;
  std::uint32_t last;
};
constexpr Range kInvisible[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
};

bool invisible(std::uint32_t cp) {
  for (const Range& r : kInvisible) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

// The length of a well-formed UTF-8 sequence at s[i] of a character a terminal prints as it is;
// 0 for anything else: a C1 control, an invisible character, a broken or overlong sequence.
std::size_t printableUtf8(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b = byte(i);
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  const bool invalid = cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
  return overlong || invalid || cp < 0xA0 || invisible(cp) ? 0 : len;
}

std::string escaped(std::uint8_t b) {
  switch (b) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      break;
  }
  char text[8];
  // Three digits in any case, so that a digit following in the name is not read as part of the
  // escape: byte 1 before a 2 gives \0012.
  std::snprintf(text, sizeof text, "\\%03o", b);
  return text;
}

std::string quote(const std::string& s, bool always) {
  bool needed = always || s.empty() || s[0] == '~' || s[0] == '#';
  for (std::size_t i = 0; i < s.size() && !needed; ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b < 0x20 || b == 0x7F || shellSpecial(s[i])) {
      needed = true;
    } else if (b >= 0x80) {
      const std::size_t len = printableUtf8(s, i);
      if (len == 0)
        needed = true;
      else
        i += len - 1;
    }
  }
  if (!needed) return s;
  // Printable runs go between single quotes, a quote as \', everything else in $'...'.
  std::string out;
  bool inQuotes = false;
  bool inEscapes = false;
  // Closes the other kind of quotes before opening the wanted one; does nothing if that is open
  // already.
  const auto open = [&](bool quotes) {
    if (quotes && !inQuotes) {
      if (inEscapes) out += '\'';
      out += '\'';
      inQuotes = true;
      inEscapes = false;
    } else if (!quotes && !inEscapes) {
      if (inQuotes) out += '\'';
      out += "$'";
      inEscapes = true;
      inQuotes = false;
    }
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    const std::size_t utf8 = b >= 0x80 ? printableUtf8(s, i) : 0;
    if (utf8 > 0) {
      open(true);
      out.append(s, i, utf8);
      i += utf8 - 1;
    } else if (b == '\'') {
      // No quote can stand inside '...', so it goes between two runs: it's becomes 'it'\''s'.
      if (inQuotes || inEscapes) out += '\'';
      out += "\\'";
      inQuotes = inEscapes = false;
    } else if (b < 0x20 || b >= 0x7F) {
      // Bytes of a broken sequence come here one by one, each as its own octal escape.
      open(false);
      out += escaped(b);
    } else {
      open(true);
      out += s[i];
    }
  }
  if (inQuotes || inEscapes) out += '\'';
  return out.empty() ? "''" : out;
}

}  // namespace

std::string quoteName(const std::string& name) { return quote(name, false); }

std::string quoteAlways(const std::string& text) { return quote(text, true); }

}  // namespace tolvek
