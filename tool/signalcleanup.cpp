#include "signalcleanup.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace tolvek {
namespace {

char g_path[PATH_MAX + 32];
volatile sig_atomic_t g_active = 0;

// Every signal whose default ends the process and that can be caught, but the faults: a fault
// is left to the sanitizers' handlers and the default, and the unnamed file leaves nothing then.
const int kEnding[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM,  SIGTERM,
                       SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,  SIGSTKFLT};

void onSignal(int sig) {
  if (g_active) unlink(g_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void installSignalCleanup() {
  signal(SIGXFSZ, SIG_IGN);
  for (int s : kEnding) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(s, &sa, nullptr);
  }
}

SignalBlock::SignalBlock() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEnding) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalBlock::~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

bool fitsSignalCleanup(const std::string& path) { return path.size() < sizeof g_path; }

void setSignalCleanup(const std::string& path) {
  g_active = 0;
  if (path.empty()) return;
  std::memcpy(g_path, path.c_str(), path.size() + 1);
  g_active = 1;
}

}  // namespace tolvek
