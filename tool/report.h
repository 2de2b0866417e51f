// The problem list and summary that a run prints: one line per problem, up to a limit. The
// lines are held until the run's verdict is known, which goes first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tolvek {

class Report {
 public:
  static constexpr std::uint64_t kMaxLines = 100;

  // out may be null (--quiet): problems are still counted.
  explicit Report(std::FILE* out) : out_(out) {}

  void problem(const std::string& line);
  // A plain line (headline, summary) that the limit does not apply to.
  void note(const std::string& line);
  // Notes how many problem lines the limit held back, if any.
  void finish();
  // Prints verdict, then the lines noted so far.
  void print(const std::string& verdict);
  // Runs before the lines are printed, e.g. to wipe a progress line off the terminal.
  void setBeforeLine(std::function<void()> hook) { beforeLine_ = std::move(hook); }

 private:
  std::FILE* out_;
  std::function<void()> beforeLine_;
  std::uint64_t problems_ = 0;
  // At most kMaxLines problems and a few more lines.
  std::vector<std::string> held_;
};

// hh:mm:ss.mmm of a position in ticks of kTicksPerSecond.
std::string formatTime(std::uint64_t ticks);

}  // namespace tolvek
