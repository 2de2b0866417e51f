// MPEG transport streams: 188-byte packets, 192 with a time code before each (M2TS/BDAV) and
// 204 with parity after each. The PAT and PMTs name the AC-3 streams (ATSC stream types 0x81
// and 0x87, DVB type 0x06 with descriptor 0x6A or 0x7A); without a usable PMT the audio is
// found by AC-3 frames at the start of PES payloads. Continuity counters mark lost packets.
// The PMT's descriptors also give each stream's language and purpose (pmt.cpp).
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "capture.h"
#include "formats.h"
#include "pes.h"
#include "pmt.h"
#include "programmefollow.h"
#include "readbuffer.h"
#include "readers.h"
#include "tschecks.h"
#include "tspacket.h"
#include "tstables.h"

namespace tolvek {
namespace {

constexpr unsigned kPacketSizes[] = {188, 192, 204};
constexpr std::size_t kPrefetchPackets = 32;
// An adaptation field length, with a zero flags byte and stuffing after it, that no audio
// data is taken for.
constexpr std::size_t kMinHiddenStuffing = 4;
// How far ahead a broken counter looks for the next packet of the stream.
constexpr std::size_t kLookaheadPackets = 128;
// No PID: above the 13 bits.
constexpr unsigned kNoPid = 0x2000;
// The adaptation field's flags byte, with the PCR flag, and the 6 bytes of the PCR after it.
constexpr std::size_t kPcrFieldBytes = 7;
constexpr std::uint8_t kPcrFlag = 0x10;

// The chosen PID's packets, in order: its PES starts and payloads, its losses, and the clocks
// of its programme.
class TransportReader final : public MultiCaptureReader {
 public:
  // chosen: the streams of c to read, of one programme; the picture and the clocks are those of
  // the first's programme.
  TransportReader(RandomAccessInput& in, const Container& c, const std::vector<std::size_t>& chosen)
      : checks_(c.streams[chosen.front()].pcrPid.value_or(kNoPid)),
        traits_{c.streams[chosen.front()].firstVideoPts, true, c.streams[chosen.front()].videoPid.has_value()},
        buf_(in, c.dataStart, c.dataEnd, kReadBufferBytes),
        packetSize_(c.packetSize),
        sync_(syncOffsetOf(c.packetSize)),
        videoPid_(c.streams[chosen.front()].videoPid.value_or(kNoPid)),
        pcrPid_(c.streams[chosen.front()].pcrPid.value_or(kNoPid)),
        pmtPid_(c.streams[chosen.front()].pmtPid.value_or(kNoPid)) {
    for (const std::size_t i : chosen) tracks_.push_back({c.streams[i].id});
    for (const Track& t : tracks_) checks_.watch(t.pid);
    checks_.watch(pmtPid_);
  }

  std::size_t streams() const override { return tracks_.size(); }
  CaptureTraits traits() const override { return traits_; }
  const TransportChecks* checks() const override { return &checks_.counts; }

  // Up to one packet of one of the streams, or the end.
  bool read(std::vector<CaptureEvent>& events, std::vector<std::size_t>* streamOf) override {
    events_ = &events;
    streamOf_ = streamOf;
    for (;;) {
      skipOtherStreams();
      const std::size_t avail = buf_.ensure(2 * packetSize_ + 1);
      if (avail < packetSize_) return false;  // a cut last packet is dropped
      const std::uint8_t* p = buf_.data() + sync_;
      if (!inStep(p, avail - sync_)) {
        resync();
        continue;
      }
      const std::uint64_t packetOffset = buf_.fileOffset() + sync_;
      buf_.skip(packetSize_);
      checks_.take(p, packetOffset);
      const unsigned pid = be16(p + 1) & kPidMask;
      const std::size_t track = trackOf(pid);
      if (track == tracks_.size()) {
        if (pid == videoPid_ || pid == pcrPid_) readClocks(p, packetOffset);
        if (pid == pmtPid_ && followProgramme(p, packetOffset)) return true;
        continue;
      }
      if (takePacket(track, p, packetOffset)) return true;
    }
  }

 private:
  // What is kept of each stream read: its PID, and its continuity counter's state.
  struct Track {
    unsigned pid;
    bool awaitingStart = false;  // moved to a new PID: its data counts from its first PES start
    bool discontinuity = false;
    bool haveCounter = false;
    unsigned lastCounter = 0;
    std::array<std::uint8_t, kPacket> lastPacket{};
  };

  // Which of the streams read the PID is; tracks_.size() for none.
  std::size_t trackOf(unsigned pid) const {
    std::size_t i = 0;
    while (i < tracks_.size() && tracks_[i].pid != pid) ++i;
    return i;
  }

