// What the transport stream rewrite keeps of each repaired stream as it goes through the
// capture (transportrewrite.cpp): where the programme's tables put it, its frames, the PES
// being sent and its counter, and what it took from the capture's own PES.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "containers/programmefollow.h"
#include "recording/repairedframes.h"
#include "recording/repairfeed.h"
#include "repair.h"

namespace tolvek::tsrewrite {

struct Stream {
  Stream(unsigned startPid, std::optional<unsigned> tablesPid, const RepairFeed* repair)
      : firstPid(startPid), pmtPid(tablesPid), feed(repair), pid(startPid) {}

  unsigned firstPid;  // at the capture's start
  std::optional<unsigned> pmtPid;
  const RepairFeed* feed;
  unsigned pid;                                    // where it is now, as the programme's tables say
  ProgrammeFollower programme;                     // tells where they change
  const std::vector<StreamMove>* moves = nullptr;  // what its reader made of that, once asked
  std::size_t nextMove = 0;
  bool ended = false;                      // the tables stopped naming it
  std::uint64_t placesFrom = 0;            // the first packet its packets may take: after a move, past the table
  std::unique_ptr<RepairedFrames> frames;  // once its first PTS came
  bool ccKnown = false;
  unsigned cc = 0;
  std::uint8_t streamId = 0xBD;
  std::vector<std::uint8_t> pes;  // the PES being sent
  std::size_t sent = 0;
  bool underWay = false;                 // some of it went out
  std::optional<std::uint64_t> lastSeq;  // its last packet's number
  std::size_t lastPayload = 0;           // the last PES of the capture's payload bytes
  std::optional<std::int64_t> lastPts;   // of the capture's last PES
  std::size_t nextSplice = 0;

  bool pesLeft() const { return sent < pes.size(); }
};

}  // namespace tolvek::tsrewrite
