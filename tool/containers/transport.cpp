// MPEG transport streams: 188-byte packets, 192 with a time code before each (M2TS/BDAV) and
// 204 with parity after each. The PAT and PMTs name the AC-3 streams (ATSC stream types 0x81
// and 0x87, DVB type 0x06 with descriptor 0x6A or 0x7A); without a usable PMT the audio is
// found by AC-3 frames at the start of PES payloads. Continuity counters mark lost packets.
// The PMT's descriptors also give each stream's language and purpose (pmt.cpp).
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bytes.h"
#include "formats.h"
#include "pes.h"
#include "pmt.h"
#include "readbuffer.h"
#include "readers.h"
#include "timeline/timeline.h"

namespace tolvek {
namespace {

constexpr std::size_t kPacket = 188;
// Sync bytes in a row at one stride that make a transport stream, and that end a lost sync.
constexpr unsigned kSyncRun = 5;
constexpr unsigned kPacketSizes[] = {188, 192, 204};
constexpr std::size_t kPrefetchPackets = 32;
// An adaptation field length, with a zero flags byte and stuffing after it, that no audio
// data is taken for.
constexpr std::size_t kMinHiddenStuffing = 4;
// How far ahead a broken counter looks for the next packet of the stream.
constexpr std::size_t kLookaheadPackets = 128;
constexpr std::size_t kMaxSection = 1024;
// No PID: above the 13 bits.
constexpr unsigned kNoPid = 0x2000;
// The adaptation field's flags byte, with the PCR flag, and the 6 bytes of the PCR after it.
constexpr std::size_t kPcrFieldBytes = 7;
constexpr std::uint8_t kPcrFlag = 0x10;

unsigned syncOffsetOf(unsigned packetSize) { return packetSize == 192 ? 4 : 0; }

struct Packet {
  unsigned pid = 0;
  bool error = false;
  bool unitStart = false;
  bool hasPayload = false;
  bool discontinuity = false;
  unsigned cc = 0;
  const std::uint8_t* payload = nullptr;
  std::size_t payloadBytes = 0;
};

// The 188 bytes at p, starting with the sync byte; nullopt when the adaptation field overruns.
std::optional<Packet> parsePacket(const std::uint8_t* p) {
  Packet k;
  k.error = (p[1] & 0x80) != 0;
  k.unitStart = (p[1] & 0x40) != 0;
  k.pid = be16(p + 1) & kPidMask;
  const unsigned control = (p[3] >> 4) & 3;
  k.cc = p[3] & 0x0F;
  std::size_t offset = 4;
  if (control & 2) {
    const std::size_t length = p[4];
    offset = 5 + length;
    if (offset > kPacket) return std::nullopt;
    k.discontinuity = length > 0 && (p[5] & 0x80);
  }
  k.hasPayload = (control & 1) && offset < kPacket;
  k.payload = p + offset;
  k.payloadBytes = kPacket - offset;
  return k;
}

// Consecutive sync bytes at p, p + stride, ... up to kSyncRun, within avail bytes.
unsigned syncRun(const std::uint8_t* p, std::size_t avail, std::size_t stride) {
  unsigned run = 0;
  for (std::size_t at = 0; run < kSyncRun && at < avail && p[at] == kTsSyncByte; at += stride) ++run;
  return run;
}

std::uint32_t crc32Mpeg(const std::uint8_t* p, std::size_t len) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i << 24;
      for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < len; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}

// Collects one PSI section of a PID across packets.
struct SectionBuffer {
  std::vector<std::uint8_t> bytes;
  bool open = false;

