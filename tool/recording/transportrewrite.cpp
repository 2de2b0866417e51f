#include "recording/transportrewrite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "containers/programmefollow.h"
#include "containers/tspacket.h"
#include "errors.h"
#include "formats.h"
#include "recording/packetbytes.h"
#include "recording/packetwindow.h"
#include "recording/repairedframes.h"
#include "recording/rewritestream.h"

namespace tolvek::tsrewrite {
namespace {

constexpr std::size_t kReadBytes = 4u << 20;
// A stream whose frames run this far ahead of the capture's timestamps, once under way, met a
// splice back in time: its frames take the capture's timestamps from there.
constexpr std::int64_t kSpliceTicks = 90000;
// What a PES of the repaired stream holds at most, well within its 16-bit length.
constexpr std::size_t kMaxPesPayload = 60000;

const std::vector<OutputSplice> kNoSplices;

// Whether the output reached (elapsed) is where a splice of the repaired stream lies: a jump
// of the capture's timestamps elsewhere is time lost, which the repaired stream filled.
bool nearSplice(std::uint64_t elapsed, std::uint64_t splice) {
  const std::uint64_t apart = elapsed > splice ? elapsed - splice : splice - elapsed;
  return apart < 5 * kTicksPerSecond;
}

class Rewriter {
 public:
  Rewriter(const Container& c, const std::vector<RewrittenStream>& streams, FrameOutput& out)
      : c_(c),
        sync_(c.packetSize == 192 ? 4 : 0),
        entry_(c.packetSize == 192 ? 192 : kTs),
        window_(out, entry_),
        of_(kNullPid + 1, kOther) {
    for (const RewrittenStream& s : streams) {
      if (s.pmtPid) of_[*s.pmtPid] = kPmt;
    }
    for (const RewrittenStream& s : streams) {
      of_[s.pid] = static_cast<int>(streams_.size());
      streams_.emplace_back(s.pid, s.pmtPid, s.feed);
    }
  }

  // The packet at p, which lies at fileOffset in the input.
  void packet(const std::uint8_t* p, std::uint64_t fileOffset) {
    ++result_.packetsIn;
    fileOffset_ = fileOffset;
    const std::uint8_t* ts = p + sync_;
    const unsigned pid = ((ts[1] & 0x1Fu) << 8) | ts[2];
    if (sync_) lastTimeCode_ = timeCodeOf(p);
    if (of_[pid] < 0) {
      if (of_[pid] != kOther && !tablesOrLeft(pid, p)) return;
      std::memcpy(window_.push(pid == kNullPid), p, entry_);
      return;
    }
    slot(streams_[static_cast<std::size_t>(of_[pid])], p);
  }

  RewriteResult finish() {
    for (Stream& s : streams_) {
      if (s.ended) {
        result_.ended.push_back(leftOut(s));
        continue;
      }
      std::vector<std::uint8_t> backlog;
      packetiseRest(s, backlog, std::nullopt);
      place(s, backlog, true);
    }
    window_.flushAll();
    result_.packetsOut = window_.end();
    return result_;
  }

 private:
  // A packet of a programme's PMT, or of a PID a stream left; false when it is not to be
  // copied.
  bool tablesOrLeft(unsigned pid, const std::uint8_t* p) {
    const std::uint8_t* ts = p + sync_;
    if (of_[pid] == kPmt) {
      followProgramme(ts);
      return true;
    }
    if (ts[1] & 0x40) {
      // A PES of its own: the PID is another stream's now.
      of_[pid] = kOther;
      return true;
    }
    emptyLeftPacket(p);
    return false;
  }

