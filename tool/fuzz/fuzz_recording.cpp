// libFuzzer target: the recording written back on arbitrary bytes, with every AC-3 stream of
// the programme repaired into a scratch file first, as a run writing a .ts or .mkv does. The
// Matroska writer (matroska.h, linked in rather than loaded) runs on every capture for its
// crashes, leaks and undefined behaviour; for the transport stream rewrite (transportrewrite.h),
// our own packet code, it checks what the rewrite promises besides:
// - the output is whole packets, each with its sync byte, as many as it counts, and it counts
//   the packets read as they are read here;
// - every packet of a PID that is not a repaired stream (null packets aside, which a repaired
//   stream may take) comes out byte for byte and in its order;
// - the continuity counters of each repaired stream run on without a break;
// - each repaired stream's packets carry whole PES, whose payloads together are the repaired
//   frames, all of them and in order;
// - before a repaired stream's first PES with a PTS, which its frames are timed from, its
//   packets come out as they are.
// A stream that the programme's tables moved to another PID, or stopped naming, goes out on
// PIDs that were another stream's before the move and may be again after it: the packets of
// those PIDs are left out of the checks, the others' are checked as above.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "errors.h"
#include "probe.h"
#include "recording/matroska.h"
#include "recording/repairfeed.h"
#include "recording/scratch.h"
#include "recording/transportrewrite.h"
#include "repair.h"
#include "report.h"
#include "scanner.h"

