// The problem list and summary that a run prints: one line per problem, up to a limit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace tolvek {

class Report {
 public:
  static constexpr std::uint64_t kMaxLines = 100;

  // out may be null (--quiet): problems are still counted.
  explicit Report(std::FILE* out) : out_(out) {}

  void problem(const std::string& line);
  // A plain line (headline, summary) that the limit does not apply to.
  void note(const std::string& line);
  // Prints how many problem lines the limit held back, if any.
  void finish();
  // Runs before each printed line, e.g. to wipe a progress line off the terminal.
  void setBeforeLine(std::function<void()> hook) { beforeLine_ = std::move(hook); }

 private:
  std::FILE* out_;
  std::function<void()> beforeLine_;
  std::uint64_t problems_ = 0;
};

// hh:mm:ss.mmm of a position in ticks of kTicksPerSecond.
std::string formatTime(std::uint64_t ticks);

}  // namespace tolvek