  // A packet of a programme's PMT, which may move the streams it names to other PIDs. Where a
  // new version of the table first comes, the stream's repair, done by then, tells where its
  // reader moved it: the moves go by the reader's packets, which lost sync where the rewrite's
  // did not, or the other way round.
  void followProgramme(const std::uint8_t* ts) {
    const auto k = parsePacket(ts);
    if (!k) return;
    const std::uint64_t at = fileOffset_ + sync_;  // as the reader counts a packet's place
    for (Stream& s : streams_) {
      if (s.pmtPid != k->pid) continue;
      if (s.programme.take(*k) && !s.moves) s.moves = &s.feed->moves();
      while (s.moves && s.nextMove < s.moves->size() && (*s.moves)[s.nextMove].fileOffset <= at) {
        if (!s.ended) moveTo(s, (*s.moves)[s.nextMove].toPid);
        ++s.nextMove;
      }
    }
  }

  // The PES under way ends on the PID it started on, before the table that moves the stream
  // (which is the packet to come); the frames after it go out after that table, on to.
  void moveTo(Stream& s, std::optional<unsigned> to) {
    std::vector<std::uint8_t> rest;
    appendRest(s, rest);
    place(s, rest, false);
    of_[s.pid] = kLeft;
    s.placesFrom = window_.end() + 1;
    // Two streams that moved to one PID cannot both go out on it: the one there keeps it; nor
    // can one take the PID of a programme's tables.
    if (!to || of_[*to] >= 0 || of_[*to] == kPmt) {
      s.ended = true;
      return;
    }
    of_[*to] = static_cast<int>(&s - streams_.data());
    s.pid = *to;
    s.ccKnown = false;
  }

  // A packet of the PID a stream left that goes on with the PES under way when it moved: that
  // PES has ended before the move, and the stream's reader reads none of it.
  void emptyLeftPacket(const std::uint8_t* p) {
    std::uint8_t* out = window_.push(true);
    if (sync_) std::memcpy(out, p, 4);
    nullPacket(out + sync_);
    ++result_.slotsEmptied;
  }

  // What of an ended stream's frames had no place, read to the end.
  EndedStream leftOut(Stream& s) {
    EndedStream e{s.firstPid, 0, 0};
    if (!s.frames) return e;
    const std::uint64_t from = s.frames->elapsedTicks();
    while (s.frames->nextPts()) {
      ++e.framesLeftOut;
      s.frames->pop();
    }
    e.ticksLeftOut = s.frames->elapsedTicks() - from;
    return e;
  }

  // A packet of a repaired stream: its place takes the stream's next packet, or a null one.
  void slot(Stream& s, const std::uint8_t* p) {
    const std::uint8_t* ts = p + sync_;
    const Header h = parse(ts);
    if (!s.ccKnown) {
      s.cc = h.cc;
      s.ccKnown = true;
    }
    if (h.unitStart && h.payloadAt + 14 <= kTs) unitStart(s, ts + h.payloadAt);
    if (!s.frames) {
      // Before its first PES with a PTS there is no time to put the frames at: the packets go
      // out as they are, and the counters run on from theirs.
      std::memcpy(window_.push(false), p, entry_);
      s.cc = (h.cc + 1) & 0x0F;
      s.lastSeq = window_.end() - 1;
      return;
    }
    std::uint8_t* out = window_.push(false);
    if (sync_) std::memcpy(out, p, 4);
    std::uint8_t* o = out + sync_;
    const std::uint64_t seq = window_.end() - 1;
    if (h.pcr) {
      // The programme's clock stays where it was: the adaptation field alone, filled up. Without
      // a payload, the packet repeats the counter of the stream's packet before it.
      const std::size_t field = std::min<std::size_t>(ts[4], kTs - 5);
      o[0] = kTsSyncByte;
      o[1] = static_cast<std::uint8_t>(s.pid >> 8);
      o[2] = static_cast<std::uint8_t>(s.pid);
      o[3] = static_cast<std::uint8_t>(0x20 | ((s.cc + 15) & 0x0F));
      o[4] = static_cast<std::uint8_t>(kTs - 5);
      std::memcpy(o + 5, ts + 5, field);
      std::memset(o + 5 + field, 0xFF, kTs - 5 - field);
      s.lastSeq = seq;
      return;
    }
    if (!s.pesLeft()) {
      nullPacket(o);
      ++result_.slotsEmptied;
      return;
    }
    next(s, o);
    s.lastSeq = seq;
  }

