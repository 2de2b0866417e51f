/*
 * Counts a run's problems and collects their lines for print() to write in one go. Both problem()
 * forms pass the lines they list to note(), which stores them in memory or, in a long unlimited
 * run, in a temporary file. Problems that conceal time also enter a ranking of the longest gaps.
 * With a null out_ the counting goes on, but no line is kept.
 */
#include "report.h"

#include <algorithm>
#include <cstddef>

#include "frame.h"

namespace tolvek {

void Report::problem(const std::string& line, std::uint64_t concealedTicks) {
  if (!anyProblem_) {
    anyProblem_ = true;
    // Taken before note() adds the line, so it is the index of the first problem's own line.
    firstProblem_ = held_.size();
  }
  ++problems_;
  if (everyProblem_ || problems_ <= kMaxLines || concealedTicks >= kAlwaysListedTicks)
    note(line);
  else
    ++unlisted_;
  if (concealedTicks == 0) return;
  ++gaps_;
  concealedTicks_ += concealedTicks;
  if (!out_) return;
  const Gap gap{concealedTicks, gaps_, line};
  // Longest first; of equal ones the earlier.
  const auto place = std::upper_bound(longest_.begin(), longest_.end(), gap,
                                      [](const Gap& a, const Gap& b) { return a.ticks > b.ticks; });
  // A gap no longer than the ten already ranked lands at position 10 and is skipped.
  if (place - longest_.begin() < static_cast<std::ptrdiff_t>(kLongestListed)) {
    longest_.insert(place, gap);
    if (longest_.size() > kLongestListed) longest_.pop_back();
  }
}

void Report::problem(const std::function<std::string()>& makeLine) {
  // Tested before the count goes up, hence < here and <= in the other overload: with 99 counted,
  // both still list the 100th.
  const bool listed = everyProblem_ || problems_ < kMaxLines;
  if (listed && out_) {
    problem(makeLine());
    return;
  }
  if (!anyProblem_) {
    anyProblem_ = true;
    firstProblem_ = held_.size();
  }
  ++problems_;
  if (!listed) ++unlisted_;
}

Report::~Report() {
  if (spill_) std::fclose(spill_);
}

void Report::note(const std::string& line) {
  if (!out_) return;
  // Without a limit, the lines could outgrow the memory: the rest wait in a file of their own,
  // unnamed, that goes with the run.
  if (!spill_ && everyProblem_ && held_.size() >= kHeldInMemory) spill_ = std::tmpfile();
  // Once the file is open every later line goes there, which keeps the order; if tmpfile() fails,
  // lines stay in memory.
  if (spill_) {
    std::fputs(line.c_str(), spill_);
    std::fputc('\n', spill_);
    return;
  }
  held_.push_back(line);
}

void Report::print(const std::string& verdict) {
  if (!out_) return;
  if (beforeLine_) beforeLine_();
  std::fprintf(out_, "%s\n", verdict.c_str());
  const std::size_t problems = anyProblem_ ? firstProblem_ : held_.size();
  for (std::size_t i = 0; i < problems; ++i) std::fprintf(out_, "%s\n", held_[i].c_str());
  // Where the damage is: with more than one gap, the longest lead, with the time of them all.
  if (gaps_ > 1) {
    std::fprintf(out_, "longest gaps (%llu in all, %s concealed):\n", static_cast<unsigned long long>(gaps_),
                 formatTime(concealedTicks_).c_str());
    for (const Gap& gap : longest_)
      std::fprintf(out_, "  %s: %s\n", formatTime(gap.ticks).c_str(), gap.line.c_str());
    std::fprintf(out_, "every problem, in order:\n");
  }
  // Memory holds the earlier lines, so it is printed before the file.
  for (std::size_t i = problems; i < held_.size(); ++i) std::fprintf(out_, "%s\n", held_[i].c_str());
  held_.clear();
  if (spill_) {
    std::rewind(spill_);
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, spill_)) > 0;)
      std::fwrite(buffer, 1, got, out_);
    std::fclose(spill_);
    spill_ = nullptr;
  }
}

std::string formatTime(std::uint64_t ticks) {
  // Rounds down to whole milliseconds: 3723004 ms gives 01:02:03.004.
  const std::uint64_t ms = ticks / (kTicksPerSecond / 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

}  // namespace tolvek