  // Returns true when a whole section is in bytes.
  bool add(const Packet& k) {
    const std::uint8_t* p = k.payload;
    std::size_t n = k.payloadBytes;
    if (k.unitStart) {
      const std::size_t pointer = p[0];
      if (1 + pointer >= n) return open = false;
      bytes.assign(p + 1 + pointer, p + n);
      open = true;
    } else if (open) {
      if (bytes.size() < kMaxSection + 3) bytes.insert(bytes.end(), p, p + n);
    }
    if (!open || bytes.size() < 3) return false;
    const std::size_t total = 3 + (be16(bytes.data() + 1) & 0x0FFF);
    if (total > kMaxSection + 3 || total < 12) return open = false;
    if (bytes.size() < total) return false;
    bytes.resize(total);
    open = false;
    return crc32Mpeg(bytes.data(), total) == 0;
  }
};

// What the start of a transport stream says: its programs, their audio, and the first video
// timestamp.
class TableScan {
 public:
  explicit TableScan(unsigned packetSize) : packetSize_(packetSize) {}

  void run(RandomAccessInput& in, std::uint64_t start, std::uint64_t end) {
    ReadBuffer buf(in, start, std::min(end, start + kDataSearch), kReadBufferBytes);
    const std::size_t sync = syncOffsetOf(packetSize_);
    while (!done() && buf.ensure(packetSize_) >= packetSize_) {
      const std::uint8_t* p = buf.data() + sync;
      if (p[0] == kTsSyncByte) {
        if (const auto k = parsePacket(p); k && !k->error && k->hasPayload) take(*k);
        buf.skip(packetSize_);
      } else {
        buf.skip(1);
      }
    }
  }

  std::vector<AudioStream> streams() const {
    std::vector<AudioStream> all;
    for (const auto& [program, list] : pmtAudio_) all.insert(all.end(), list.begin(), list.end());
    return all.empty() ? pesAudio_ : all;
  }
  std::optional<std::uint64_t> firstVideoPts() const { return pictures_.pts(); }

 private:
  bool tablesComplete() const { return patSeen_ && pmtPids_.size() == pmtsSeen_.size(); }
  bool done() const {
    return tablesComplete() && !pmtAudio_.empty() && (videoPids_.empty() || pictures_.complete());
  }

  void take(const Packet& k) {
    if (k.pid == kPidPat) {
      if (sections_[k.pid].add(k)) readPat(sections_[k.pid].bytes);
    } else if (const auto it = pmtPids_.find(k.pid); it != pmtPids_.end()) {
      if (sections_[k.pid].add(k)) readPmt(it->second, sections_[k.pid].bytes);
    }
    if (!k.unitStart) return;
    const auto pes = parsePesHeader(k.payload, k.payloadBytes);
    if (!pes) return;
    const bool video = videoPids_.count(k.pid) || (!tablesComplete() && isVideoStreamId(pes->streamId));
    if (video && pes->pts) pictures_.take(*pes->pts);
    if (isAudioStreamId(pes->streamId) && pes->headerBytes < k.payloadBytes && !pesAudioPids_.count(k.pid)) {
      const auto eac3 = frameAtIsEac3(k.payload + pes->headerBytes, k.payloadBytes - pes->headerBytes);
      if (eac3) {
        pesAudioPids_.insert(k.pid);
        pesAudio_.push_back({k.pid, *eac3, 0, {}, AudioPurpose::Main, std::nullopt, std::nullopt});
      }
    }
  }

  void readPat(const std::vector<std::uint8_t>& s) {
    if (s[0] != kTableIdPat || patSeen_) return;
    patSeen_ = true;
    for (std::size_t i = 8; i + 4 <= s.size() - 4; i += 4) {
      const unsigned program = be16(&s[i]);
      if (program != 0) pmtPids_[be16(&s[i + 2]) & kPidMask] = program;
    }
  }