  // Writes the stream's next packet at o.
  void next(Stream& s, std::uint8_t* o) {
    const std::size_t n = std::min(kPayloadMax, s.pes.size() - s.sent);
    payloadPacket(o, s.pid, s.sent == 0, s.cc, s.pes.data() + s.sent, n);
    s.cc = (s.cc + 1) & 0x0F;
    s.sent += n;
  }

  // A PES of the capture starts: the repaired frames before its PTS go out before it, and a
  // PES of the repaired frames from its PTS on takes its place.
  void unitStart(Stream& s, const std::uint8_t* pes) {
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(pes[7] & 0x80)) return;
    const auto pts = static_cast<std::int64_t>(readPts(pes + 9));
    const std::size_t length = (static_cast<std::size_t>(pes[4]) << 8) | pes[5];
    const std::size_t headerEnd = 9 + pes[8];
    s.streamId = pes[3];
    if (length > headerEnd - 6) s.lastPayload = length - (headerEnd - 6);
    if (!s.frames) {
      std::int64_t start = pts;
      const auto against = s.feed->againstVideo();
      if (against && c_.firstVideoPts) start = static_cast<std::int64_t>(*c_.firstVideoPts) + ticksTo90k(*against);
      s.frames = std::make_unique<RepairedFrames>(s.feed->audio(), start);
    }
    std::vector<std::uint8_t> backlog;
    // A splice: the capture's timestamps jump here, and the frames after it take them.
    const bool jumped = s.lastPts && std::abs(wrapDiff(pts, *s.lastPts)) > kSpliceTicks;
    s.lastPts = pts;
    const std::vector<OutputSplice>& splices = jumped ? s.feed->splices() : kNoSplices;
    if (s.nextSplice < splices.size() && nearSplice(s.frames->elapsedTicks(), splices[s.nextSplice].outputTicks)) {
      packetiseRest(s, backlog, std::nullopt, splices[s.nextSplice++].outputTicks);
      s.frames->restartAt(pts);
    }
    packetiseRest(s, backlog, pts);
    place(s, backlog, false);
    auto next = s.frames->nextPts();
    if (next && s.underWay && wrapDiff(*next, pts) > kSpliceTicks) {
      s.frames->restartAt(pts);
      next = pts;
    }
    if (!next || 2 * wrapDiff(*next, pts) > s.frames->duration()) return;
    buildPes(s, s.lastPayload > 0 ? s.lastPayload : 1);
  }

  // The rest of the PES under way, as packets.
  void appendRest(Stream& s, std::vector<std::uint8_t>& out) {
    while (s.pesLeft()) {
      out.resize(out.size() + kTs);
      next(s, &out[out.size() - kTs]);
    }
  }

  // The repaired frames before until (all, without it), or with elapsed those before that
  // much output, as packets of PES of about the capture's size.
  void packetiseRest(Stream& s, std::vector<std::uint8_t>& out, std::optional<std::int64_t> until,
                     std::optional<std::uint64_t> elapsed = std::nullopt) {
    appendRest(s, out);
    if (!s.frames) return;
    while (const auto pts = s.frames->nextPts()) {
      if (until && 2 * wrapDiff(*pts, *until) >= -s.frames->duration()) break;
      if (elapsed && s.frames->elapsedTicks() >= *elapsed) break;
      buildPes(s, s.lastPayload > 0 ? s.lastPayload : 1, until, elapsed);
      appendRest(s, out);
    }
  }

