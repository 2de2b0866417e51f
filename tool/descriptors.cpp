#include "descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tolvek {

void occupyStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    const int null = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    // The lowest free descriptor: this one, unless /dev/null cannot be opened.
    if (null >= 0 && null != fd) close(null);
  }
}

bool isOpenOn(int fd, const struct stat& st) {
  struct stat open {};
  return fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && open.st_dev == st.st_dev && open.st_ino == st.st_ino;
}

void refuseStandardErrorOntoInput(const struct stat& input) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDERR_FILENO) < 0) _exit(1);
  close(null);
  if (!isOpenOn(STDOUT_FILENO, input)) {
    std::fputs("tolvek.exe: standard error is INPUT; redirect it elsewhere (the input is never changed)\n",
               stdout);
  } else {
    // Nothing may go to standard output either, not even at exit.
    dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  std::exit(1);
}

}  // namespace tolvek
