// The recording written back as the transport stream itself. Every packet that does not
// belong to a repaired stream goes out byte for byte and in its order: picture, other audio,
// subtitles, teletext, tables, PCR, null packets. The repaired streams are packetised afresh,
// a PES for each PES of the capture and in its packets' places, with their PTS on the frames'
// grid and continuity counters that run on. Where a stream needs more packets than it had
// (data lost, silence put before the audio), it takes the null packets nearest before the
// place, after its own last packet, and where there are none new packets are put in.
// When the programme's tables move a stream to another PID, the PES under way ends on the old
// one, before the table, and its frames go on on the new one after it, counters of its own;
// when they stop naming it, the frames after that are left out.
// Until a stream's first PES with a PTS, which its frames are timed from, its packets go out
// as they are; so do all of them in a capture without one.
//
// Packets keep their size but for 204-byte ones, written as 188 because their parity
// describes the old bytes; 192-byte ones keep their time codes, interpolated for the packets
// put in.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bytesource.h"
#include "container.h"
#include "recording/repairfeed.h"
#include "repair.h"

namespace tolvek {

struct RewrittenStream {
  unsigned pid = 0;  // at the capture's start
  // The programme's PMT, whose new versions move the stream to another PID or end it, as the
  // reader of the capture follows it: the frames go out on the PID it has at their place.
  std::optional<unsigned> pmtPid;
  // Its frames as they are repaired, where its first frame lies against the picture (without
  // video, it takes the stream's first PTS), and where the capture's timestamps jump without
  // time lost: from there on the frames take them. A stream in which the repair found no
  // frame keeps its packets as they are.
  const RepairFeed* feed = nullptr;
};

// A stream that the programme's tables stopped naming: its repaired frames after that have
// no PID to go out on.
struct EndedStream {
  unsigned pid = 0;  // at the capture's start
  std::uint64_t framesLeftOut = 0;
  std::uint64_t ticksLeftOut = 0;  // of kTicksPerSecond
};

struct RewriteResult {
  std::uint64_t packetsIn = 0;
  std::uint64_t packetsOut = 0;
  std::uint64_t nullsTaken = 0;    // null packets that now carry repaired audio
  std::uint64_t packetsPutIn = 0;  // packets put in where there were no null packets
  std::uint64_t slotsEmptied = 0;  // packets of a repaired stream it no longer needs, now null
  std::vector<EndedStream> ended;
};

// Reads the transport stream c describes from in and writes it to out. Throws IoError.
RewriteResult rewriteTransport(RandomAccessInput& in, const Container& c,
                               const std::vector<RewrittenStream>& streams, FrameOutput& out);

}  // namespace tolvek
