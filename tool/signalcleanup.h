// The one named temporary file that a signal removes before the process dies of it. All the
// state the signal handler reads lives in signalcleanup.cpp and is written by
// setSignalCleanup() alone.
#pragma once

#include <signal.h>

#include <string>

namespace tolvek {

// Installs handlers so that every signal that ends the process and can be caught removes the
// named temporary file first; one ignored from the start stays ignored (nohup). A fault
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL) then goes on to whatever handled it before, a sanitizer's
// or the default. SIGXFSZ is ignored, so that a file grown past its limit is a failed write
// (EFBIG) with a message.
void installSignalCleanup();

// Keeps those signals, the faults among them, out while the temporary file is created, renamed or removed and
// noted, so that the handler never sees a name that is not yet, or no longer, the file's.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

// Whether path fits where the handler keeps it.
bool fitsSignalCleanup(const std::string& path);
// Makes path the file that a signal removes; empty: none. Call with a SignalBlock held, with a
// path that fits.
void setSignalCleanup(const std::string& path);

}  // namespace tolvek
