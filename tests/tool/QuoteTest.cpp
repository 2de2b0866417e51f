// Names in messages: control characters never reach the terminal, and what is printed reads
// back as the very bytes of the name.
#include <gtest/gtest.h>

#include "Support.h"
#include "quote.h"

namespace tolvek::test {
namespace {

// The text is initialised from a C string, so a case with a NUL in its name would need an explicit
// length.
struct QuoteCase {
  const char* name;
  std::string text;
  std::string quoted;
};

// GoogleTest finds this through the argument's namespace and shows the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class Quote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, EscapesControlsAndReadsBackInAShell) {
  const std::string q = quoteName(GetParam().text);
  EXPECT_EQ(q, GetParam().quoted);
  // The explicit length 6 keeps the final NUL in the set, which a plain C string would drop. 0x9b
  // is also the second byte of U+009B in UTF-8, so that control fails here in either form.
  EXPECT_EQ(q.find_first_of(std::string("\x1b\a\n\r\x9b\0", 6)), std::string::npos) << q;
  // Bash is named because $'...' is not understood by every sh. printf %s adds no newline, so the
  // output compares byte for byte; a name left open to word splitting would lose its blanks, "my
  // song" coming back as "mysong".
  const RunResult back = run({"/bin/bash", "-c", "printf %s " + q});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, GetParam().text);
}

// Expected spellings are adjacent quoted pieces that the shell joins into one word: a, newline, b
// becomes 'a', $'\n' and 'b'. Bytes without a short escape take three octal digits, so C1Control's
// 0xC2 0x9B reads \302\233. Some C++ literals are split because a hex escape would otherwise
// swallow a following hex digit, such as the 2 of "2J". The tag cases mark a boundary: U+E007F is
// escaped, while U+E0100 stays bare.
INSTANTIATE_TEST_SUITE_P(
    Names, Quote,
    ::testing::Values(QuoteCase{"Plain", "/tmp/a/song-1_2.ac3", "/tmp/a/song-1_2.ac3"},
                      QuoteCase{"Blank", "my song.ac3", "'my song.ac3'"}, QuoteCase{"Empty", "", "''"},
                      QuoteCase{"LeadingTilde", "~x", "'~x'"}, QuoteCase{"SingleQuote", "it's", "'it'\\''s'"},
                      QuoteCase{"Newline", "a\nb", "'a'$'\\n''b'"},
                      QuoteCase{"TitleEscape", "\x1b]0;pwned\a.ac3", "$'\\033'']0;pwned'$'\\a''.ac3'"},
                      QuoteCase{"ClearScreen", "\x1b[2Jx", "$'\\033''[2Jx'"},
                      QuoteCase{"Utf8Kept",
                                "Gr\xc3\xb6\xc3\x9f"
                                "e.ac3",
                                "Gr\xc3\xb6\xc3\x9f"
                                "e.ac3"},
                      QuoteCase{"C1Control",
                                "a\xc2\x9b"
                                "2J",
                                "'a'$'\\302\\233''2J'"},
                      QuoteCase{"NotUtf8", "a\xff", "'a'$'\\377'"},
                      QuoteCase{"DirectionOverride",
                                "x\xe2\x80\xae"
                                "3ca.exe",
                                "'x'$'\\342\\200\\256''3ca.exe'"},
                      QuoteCase{"ArabicLetterMark",
                                "a\xd8\x9c"
                                "b",
                                "'a'$'\\330\\234''b'"},
                      // "rm" spelt in tag characters, which show as nothing.
                      QuoteCase{"TagCharacters",
                                "a\xf3\xa0\x81\xb2\xf3\xa0\x81\xad"
                                ".ac3",
                                "'a'$'\\363\\240\\201\\262\\363\\240\\201\\255''.ac3'"},
                      QuoteCase{"LastTagCharacter", "\xf3\xa0\x81\xbf", "$'\\363\\240\\201\\277'"},
                      QuoteCase{"WordJoiner",
                                "a\xe2\x81\xa0"
                                "b",
                                "'a'$'\\342\\201\\240''b'"},
                      QuoteCase{"PlaneFourteenBeyondTheTagsKept",
                                "a\xf3\xa0\x84\x80"
                                "b",
                                "a\xf3\xa0\x84\x80"
                                "b"},
                      QuoteCase{"Delete", "a\x7f", "'a'$'\\177'"}),
    [](const auto& param) { return std::string(param.param.name); });

// Unlike quoteName, which returns the Plain case without quotes, quoteAlways wraps even harmless
// text; a control still gets its own $'...' piece between the quoted ones.
TEST(Quote, AlwaysQuotesEvenPlainText) {
  EXPECT_EQ(quoteAlways("--fast"), "'--fast'");
  EXPECT_EQ(quoteAlways("--\x1b[2J"), "'--'$'\\033''[2J'");
}

}  // namespace
}  // namespace tolvek::test
