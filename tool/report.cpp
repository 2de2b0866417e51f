#include "report.h"

#include "frame.h"

namespace tolvek {

void Report::problem(const std::string& line) {
  ++problems_;
  if (problems_ <= kMaxLines) note(line);
}

void Report::note(const std::string& line) {
  if (out_) held_.push_back(line);
}

void Report::print(const std::string& verdict) {
  if (!out_) return;
  if (beforeLine_) beforeLine_();
  std::fprintf(out_, "%s\n", verdict.c_str());
  for (const std::string& line : held_) std::fprintf(out_, "%s\n", line.c_str());
  held_.clear();
}

void Report::finish() {
  if (problems_ > kMaxLines)
    note("... and " + std::to_string(problems_ - kMaxLines) + " more problems not listed");
}

std::string formatTime(std::uint64_t ticks) {
  const std::uint64_t ms = ticks / (kTicksPerSecond / 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu",
                static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms / 60000 % 60),
                static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

}  // namespace tolvek