namespace {

constexpr std::size_t kTs = 188;
constexpr unsigned kNullPid = 0x1FFF;

class MemoryOutput final : public tolvek::FrameOutput {
 public:
  void write(const std::uint8_t* data, std::size_t len) override { bytes.insert(bytes.end(), data, data + len); }
  std::vector<std::uint8_t> bytes;
};

unsigned pidOf(const std::uint8_t* ts) { return ((ts[1] & 0x1Fu) << 8) | ts[2]; }

// The packets of the input as the rewrite reads them, each as it is written (a 204-byte one
// without its parity): on past bytes that lost sync to two sync bytes a packet apart.
std::vector<std::vector<std::uint8_t>> inputPackets(const std::uint8_t* data, std::size_t size,
                                                    const tolvek::Container& c) {
  const std::size_t stride = c.packetSize;
  const std::size_t sync = stride == 192 ? 4 : 0;
  const std::size_t entry = stride == 192 ? 192 : kTs;
  const std::size_t end = c.dataEnd > c.dataStart ? std::min(static_cast<std::size_t>(c.dataEnd), size) : size;
  // Past the end, the rewrite's buffer holds zeros.
  const auto isSync = [&](std::size_t i) { return i < end && data[i] == tolvek::kTsSyncByte; };
  std::vector<std::vector<std::uint8_t>> packets;
  std::size_t at = static_cast<std::size_t>(c.dataStart);
  while (at + stride <= end) {
    if (!isSync(at + sync)) {
      std::size_t k = at + 1;
      while (k + stride < end && !(isSync(k + sync) && isSync(k + sync + stride))) ++k;
      at = k;
      if (at + stride > end || data[at + sync] != tolvek::kTsSyncByte) break;
    }
    packets.emplace_back(data + at, data + at + entry);
    at += stride;
  }
  return packets;
}

// Whether a packet starts a PES with a PTS in its header, as the rewrite times a stream by.
bool startsTimedPes(const std::uint8_t* ts) {
  if (!(ts[1] & 0x40) || !(ts[3] & 0x10)) return false;
  const std::size_t at = ts[3] & 0x20 ? 5u + ts[4] : 4u;
  if (at + 14 > kTs) return false;
  const std::uint8_t* pes = ts + at;
  return pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && (pes[7] & 0x80);
}

struct RepairedPid {
  std::vector<std::uint8_t> frames;                // the scratch file's bytes
  bool timed = false;                              // the capture has a PES of it with a PTS
  std::vector<std::vector<std::uint8_t>> untimed;  // its packets before that PES
  std::size_t passed = 0;                          // of them, those found in the output
  std::vector<std::uint8_t> payloads;
  std::vector<std::uint8_t> pes;  // the PES being gathered
  bool started = false;
  int cc = -1;
};

void endPes(RepairedPid& r) {
  if (r.pes.empty()) return;
  const std::uint8_t* h = r.pes.data();
  if (r.pes.size() < 14 || h[0] != 0 || h[1] != 0 || h[2] != 1 || h[7] != 0x80 || h[8] != 5) std::abort();
  const std::size_t length = (static_cast<std::size_t>(h[4]) << 8) | h[5];
  if (length + 6 != r.pes.size()) std::abort();
  r.payloads.insert(r.payloads.end(), r.pes.begin() + 14, r.pes.end());
  r.pes.clear();
}

void checkRewrite(const std::vector<std::vector<std::uint8_t>>& in, const std::vector<std::uint8_t>& out,
                  const tolvek::Container& c, std::map<unsigned, RepairedPid>& repaired,
                  const std::set<unsigned>& moving) {
  const std::size_t sync = c.packetSize == 192 ? 4 : 0;
  const std::size_t entry = c.packetSize == 192 ? 192 : kTs;
  if (out.size() % entry != 0) std::abort();
  std::vector<std::vector<std::uint8_t>> kept;
  for (const auto& p : in) {
    const unsigned pid = pidOf(p.data() + sync);
    if (moving.count(pid)) continue;
    const auto it = repaired.find(pid);
    if (it != repaired.end()) {
      RepairedPid& r = it->second;
      r.timed = r.timed || startsTimedPes(p.data() + sync);
      if (!r.timed) r.untimed.push_back(p);
    } else if (pid != kNullPid) {
      kept.push_back(p);
    }
  }
  std::size_t next = 0;
  for (std::size_t at = 0; at < out.size(); at += entry) {
    const std::uint8_t* p = out.data() + at;
    const std::uint8_t* ts = p + sync;
    if (ts[0] != tolvek::kTsSyncByte) std::abort();
    const unsigned pid = pidOf(ts);
    if (pid == kNullPid || moving.count(pid)) continue;
    const auto it = repaired.find(pid);
    if (it == repaired.end()) {
      if (next >= kept.size() || std::memcmp(kept[next].data(), p, entry) != 0) std::abort();
      ++next;
      continue;
    }
    RepairedPid& r = it->second;
    const unsigned cc = ts[3] & 0x0F;
    if (r.passed < r.untimed.size()) {
      if (std::memcmp(r.untimed[r.passed].data(), p, entry) != 0) std::abort();
      ++r.passed;
      r.cc = static_cast<int>(cc);
      continue;
    }
    const bool hasPayload = (ts[3] & 0x10) != 0;
    if (r.cc >= 0 && cc != ((hasPayload ? r.cc + 1 : r.cc) & 0x0F)) std::abort();
    r.cc = static_cast<int>(cc);
    if (!hasPayload) continue;
    std::size_t payloadAt = 4;
    if (ts[3] & 0x20) payloadAt = 5 + ts[4];
    if (payloadAt >= kTs) std::abort();
    if (ts[1] & 0x40) {
      endPes(r);
      r.started = true;
    }
    if (!r.started) std::abort();
    r.pes.insert(r.pes.end(), ts + payloadAt, ts + kTs);
  }
  if (next != kept.size()) std::abort();
  for (auto& [pid, r] : repaired) {
    endPes(r);
    if (r.passed != r.untimed.size() || (r.timed && r.payloads != r.frames)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvek::MemoryInput input(data, size);
  tolvek::Container probed;
  try {
    probed = tolvek::probeContainer(input);
  } catch (const tolvek::IoError&) {
    return 0;
  }
  if (probed.packing != tolvek::Packing::Transport || probed.streams.empty()) return 0;

  // The programme's streams, repaired one after the other: the rewrite then reads scratch
  // files that are already sealed, so that a unit runs the same every time.
  struct Run {
    tolvek::AudioStream stream;
    std::unique_ptr<tolvek::Report> report;
    std::unique_ptr<tolvek::ScratchFile> audio;
    std::unique_ptr<tolvek::StreamSource> source;
    std::unique_ptr<tolvek::Repairer> repairer;
    std::unique_ptr<tolvek::RepairFeed> feed;
  };
  tolvek::RepairSettings settings;
  settings.conceal = static_cast<tolvek::Conceal>(size % 3);
  settings.keepAudioSpan = size % 2 != 0;
  const unsigned programme = probed.streams[probed.chosen].program;
  std::vector<Run> runs;
  std::vector<tolvek::RewrittenStream> rewritten;
  for (std::size_t i = 0; i < probed.streams.size(); ++i) {
    if (probed.streams[i].program != programme) continue;
    Run run{probed.streams[i],
            std::make_unique<tolvek::Report>(nullptr),
            std::make_unique<tolvek::ScratchFile>("/tmp"),
            {},
            {},
            {}};
    tolvek::Container container = probed;
    container.chosen = i;
    run.source = tolvek::openStream(input, container);
    run.repairer =
        std::make_unique<tolvek::Repairer>(settings, run.audio.get(), *run.report, run.source->timing());
    run.feed = std::make_unique<tolvek::RepairFeed>(*run.audio, *run.repairer);
    try {
      tolvek::scanStream(*run.source, *run.repairer, {}, tolvek::kMinScanBuffer);
      run.audio->seal();
    } catch (const tolvek::IoError&) {
      return 0;
    }
    rewritten.push_back(tolvek::RewrittenStream{run.stream.id, run.stream.pmtPid, run.feed.get()});
    runs.push_back(std::move(run));
  }

  std::vector<tolvek::RepairedTrack> tracks;
  for (const Run& run : runs) tracks.push_back(tolvek::RepairedTrack{run.stream, run.feed.get(), tracks.empty()});
  MemoryOutput matroska;
  try {
    tolvek::writeMatroska(input, probed, tracks, "/tmp", matroska);
    const std::uint8_t ebml[] = {0x1A, 0x45, 0xDF, 0xA3};
    if (matroska.bytes.size() < sizeof ebml || std::memcmp(matroska.bytes.data(), ebml, sizeof ebml) != 0)
      std::abort();
  } catch (const tolvek::IoError&) {
  }

  MemoryOutput output;
  tolvek::RewriteResult counted;
  try {
    counted = tolvek::rewriteTransport(input, probed, rewritten, output);
  } catch (const tolvek::IoError&) {
    return 0;
  }

  std::map<unsigned, RepairedPid> repaired;
  std::set<unsigned> moving;
  for (const Run& run : runs) {
    const std::vector<tolvek::StreamMove>& moves = run.repairer->moves();
    if (!moves.empty()) {
      moving.insert(run.stream.id);
      for (const tolvek::StreamMove& m : moves)
        if (m.toPid) moving.insert(*m.toPid);
      continue;
    }
    const std::uint64_t n = run.audio->size();
    if (n == 0) continue;
    RepairedPid& r = repaired[run.stream.id];
    r.frames.resize(static_cast<std::size_t>(n));
    if (run.audio->readAt(r.frames.data(), r.frames.size(), 0) != n) std::abort();
  }
  const auto packets = inputPackets(data, size, probed);
  // The figures the report gives.
  const std::size_t entry = probed.packetSize == 192 ? 192 : kTs;
  if (counted.packetsIn != packets.size() || counted.packetsOut * entry != output.bytes.size()) std::abort();
  checkRewrite(packets, output.bytes, probed, repaired, moving);
  return 0;
}