  void readPmt(unsigned program, const std::vector<std::uint8_t>& s) {
    if (s[0] != kTableIdPmt || be16(&s[3]) != program || pmtsSeen_.count(program)) return;
    pmtsSeen_.insert(program);
    std::vector<AudioStream>& audio = pmtAudio_[program];
    const std::size_t before = audio.size();
    const unsigned pcrPid = be16(&s[8]) & kPidMask;
    std::optional<unsigned> videoPid;
    std::size_t i = 12 + (be16(&s[10]) & 0x0FFF);
    while (i + 5 <= s.size() - 4) {
      const unsigned type = s[i];
      const unsigned pid = be16(&s[i + 1]) & kPidMask;
      const std::size_t infoLength = be16(&s[i + 3]) & 0x0FFF;
      if (i + 5 + infoLength > s.size() - 4) break;
      if (isVideoStreamType(type)) {
        videoPids_.insert(pid);
        if (!videoPid) videoPid = pid;
      }
      if (const auto eac3 = audioKind(type, &s[i + 5], infoLength)) {
        AudioStream& stream = audio.emplace_back();
        stream.id = pid;
        stream.eac3 = *eac3;
        stream.program = program;
        readAudioLabels(&s[i + 5], infoLength, stream);
      }
      i += 5 + infoLength;
    }
    for (std::size_t k = before; k < audio.size(); ++k) {
      audio[k].videoPid = videoPid;
      if (pcrPid != kPidMask) audio[k].pcrPid = pcrPid;
    }
  }

  unsigned packetSize_;
  std::map<unsigned, SectionBuffer> sections_;
  bool patSeen_ = false;
  std::map<unsigned, unsigned> pmtPids_;  // PID -> program
  std::set<unsigned> pmtsSeen_;           // programs
  std::map<unsigned, std::vector<AudioStream>> pmtAudio_;
  std::set<unsigned> videoPids_;
  std::set<unsigned> pesAudioPids_;
  std::vector<AudioStream> pesAudio_;
  PictureStart pictures_;
};

// The chosen PID's PES payloads, in order, with a mark at each PES start and each loss.
class TransportSource final : public TimelineSource {
 public:
  TransportSource(RandomAccessInput& in, const Container& c)
      : TimelineSource(c.firstVideoPts, true, c.streams[c.chosen].videoPid.has_value()),
        buf_(in, c.dataStart, c.dataEnd, kReadBufferBytes),
        packetSize_(c.packetSize),
        sync_(syncOffsetOf(c.packetSize)),
        pid_(c.streams[c.chosen].id),
        videoPid_(c.streams[c.chosen].videoPid.value_or(kNoPid)),
        pcrPid_(c.streams[c.chosen].pcrPid.value_or(kNoPid)) {}

 private:
  // One packet of the stream, or the end.
  bool readUnit() override {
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
      if (const unsigned pid = be16(p + 1) & kPidMask; pid != pid_) {
        if (pid == videoPid_ || pid == pcrPid_) readClocks(p, packetOffset);
        continue;
      }
      auto k = parsePacket(p);
      // A packet flagged as damaged may carry any PID: its loss shows in the counters.
      if (!k || k->error || k->pid != pid_) continue;
      if (k->discontinuity) discontinuity_ = true;
      if (!k->hasPayload) continue;
      if (!counterInStep(*k, p, packetOffset)) continue;
      const std::uint8_t* data = k->payload;
      std::size_t bytes = k->payloadBytes;
      if (const std::size_t hidden = hiddenStuffing(p, data, bytes)) {
        data += hidden;
        bytes -= hidden;
      }
      if (k->unitStart) {
        const auto pes = parsePesHeader(data, bytes);
        if (!pes || pes->headerBytes > bytes) {
          // Without its header the payload cannot be placed: count it lost.
          lost(1, bytes, packetOffset, true);
          return true;
        }
        data += pes->headerBytes;
        bytes -= pes->headerBytes;
        const std::optional<std::size_t> declared =
            pes->packetLength != 0 && pes->packetLength + 6 >= pes->headerBytes
                ? std::optional<std::size_t>(pes->packetLength + 6 - pes->headerBytes)
                : std::nullopt;
        unitStart(pes->pts, discontinuity_, declared);
        discontinuity_ = false;
      }
      payload(data, bytes, packetOffset + static_cast<std::uint64_t>(data - p));
      return true;
    }
  }

