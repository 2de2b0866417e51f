// libFuzzer target: every container reader (WAV, IEC 61937, byte-swapped, transport and program
// streams), frame scanner and repair on arbitrary bytes. Besides crashes, it checks that every
// frame written passes its CRCs. The bytes are read through the readers' own buffers, as a
// file is, so that a slow path shows as a slow unit.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "errors.h"
#include "pipeline.h"
#include "probe.h"
#include "repair.h"
#include "scanner.h"

namespace {

class MemoryOutput final : public tolvek::FrameOutput {
 public:
  void write(const std::uint8_t* data, std::size_t len) override { bytes.insert(bytes.end(), data, data + len); }
  std::vector<std::uint8_t> bytes;
};

void checkFrames(const std::vector<std::uint8_t>& out) {
  std::size_t pos = 0;
  while (pos < out.size()) {
    const auto h = tolvek::parseHeader(out.data() + pos, out.size() - pos);
    if (!h || h->size > out.size() - pos || !tolvek::frameCrcOk(out.data() + pos, *h)) std::abort();
    pos += h->size;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvek::MemoryInput input(data, size);
  MemoryOutput output;
  tolvek::Report report(nullptr);
  const auto mode = static_cast<tolvek::Conceal>(size % 3);
  // A second audio stream, where there is one, now and then.
  tolvek::StreamChoice choice;
  choice.index = size % 7 == 0 ? 2 : 1;
  try {
    tolvek::repairInput(input, &output, report, {{mode, size % 2 != 0}, choice, tolvek::kMinScanBuffer, {}});
  } catch (const tolvek::IoError&) {
    return 0;  // a transport or program stream without that audio stream
  }
  checkFrames(output.bytes);
  return 0;
}
