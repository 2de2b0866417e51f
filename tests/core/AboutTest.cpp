/*
 * Pins the whole text that core::AboutMessage returns, byte for byte, so an edit to the wording
 * has to be made here as well.
 */
#include <gtest/gtest.h>

#include "About.h"

namespace {

TEST(AboutMessage, IsTheSevenLinesJoinedByLineFeeds)
{
    // The adjacent literals merge into one string, with no line feed after the last line.
    EXPECT_EQ(core::AboutMessage(), "A simple GUI for a usefull little app - tolvek\n"
                                    "Simply run this tool from the same directory where tolvek.exe is located.\n"
                                    "Or dump tolvek.exe in your windows directory and run this app from anywhere!\n"
                                    "\n"
                                    "Accepts long file names!\n"
                                    "\n"
                                    "For updates and other crap visit http://tolvek.sourceforge.net");
}

}  // namespace
