// The standard descriptors, as the tool finds them at start: closed ones, and ones opened onto
// INPUT, where not a line may be written.
#pragma once

#include <sys/stat.h>

namespace tolvek {

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, as coreutils does, so that
// no file the tool opens lands there and is taken for standard output or error. Each is opened
// the wrong way round (standard input for writing, the others for reading): using one fails
// with EBADF, as it would have closed.
void occupyStandardDescriptors();

// Whether descriptor fd is open on the regular file st.
bool isOpenOn(int fd, const struct stat& st);

// Standard error opened onto INPUT (2>> in.ac3): nothing more goes to it. The refusal is said on
// standard output instead, unless that too is INPUT, and the process ends with status 1.
[[noreturn]] void refuseStandardErrorOntoInput(const struct stat& input);

}  // namespace tolvek
