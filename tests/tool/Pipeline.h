// Runs the tool's library on bytes in memory, as main() does on files.
#pragma once

#include <string>

#include "Support.h"
#include "pipeline.h"
#include "repair.h"
#include "scanner.h"

namespace tolvek::test {

struct Outcome {
  Bytes output;
  std::string report;
  bool foundFrames = false;
};

// As repairBytes, from any input.
Outcome repairFrom(RandomAccessInput& input, Conceal mode = Conceal::Silence,
                   std::size_t scanBuffer = kDefaultScanBuffer, const StreamChoice& choice = {},
                   bool keepAudioSpan = false);

Outcome repairBytes(const Bytes& input, Conceal mode = Conceal::Silence,
                    std::size_t scanBuffer = kDefaultScanBuffer, const StreamChoice& choice = {},
                    bool keepAudioSpan = false);

}  // namespace tolvek::test