  void hand(std::size_t track, const CaptureEvent& event) {
    events_->push_back(event);
    if (streamOf_) streamOf_->push_back(track);
  }

  // A packet of the PID of tracks_[track] at p; false when it hands nothing on.
  bool takePacket(std::size_t track, const std::uint8_t* p, std::uint64_t packetOffset) {
    Track& t = tracks_[track];
    auto k = parsePacket(p);
    // A packet flagged as damaged may carry any PID: its loss shows in the counters.
    if (!k || k->error || k->pid != t.pid) return false;
    if (t.awaitingStart) {
      if (!k->unitStart) return false;
      t.awaitingStart = false;
    }
    if (k->discontinuity) t.discontinuity = true;
    if (!k->hasPayload) return false;
    if (!counterInStep(track, *k, p, packetOffset)) return false;
    // Encrypted, the payload is no audio: lost to the stream as a missing packet is.
    if (k->scrambled) {
      hand(track, Loss{1, k->payloadBytes, packetOffset, k->unitStart});
      return true;
    }
    const std::uint8_t* data = k->payload;
    std::size_t bytes = k->payloadBytes;
    if (const std::size_t hidden = hiddenStuffing(p, data, bytes)) {
      data += hidden;
      bytes -= hidden;
    }
    if (!k->unitStart) {
      hand(track, Payload{data, bytes, packetOffset + static_cast<std::uint64_t>(data - p)});
      return true;
    }
    const auto pes = parsePesHeader(data, bytes);
    if (!pes || pes->headerBytes > bytes) {
      // Without its header the payload cannot be placed: count it lost.
      hand(track, Loss{1, bytes, packetOffset, true});
      return true;
    }
    data += pes->headerBytes;
    bytes -= pes->headerBytes;
    const std::optional<std::size_t> declared =
        pes->packetLength != 0 && pes->packetLength + 6 >= pes->headerBytes
            ? std::optional<std::size_t>(pes->packetLength + 6 - pes->headerBytes)
            : std::nullopt;
    hand(track, PesStart{pes->pts,
                         t.discontinuity,
                         declared,
                         {data, bytes, packetOffset + static_cast<std::uint64_t>(data - p)}});
    t.discontinuity = false;
    return true;
  }

  // Walks past the packets of other streams in the buffer that are in step, as the loop in
  // read does, without its checks for each packet: nearly every packet of a capture is
  // the picture's, and this loop is most of the time a capture takes. The streams read are
  // watched by the checks, so that a plain packet is one of another stream.
  void skipOtherStreams() {
    const std::size_t step = packetSize_;
    const std::size_t avail = buf_.available();
    if (avail <= sync_ + 2 * step) return;
    const std::uint8_t* const first = buf_.data() + sync_;
    // The last packet whose next two sync bytes are in the buffer too.
    const std::uint8_t* const last = first + (avail - sync_ - 2 * step - 1);
    // Only the packet headers of other streams are read: fetch them well ahead, up to here.
    const std::size_t ahead = kPrefetchPackets * step;
    const std::uint8_t* const fetchBefore = first + (avail - sync_ > ahead ? avail - sync_ - ahead : 0);
    const std::uint64_t firstOffset = buf_.fileOffset() + sync_;
    const std::uint8_t* p = first;
    for (; p <= last; p += step) {
      if (p < fetchBefore) __builtin_prefetch(p + ahead);
      if (p[0] != kTsSyncByte || (p[step] != kTsSyncByte && p[2 * step] != kTsSyncByte)) break;
      if (checks_.takePlain(p)) continue;
      const unsigned pid = be16(p + 1) & kPidMask;
      if (pid == pmtPid_ || trackOf(pid) != tracks_.size()) break;
      const std::uint64_t packetOffset = firstOffset + static_cast<std::size_t>(p - first);
      checks_.take(p, packetOffset);
      if ((pid == videoPid_ || pid == pcrPid_) && mayCarryClock(p)) readClocks(p, packetOffset);
    }
    buf_.skip(static_cast<std::size_t>(p - first));
  }

  // Most of the picture's packets start no PES and carry no adaptation field: no clock.
  static bool mayCarryClock(const std::uint8_t* p) { return (p[1] & 0x40) != 0 || (p[3] & 0x20) != 0; }