  // A PES of the next frames, as many as fit in payload bytes (one at least), and with until
  // only those before it.
  void buildPes(Stream& s, std::size_t payload, std::optional<std::int64_t> until = std::nullopt,
                std::optional<std::uint64_t> elapsed = std::nullopt) {
    const auto pts = s.frames->nextPts();
    s.pes.assign(14, 0);
    s.sent = 0;
    if (!pts) {
      s.pes.clear();
      return;
    }
    const std::size_t cap = std::min(payload, kMaxPesPayload);
    while (const auto t = s.frames->nextPts()) {
      const std::vector<std::uint8_t>& unit = s.frames->unit();
      if (s.pes.size() > 14 && s.pes.size() - 14 + unit.size() > cap) break;
      if (s.pes.size() > 14 && until && 2 * wrapDiff(*t, *until) >= -s.frames->duration()) break;
      if (s.pes.size() > 14 && elapsed && s.frames->elapsedTicks() >= *elapsed) break;
      s.pes.insert(s.pes.end(), unit.begin(), unit.end());
      s.frames->pop();
    }
    std::uint8_t* h = s.pes.data();
    const std::size_t length = s.pes.size() - 6;
    h[2] = 1;
    h[3] = s.streamId;
    h[4] = static_cast<std::uint8_t>(length >> 8);
    h[5] = static_cast<std::uint8_t>(length);
    h[6] = 0x84;  // data aligned: the payload starts with a frame
    h[7] = 0x80;  // a PTS
    h[8] = 5;
    writePts(h + 9, *pts);
    s.underWay = true;
  }

  // Puts packets of s that must go before the place reached: into the null packets nearest
  // before it, after the stream's own last packet, then as new packets here. atEnd: after the
  // last packet of the capture.
  void place(Stream& s, const std::vector<std::uint8_t>& packets, bool atEnd) {
    const std::size_t n = packets.size() / kTs;
    if (n == 0) return;
    std::vector<std::uint64_t> nulls;
    for (std::uint64_t seq = window_.end(); seq-- > 0 && window_.held(seq) && nulls.size() < n;) {
      if ((s.lastSeq && seq <= *s.lastSeq) || seq < s.placesFrom) break;
      if (window_.takeable(seq)) nulls.push_back(seq);
    }
    std::reverse(nulls.begin(), nulls.end());
    for (std::size_t k = 0; k < nulls.size(); ++k) {
      window_.take(nulls[k]);
      std::memcpy(window_.at(nulls[k]) + sync_, &packets[k * kTs], kTs);
      s.lastSeq = nulls[k];
    }
    result_.nullsTaken += nulls.size();
    const std::size_t inserted = n - nulls.size();
    if (inserted == 0) return;
    result_.packetsPutIn += inserted;
    const TimeCodes codes = sync_ ? timeCodesFor(inserted, atEnd) : TimeCodes{0, 0};
    for (std::size_t k = nulls.size(); k < n; ++k) {
      std::uint8_t* out = window_.push(false);
      if (sync_) writeTimeCode(out, codes.at(k - nulls.size() + 1));
      std::memcpy(out + sync_, &packets[k * kTs], kTs);
      s.lastSeq = window_.end() - 1;
    }
  }

  // The time codes of packets put in here: the first after before, each step further.
  struct TimeCodes {
    std::uint32_t before;
    std::uint32_t step;
    std::uint32_t at(std::size_t k) const {
      return (before & ~kTimeCodeMask) | ((before + step * static_cast<std::uint32_t>(k)) & kTimeCodeMask);
    }
  };

  // Time codes between the packets before and after, or on at the pace of the last two.
  TimeCodes timeCodesFor(std::size_t inserted, bool atEnd) {
    const std::uint64_t last = window_.end() - 1;
    const std::uint32_t before =
        window_.end() > 0 && window_.held(last) ? timeCodeOf(window_.at(last)) : lastTimeCode_;
    const std::uint32_t after = lastTimeCode_;
    if (atEnd) {
      const std::uint32_t earlier =
          window_.end() > 1 && window_.held(last - 1) ? timeCodeOf(window_.at(last - 1)) : before;
      return TimeCodes{before, (before - earlier) & kTimeCodeMask};
    }
    return TimeCodes{before, static_cast<std::uint32_t>(((after - before) & kTimeCodeMask) / (inserted + 1))};
  }