  // Walks past the packets of other streams in the buffer that are in step, as the loop in
  // readUnit does, without its checks for each packet: nearly every packet of a capture is
  // the picture's, and this loop is most of the time a capture takes.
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
    const unsigned audioPid = pid_, videoPid = videoPid_, pcrPid = pcrPid_;
    const std::uint8_t* p = first;
    for (; p <= last; p += step) {
      if (p < fetchBefore) __builtin_prefetch(p + ahead);
      if (p[0] != kTsSyncByte || (p[step] != kTsSyncByte && p[2 * step] != kTsSyncByte)) break;
      const unsigned pid = be16(p + 1) & kPidMask;
      if (pid == audioPid) break;
      if ((pid == videoPid || pid == pcrPid) && mayCarryClock(p))
        readClocks(p, buf_.fileOffset() + sync_ + static_cast<std::size_t>(p - first));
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
      pcr((static_cast<std::uint64_t>(be16(p + 6)) << 17) | (static_cast<std::uint64_t>(be16(p + 8)) << 1) |
              (p[10] >> 7),
          packetOffset);
    }
    if (k->pid != videoPid_ || !k->unitStart || !k->hasPayload) return;
    if (const auto pes = parsePesHeader(k->payload, k->payloadBytes); pes && pes->pts)
      picture(*pes->pts, packetOffset);
  }

  // Checks the continuity counter of the packet k at p: false for a packet to leave out, a
  // repeat of the last one or one of another stream that a bit error gave this PID; a gap is a
  // loss of that many packets. k and p may be moved to a copy of the packet.
  bool counterInStep(Packet& k, const std::uint8_t*& p, std::uint64_t packetOffset) {
    if (haveCounter_ && !k.discontinuity) {
      const unsigned expected = (lastCounter_ + 1) & 0x0F;
      if (k.cc != expected) {
        const bool same = k.cc == lastCounter_ && std::memcmp(p, lastPacket_.data(), kPacket) == 0;
        if (same) return false;
        // The same counter with other bytes: sixteen packets went missing.
        unsigned count = k.cc == lastCounter_ ? 16 : (k.cc - expected) & 0x0F;
        // The next packet of the stream tells a loss from a damaged packet: it follows on from
        // the last one when this one is a stray (sixteen packets lost look the same), from this
        // one's place when only this one's counter is damaged.
        keepInSpare(k, p);
        const auto next = nextCounter();
        if (count < 16 && next == expected) return false;
        if (next == ((expected + 1) & 0x0F)) {
          count = 0;
          k.cc = expected;
        }
        if (count > 0) lost(count, count * (kPacket - 4), packetOffset);
      }
    }
    haveCounter_ = true;
    lastCounter_ = k.cc;
    std::memcpy(lastPacket_.data(), p, kPacket);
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

  // The counter of the next packet of the stream that carries payload, when it comes soon.
  std::optional<unsigned> nextCounter() {
    const std::size_t avail = buf_.ensure(kLookaheadPackets * packetSize_);
    for (std::size_t at = sync_; at + kPacket <= avail; at += packetSize_) {
      const std::uint8_t* q = buf_.data() + at;
      if (q[0] != kTsSyncByte) return std::nullopt;
      if ((be16(q + 1) & kPidMask) != pid_) continue;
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

  ReadBuffer buf_;
  unsigned packetSize_;
  std::size_t sync_;
  unsigned pid_;
  unsigned videoPid_;
  unsigned pcrPid_;
  bool discontinuity_ = false;
  bool haveCounter_ = false;
  unsigned lastCounter_ = 0;
  std::array<std::uint8_t, kPacket> lastPacket_{};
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
  TableScan scan(packetSize);
  scan.run(in, c.dataStart, c.dataEnd);
  c.streams = scan.streams();
  c.firstVideoPts = scan.firstVideoPts();
  return c;
}

std::unique_ptr<StreamSource> openTransport(RandomAccessInput& in, const Container& c) {
  return std::make_unique<TransportSource>(in, c);
}

}  // namespace tolvek