  // The picture's timestamp and the PCR, which tell a dropout of every stream from a splice.
  void readClocks(const std::uint8_t* p, std::uint64_t packetOffset) {
    const auto k = parsePacket(p);
    if (!k || k->error) return;
    const bool adaptation = (p[3] & 0x20) != 0;
    if (k->pid == pcrPid_ && adaptation && p[4] >= kPcrFieldBytes && (p[5] & kPcrFlag)) {
      const std::uint64_t base = (static_cast<std::uint64_t>(be16(p + 6)) << 17) |
                                 (static_cast<std::uint64_t>(be16(p + 8)) << 1) | (p[10] >> 7);
      hand(kEveryStream, ClockRead{ClockRead::Clock::Pcr, base, packetOffset});
    }
    if (k->pid != videoPid_ || !k->unitStart || !k->hasPayload) return;
    if (const auto pes = parsePesHeader(k->payload, k->payloadBytes)) {
      hand(kEveryStream, pes->pts ? ClockRead{ClockRead::Clock::Picture, *pes->pts, packetOffset}
                                  : ClockRead{ClockRead::Clock::UnstampedPicture, 0, packetOffset});
    }
  }

  // A packet of the programme's PMT: a new version that no longer names a stream read moves it
  // to the stream of its kind in its place, or ends it when there is none. True when it hands
  // that on.
  bool followProgramme(const std::uint8_t* p, std::uint64_t packetOffset) {
    const auto k = parsePacket(p);
    if (!k || !programme_.take(*k)) return false;
    const auto read = [this](unsigned pid) { return trackOf(pid) != tracks_.size(); };
    bool handed = false;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
      if (tracks_[i].pid == kNoPid) continue;
      const auto move = programme_.moveOf(tracks_[i].pid, read);
      if (!move) continue;
      hand(i, StreamMoved{move->toPid, packetOffset});
      tracks_[i] = Track{move->toPid.value_or(kNoPid)};
      checks_.watch(tracks_[i].pid);
      tracks_[i].awaitingStart = true;
      handed = true;
    }
    return handed;
  }

  // Checks the continuity counter of the packet k at p: false for a packet to leave out, a
  // repeat of the last one or one of another stream that a bit error gave this PID; a gap is a
  // loss of that many packets. k and p may be moved to a copy of the packet.
  bool counterInStep(std::size_t track, Packet& k, const std::uint8_t*& p, std::uint64_t packetOffset) {
    Track& t = tracks_[track];
    if (t.haveCounter && !k.discontinuity) {
      const unsigned expected = (t.lastCounter + 1) & 0x0F;
      if (k.cc != expected) {
        const bool same = k.cc == t.lastCounter && std::memcmp(p, t.lastPacket.data(), kPacket) == 0;
        if (same) return false;
        // The same counter with other bytes: sixteen packets went missing.
        unsigned count = k.cc == t.lastCounter ? 16 : (k.cc - expected) & 0x0F;
        // The next packet of the stream tells a loss from a damaged packet: it follows on from
        // the last one when this one is a stray (sixteen packets lost look the same), from this
        // one's place when only this one's counter is damaged.
        keepInSpare(k, p);
        const auto next = nextCounter(t.pid);
        if (count < 16 && next == expected) return false;
        if (next == ((expected + 1) & 0x0F)) {
          count = 0;
          k.cc = expected;
        }
        if (count > 0) hand(track, Loss{count, count * (kPacket - 4), packetOffset, false});
      }
    }
    t.haveCounter = true;
    t.lastCounter = k.cc;
    std::memcpy(t.lastPacket.data(), p, kPacket);
    return true;
  }

  // A bit error in the adaptation field control of the packet at p can hide an adaptation
  // field of stuffing: its length, a flags byte of zero and nothing but 0xFF then pass for
  // the payload. Returns how many bytes that takes.
  static std::size_t hiddenStuffing(const std::uint8_t* p, const std::uint8_t* payload, std::size_t bytes) {
    if ((p[3] & 0x20) != 0 || bytes < 2) return 0;
    const std::size_t length = payload[0];
    if (length < kMinHiddenStuffing || 1 + length >= bytes || payload[1] != 0) return 0;
    return std::all_of(payload + 2, payload + 1 + length, [](std::uint8_t b) { return b == 0xFF; }) ? 1 + length
                                                                                                    : 0;
  }

  // Copies the packet out of the buffer, which a look further ahead may move.
  void keepInSpare(Packet& k, const std::uint8_t*& p) {
    std::memcpy(spare_.data(), p, kPacket);
    k.payload = spare_.data() + (k.payload - p);
    p = spare_.data();
  }

  // The counter of the next packet of pid that carries payload, when it comes soon.
  std::optional<unsigned> nextCounter(unsigned pid) {
    const std::size_t avail = buf_.ensure(kLookaheadPackets * packetSize_);
    for (std::size_t at = sync_; at + kPacket <= avail; at += packetSize_) {
      const std::uint8_t* q = buf_.data() + at;
      if (q[0] != kTsSyncByte) return std::nullopt;
      if ((be16(q + 1) & kPidMask) != pid) continue;
      const auto k = parsePacket(q);
      if (k && !k->error && k->hasPayload) return k->cc;
    }
    return std::nullopt;
  }

