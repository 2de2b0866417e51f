// The tables at the start of a transport stream: the PAT and PMTs, which name the programs and
// their audio, and the first pictures' timestamps.
#include "tstables.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "pes.h"
#include "pmt.h"
#include "readbuffer.h"
#include "readers.h"
#include "tspacket.h"

namespace tolvek {
namespace {

// Counts the bytes after a section's first three, so a whole section may reach 1027 bytes in
// SectionBuffer::add.
constexpr std::size_t kMaxSection = 1024;

// Works from the top bit down with the register starting at all ones and no final XOR. Run over a
// section together with the CRC at its end, it gives 0, which is what SectionBuffer::add tests.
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

// What the start of a transport stream says: its programs, their audio, and the first video
// timestamp.
class TableScan {
 public:
  explicit TableScan(unsigned packetSize) : packetSize_(packetSize) {}

  // Stops at the first of three: done() is satisfied, kDataSearch bytes have been passed, or less
  // than a whole packet is left. Packets flagged as damaged, overrun by their adaptation field or
  // without payload are stepped over whole.
  void run(RandomAccessInput& in, std::uint64_t start, std::uint64_t end) {
    ReadBuffer buf(in, start, std::min(end, start + kDataSearch), kReadBufferBytes);
    const std::size_t sync = syncOffsetOf(packetSize_);
    while (!done() && buf.ensure(packetSize_) >= packetSize_) {
      const std::uint8_t* p = buf.data() + sync;
      if (p[0] == kTsSyncByte) {
        if (const auto k = parsePacket(p); k && !k->error && k->hasPayload) take(*k);
        buf.skip(packetSize_);
      } else {
        // Out of step: move one byte at a time until a sync byte stands where this packet size
        // puts it, 4 bytes in for 192-byte packets.
        buf.skip(1);
      }
    }
  }

  std::vector<AudioStream> streams() const {
    std::vector<AudioStream> all;
    for (const auto& [program, list] : pmtAudio_) all.insert(all.end(), list.begin(), list.end());
    if (all.empty()) {
      // No table names the picture: the PID of the first one found by its stream id is read
      // for its clock, as it gave the start.
      all = pesAudio_;
      for (AudioStream& s : all) {
        s.firstVideoPts = pictures_.pts();
        s.videoPid = firstPicturePid_;
      }
      return all;
    }
    for (AudioStream& s : all) {
      if (s.videoPid) {
        if (const auto it = pidPictures_.find(*s.videoPid); it != pidPictures_.end())
          s.firstVideoPts = it->second.pts();
      }
      // The majority of the sampled packets decides, and a tie counts as clear: 5 scrambled
      // against 3 clear marks the stream, 4 against 4 does not.
      if (const auto it = packets_.find(s.id); it != packets_.end())
        s.scrambled = it->second.scrambled > it->second.clear;
    }
    return all;
  }
  // Taken from the pictures of all PIDs together, whereas streams() gives the audio of a PMT the
  // timestamp of its own programme's video PID.
  std::optional<std::uint64_t> firstVideoPts() const { return pictures_.pts(); }

 private:
  // Payload packets of a PID looked at to tell whether it is scrambled.
  static constexpr unsigned kPacketsSampled = 8;
  struct PacketSample {
    unsigned clear = 0;
    unsigned scrambled = 0;
    bool complete() const { return clear + scrambled >= kPacketsSampled; }
  };

  bool tablesComplete() const { return patSeen_ && pmtPids_.size() == pmtsSeen_.size(); }
  bool done() const {
    // A PAT that names no programme makes the tables complete at 0 == 0, so the second test keeps
    // the scan going for audio in PES packets.
    if (!tablesComplete() || pmtAudio_.empty()) return false;
    if (!videoPids_.empty() && !pictures_.complete()) return false;
    for (const unsigned pid : programVideo_) {
      const auto it = pidPictures_.find(pid);
      if (it == pidPictures_.end() || !it->second.complete()) return false;
    }
    for (const auto& [program, list] : pmtAudio_) {
      for (const AudioStream& s : list) {
        const auto it = packets_.find(s.id);
        if (it == packets_.end() || !it->second.complete()) return false;
      }
    }
    return true;
  }

  void take(const Packet& k) {
    // Counted before scrambled packets are dropped below, or streams() could never find a PID
    // scrambled.
    if (PacketSample& sample = packets_[k.pid]; !sample.complete())
      ++(k.scrambled ? sample.scrambled : sample.clear);
    if (k.scrambled) return;
    if (k.pid == kPidPat) {
      // The PMT PIDs are known only once the PAT has been read; a PMT that comes earlier is passed
      // over until it is repeated.
      if (sections_[k.pid].add(k)) readPat(sections_[k.pid].bytes);
    } else if (const auto it = pmtPids_.find(k.pid); it != pmtPids_.end()) {
      if (sections_[k.pid].add(k)) readPmt(it->second, k.pid, sections_[k.pid].bytes);
    }
    if (!k.unitStart) return;
    const auto pes = parsePesHeader(k.payload, k.payloadBytes);
    if (!pes) return;
    // Until the tables are complete a stream id is enough to call a PID video; afterwards only the
    // PIDs listed in the PMTs count.
    const bool video = videoPids_.count(k.pid) || (!tablesComplete() && isVideoStreamId(pes->streamId));
    if (video && pes->pts) {
      if (!pictures_.complete()) firstPicturePid_ = k.pid;
      pictures_.take(*pes->pts);
      pidPictures_[k.pid].take(*pes->pts);
    }
    if (isAudioStreamId(pes->streamId) && pes->headerBytes < k.payloadBytes && !pesAudioPids_.count(k.pid)) {
      const auto eac3 = frameAtIsEac3(k.payload + pes->headerBytes, k.payloadBytes - pes->headerBytes);
      // Without an answer the PID stays out of pesAudioPids_, so its next unit start is tried
      // again.
      if (eac3) {
        pesAudioPids_.insert(k.pid);
        AudioStream& stream = pesAudio_.emplace_back();
        stream.id = k.pid;
        stream.eac3 = *eac3;
      }
    }
  }

