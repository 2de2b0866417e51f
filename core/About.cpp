/*
 * Joins the fixed text and the address from the header into one message.
 */
#include "About.h"

namespace core {

std::string AboutMessage()
{
    // The leading std::string makes + legal, as two character pointers cannot be added.
    return std::string("A simple GUI for a usefull little app - tolvek\n"
                       "Simply run this tool from the same directory where tolvek.exe is located.\n"
                       "Or dump tolvek.exe in your windows directory and run this app from anywhere!\n"
                       "\n"
                       "Accepts long file names!\n"
                       "\n"
                       "For updates and other crap visit ")
           + UpdatesAddress;
}

}  // namespace core