  // A sync byte at p, and one of the next two packets' where the data has them: inserted
  // junk that happens to start with 0x47 is no packet, a packet after one hit sync byte is.
  bool inStep(const std::uint8_t* p, std::size_t avail) const {
    if (p[0] != kTsSyncByte) return false;
    const std::size_t next = packetSize_, afterNext = 2 * std::size_t{packetSize_};
    if (avail <= next) return true;
    if (p[next] == kTsSyncByte) return true;
    return avail <= afterNext || p[afterNext] == kTsSyncByte;
  }

  // Lost sync: skips to where sync bytes follow at the packet stride again.
  void resync() {
    const bool lost = checkSync();
    const std::size_t want = packetSize_ * (kSyncRun + 1);
    for (;;) {
      const std::size_t avail = buf_.ensure(want);
      const bool atEnd = avail < want;
      // Where kSyncRun packets still fit; at the end, every packet left must agree.
      const std::size_t last = atEnd ? avail : avail - packetSize_ * kSyncRun;
      for (std::size_t i = 1; i + sync_ < last; ++i) {
        const std::size_t rest = avail - i - sync_;
        const unsigned run = syncRun(buf_.data() + i + sync_, rest, packetSize_);
        if (run == kSyncRun || (atEnd && run * std::size_t{packetSize_} >= rest)) {
          // The packets left are read, but fewer than an analyser needs to find sync again.
          if (lost && run < kSyncRun) checks_.stayOutOfSync();
          buf_.skip(i);
          return;
        }
      }
      if (atEnd) {
        buf_.skip(avail);
        return;
      }
      buf_.skip(last - 1);
    }
  }

  // The checks' view of the stride where read lost its step: a packet whose own sync byte is
  // right is read, whatever follows it, and sync is lost only where two sync bytes in a row are
  // wrong (one alone is a sync byte error). True when sync is lost.
  bool checkSync() {
    const std::size_t avail = buf_.ensure(3 * packetSize_);
    const std::uint8_t* p = buf_.data() + sync_;
    const std::uint64_t at = buf_.fileOffset() + sync_;
    std::size_t firstWrong = 0;
    if (p[0] == kTsSyncByte) {
      checks_.take(p, at);
      firstWrong = packetSize_;
    }
    const std::size_t secondWrong = firstWrong + packetSize_;
    const bool lost =
        avail >= sync_ + secondWrong + kPacket && p[firstWrong] != kTsSyncByte && p[secondWrong] != kTsSyncByte;
    if (lost) checks_.lostSync(at + firstWrong);
    return lost;
  }

  PacketChecks checks_;
  CaptureTraits traits_;
  ReadBuffer buf_;
  // Where the read under way appends.
  std::vector<CaptureEvent>* events_ = nullptr;
  std::vector<std::size_t>* streamOf_ = nullptr;
  unsigned packetSize_;
  std::size_t sync_;
  unsigned videoPid_;
  unsigned pcrPid_;
  unsigned pmtPid_;
  ProgrammeFollower programme_;
  std::vector<Track> tracks_;
  std::array<std::uint8_t, kPacket> spare_{};
};

}  // namespace

std::optional<unsigned> transportStartsAt(const std::uint8_t* p, std::size_t avail) {
  for (const unsigned packetSize : kPacketSizes) {
    if (syncRun(p, avail, packetSize) == kSyncRun) return packetSize;
  }
  return std::nullopt;
}

Container probeTransport(RandomAccessInput& in, std::uint64_t syncAt, unsigned packetSize) {
  static_assert(204 * kSyncRun <= kCaptureStartLookahead);
  const std::size_t sync = syncOffsetOf(packetSize);
  Container c;
  c.packing = Packing::Transport;
  c.packetSize = packetSize;
  // The first whole packet; a time code cut off at the start leaves its packet out.
  c.dataStart = syncAt >= sync ? syncAt - sync : syncAt + packetSize - sync;
  c.dataEnd = in.size();
  TransportTables tables = scanTables(in, packetSize, c.dataStart, c.dataEnd);
  c.streams = std::move(tables.streams);
  c.firstVideoPts = tables.firstVideoPts;
  return c;
}

std::unique_ptr<MultiCaptureReader> openTransportStreams(RandomAccessInput& in, const Container& c,
                                                         const std::vector<std::size_t>& chosen) {
  return std::make_unique<TransportReader>(in, c, chosen);
}

std::unique_ptr<CaptureReader> openTransport(RandomAccessInput& in, const Container& c) {
  return oneStream(openTransportStreams(in, c, {c.chosen}));
}

}  // namespace tolvek