  void readPat(const std::vector<std::uint8_t>& s) {
    if (s[0] != kTableIdPat || patSeen_) return;
    patSeen_ = true;
    // Entries of 4 bytes lie between the 8-byte header and the 4-byte CRC: a 16-byte section holds
    // one, at 8. The subtraction cannot wrap, as add passes no section under 12 bytes.
    for (std::size_t i = 8; i + 4 <= s.size() - 4; i += 4) {
      const unsigned program = be16(&s[i]);
      // Programme 0 gives the PID of the network information, not of a PMT.
      if (program != 0) pmtPids_[be16(&s[i + 2]) & kPidMask] = program;
    }
  }

  void readPmt(unsigned program, unsigned pmtPid, const std::vector<std::uint8_t>& s) {
    if (s[0] != kTableIdPmt || be16(&s[3]) != program || pmtsSeen_.count(program)) return;
    pmtsSeen_.insert(program);
    std::vector<AudioStream>& audio = pmtAudio_[program];
    const std::size_t before = audio.size();
    const unsigned pcrPid = be16(&s[8]) & kPidMask;
    std::optional<unsigned> videoPid;
    // The stream entries follow the programme's own descriptors, whose length is in the low 12
    // bits at byte 10.
    std::size_t i = 12 + (be16(&s[10]) & 0x0FFF);
    while (i + 5 <= s.size() - 4) {
      const unsigned type = s[i];
      const unsigned pid = be16(&s[i + 1]) & kPidMask;
      const std::size_t infoLength = be16(&s[i + 3]) & 0x0FFF;
      // Descriptors that would run into the CRC end the list; the entries already read are kept.
      if (i + 5 + infoLength > s.size() - 4) break;
      if (isVideoStreamType(type)) {
        videoPids_.insert(pid);
        if (!videoPid) {
          videoPid = pid;
          programVideo_.insert(pid);
        }
      }
      if (const auto eac3 = audioKind(type, &s[i + 5], infoLength)) {
        AudioStream& stream = audio.emplace_back();
        stream.id = pid;
        stream.eac3 = *eac3;
        stream.program = program;
        readAudioLabels(&s[i + 5], infoLength, stream);
      }
      // An entry at 12 with 6 bytes of descriptors puts the next one at 23.
      i += 5 + infoLength;
    }
    // Done after the loop because the video entry may come after the audio ones.
    for (std::size_t k = before; k < audio.size(); ++k) {
      audio[k].videoPid = videoPid;
      audio[k].pmtPid = pmtPid;
      // A PCR PID of all ones means that the programme has no PCR.
      if (pcrPid != kPidMask) audio[k].pcrPid = pcrPid;
    }
  }

  unsigned packetSize_;
  // One buffer per PID, since packets of different tables may interleave.
  std::map<unsigned, SectionBuffer> sections_;
  bool patSeen_ = false;
  std::map<unsigned, unsigned> pmtPids_;  // PID -> program
  std::set<unsigned> pmtsSeen_;           // programs
  std::map<unsigned, std::vector<AudioStream>> pmtAudio_;
  std::set<unsigned> videoPids_;
  std::set<unsigned> programVideo_;  // the first video PID of each programme
  std::map<unsigned, PictureStart> pidPictures_;
  std::map<unsigned, PacketSample> packets_;
  std::set<unsigned> pesAudioPids_;
  std::vector<AudioStream> pesAudio_;
  PictureStart pictures_;
  std::optional<unsigned> firstPicturePid_;
};

}  // namespace

// The payload must not be empty, as its first byte is read at a unit start. After true, bytes
// holds exactly one section, until a later unit start replaces it.
bool SectionBuffer::add(const Packet& k) {
  const std::uint8_t* p = k.payload;
  std::size_t n = k.payloadBytes;
  if (k.unitStart) {
    // The pointer field counts the bytes that still belong to the section before; the new one
    // starts after them, and an unfinished one is discarded.
    const std::size_t pointer = p[0];
    if (1 + pointer >= n) return open = false;
    bytes.assign(p + 1 + pointer, p + n);
    open = true;
  } else if (open) {
    if (bytes.size() < kMaxSection + 3) bytes.insert(bytes.end(), p, p + n);
  }
  if (!open || bytes.size() < 3) return false;
  const std::size_t total = 3 + (be16(bytes.data() + 1) & 0x0FFF);
  // The lower bound is what lets readPat and readPmt index the header and subtract the CRC without
  // checks of their own.
  if (total > kMaxSection + 3 || total < 12) return open = false;
  if (bytes.size() < total) return false;
  // Cuts off what follows the section in its last packet: a length field of 13 keeps 16 bytes.
  bytes.resize(total);
  // Closed whether or not the CRC holds, so later packets are ignored until the next unit start.
  open = false;
  return crc32Mpeg(bytes.data(), total) == 0;
}

TransportTables scanTables(RandomAccessInput& in, unsigned packetSize, std::uint64_t start, std::uint64_t end) {
  TableScan scan(packetSize);
  scan.run(in, start, end);
  return {scan.streams(), scan.firstVideoPts()};
}

}  // namespace tolvek
