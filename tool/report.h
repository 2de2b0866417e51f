// The problem list and summary that a run prints: one line per problem, up to a limit, with
// the longest concealed gaps listed ahead of them. The lines are held until the run's verdict
// is known, which goes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frame.h"

namespace tolvek {

class Report {
 public:
  static constexpr std::uint64_t kMaxLines = 100;
  // A problem that conceals this much (half a second) is listed whatever the limit.
  static constexpr std::uint64_t kAlwaysListedTicks = kTicksPerSecond / 2;
  // How many of the longest gaps lead the problem list.
  static constexpr std::size_t kLongestListed = 10;

  // out may be null (--quiet): problems are still counted. everyProblem lifts the limit (--all).
  explicit Report(std::FILE* out, bool everyProblem = false) : out_(out), everyProblem_(everyProblem) {}
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // A problem; concealedTicks is the time of the frames concealed for it, if any.
  void problem(const std::string& line, std::uint64_t concealedTicks = 0);
  // A problem that conceals nothing, its line made only when it is to be printed: a damaged
  // capture can have one in every packet.
  void problem(const std::function<std::string()>& makeLine);
  // A plain line (headline, summary) that the limit does not apply to.
  void note(const std::string& line);
  // How many problem lines the limit held back.
  std::uint64_t unlisted() const { return unlisted_; }
  // Prints verdict, then the lines noted so far, the longest gaps ahead of the problems.
  void print(const std::string& verdict);
  // Runs before the lines are printed, e.g. to wipe a progress line off the terminal.
  void setBeforeLine(std::function<void()> hook) { beforeLine_ = std::move(hook); }

 private:
  struct Gap {
    std::uint64_t ticks;
    std::uint64_t order;
    std::string line;
  };

  // Lines held in memory before the rest go to a temporary file, with no limit on problems.
  static constexpr std::size_t kHeldInMemory = 10000;

  std::FILE* out_;
  bool everyProblem_;
  // The lines past kHeldInMemory, in order, once there are that many.
  std::FILE* spill_ = nullptr;
  std::function<void()> beforeLine_;
  std::uint64_t problems_ = 0;
  std::uint64_t unlisted_ = 0;
  std::uint64_t gaps_ = 0;
  std::uint64_t concealedTicks_ = 0;
  // At most kMaxLines problems, those over kAlwaysListedTicks, and a few more lines.
  std::vector<std::string> held_;
  // Where the problems start among them.
  std::size_t firstProblem_ = 0;
  bool anyProblem_ = false;
  // The longest gaps so far, longest first, at most kLongestListed.
  std::vector<Gap> longest_;
};

// hh:mm:ss.mmm of a position in ticks of kTicksPerSecond.
std::string formatTime(std::uint64_t ticks);

}  // namespace tolvek