  const Container& c_;
  std::size_t sync_;
  std::size_t entry_;
  Window window_;
  // Not a repaired stream's PID: another's, a PMT's, or one a stream left, whose packets end
  // the PES under way at the move.
  static constexpr int kOther = -1, kPmt = -2, kLeft = -3;
  std::vector<int> of_;  // PID -> repaired stream, or one of those
  std::vector<Stream> streams_;
  std::uint32_t lastTimeCode_ = 0;
  std::uint64_t fileOffset_ = 0;  // of the packet under way
  RewriteResult result_;
};

// Moves at to where the next packet starts in buffer[at, avail): past lost sync, where sync
// bytes come at the stride, or avail when none starts in what is there. False when more must
// be read first (not the last read): at is then where the search goes on, so that what is
// kept for it stays under a packet and its time code, however long the junk.
bool packetStart(const std::vector<std::uint8_t>& buffer, std::size_t& at, std::size_t avail, std::size_t size,
                 std::size_t sync, bool last) {
  if (buffer[at + sync] == kTsSyncByte) return true;
  std::size_t k = at + 1;
  // A sync byte, and the next packet's, both within what was read.
  while (k + sync + size < avail && !(buffer[k + sync] == kTsSyncByte && buffer[k + sync + size] == kTsSyncByte))
    ++k;
  if (k + sync + size < avail) {
    at = k;
    return true;
  }
  if (!last) {
    at = k;
    return false;
  }
  // At the end, the last whole packet has no sync byte after it to pair with.
  const std::size_t final = avail - size;
  at = final > at && buffer[final + sync] == kTsSyncByte ? final : avail;
  return true;
}

// Feeds rewriter every packet of the transport stream c describes, in order.
void readPackets(RandomAccessInput& in, const Container& c, Rewriter& rewriter) {
  const std::size_t size = c.packetSize;
  const std::size_t sync = size == 192 ? 4 : 0;
  const std::uint64_t end = c.dataEnd > c.dataStart ? c.dataEnd : in.size();
  // What is kept from one read to the next: part of a packet, or where the search for one goes on.
  std::vector<std::uint8_t> buffer(kReadBytes + size + sync);
  std::size_t held = 0;  // bytes at the buffer's start not yet used
  std::uint64_t offset = c.dataStart;
  while (true) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBytes, end - offset));
    const std::size_t got = want > 0 ? in.readAt(offset, buffer.data() + held, want) : 0;
    offset += got;
    const std::size_t avail = held + got;
    const bool last = got == 0 || offset >= end;
    std::size_t at = 0;
    while (at + size <= avail) {
      if (!packetStart(buffer, at, avail, size, sync, last) || at + size > avail) break;
      rewriter.packet(&buffer[at], offset - avail + at);
      at += size;
    }
    if (last) break;
    held = avail - at;
    std::memmove(buffer.data(), buffer.data() + at, held);
  }
}

}  // namespace
}  // namespace tolvek::tsrewrite

namespace tolvek {

RewriteResult rewriteTransport(RandomAccessInput& in, const Container& c,
                               const std::vector<RewrittenStream>& streams, FrameOutput& out) {
  // A stream in which the repair found no frame keeps its packets as they are.
  std::vector<RewrittenStream> repaired;
  for (const RewrittenStream& s : streams)
    if (s.feed->hasFrames()) repaired.push_back(s);
  tsrewrite::Rewriter rewriter(c, repaired, out);
  tsrewrite::readPackets(in, c, rewriter);
  return rewriter.finish();
}

}  // namespace tolvek
