#include "signalcleanup.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace tolvek {
namespace {

char g_path[PATH_MAX + 32];
volatile sig_atomic_t g_active = 0;

// Every signal whose default ends the process and that can be caught.
const int kEnding[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM,  SIGTERM,
                       SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,  SIGSTKFLT};
// The faults, whose handlers before ours (the sanitizers') still get them.
const int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kMaxSignal = 65;
struct sigaction g_before[kMaxSignal];

bool isFault(int sig) {
  for (int s : kFaults)
    if (s == sig) return true;
  return false;
}

void onSignal(int sig, siginfo_t* info, void*) {
  if (g_active) unlink(g_path);
  if (!isFault(sig)) {
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  sigaction(sig, &g_before[sig], nullptr);
  // A real fault comes back when the faulting instruction runs again, to the handler restored;
  // one sent by kill() is sent again, and arrives once this handler returns.
  if (info->si_code <= 0) raise(sig);
}

void handle(int sig) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  g_before[sig] = old;
  struct sigaction sa {};
  sa.sa_sigaction = onSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void installSignalCleanup() {
  signal(SIGXFSZ, SIG_IGN);
  for (int s : kEnding) handle(s);
  for (int s : kFaults) handle(s);
}

SignalBlock::SignalBlock() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEnding) sigaddset(&set, s);
  // Faults too, as another process may send them: a real fault in these few calls would end
  // the process all the same.
  for (int s : kFaults) sigaddset(&set, s);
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
