// Failures that end a run with exit status 1 and a one-line message.
#pragma once

#include <stdexcept>

namespace tolvek {

class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tolvek
