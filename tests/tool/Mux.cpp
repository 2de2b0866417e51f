/*
 * Builds transport streams, program streams and WAV files in memory, byte by byte, so that a test
 * knows where each byte came from. Frames are joined into a payload, pesPacket puts a header
 * before it, and tsPackets cuts the result into 188-byte packets; psFile writes the PES packets
 * out whole instead. PAT and PMT take another path, through sectionPacket, which adds the CRC and
 * fills up the packet. No state is kept between calls, so a caller that sends several PES packets
 * on one PID carries the continuity counter on itself. The packets stay separate until tsFile
 * joins them, so a test can change the list first.
 */
#include "Mux.h"

#include <algorithm>

namespace tolvek::test {

void le16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

namespace {

constexpr std::size_t kPacket = 188;

// The low half goes first, so the four bytes come out lowest first: 192000 is 0x0002EE00 and is
// written 00 EE 02 00.
void le32(Bytes& b, std::uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
// A chunk's four-letter id, byte by byte as le16 writes: g++ 12 at -O3 takes
// a range insert into the empty vector for an overflow.
void tag(Bytes& b, const char (&id)[5]) {
  // The array of five holds four letters and the literal's closing zero, which the loop leaves
  // out.
  for (std::size_t i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id[i]));
}

// Spreads the 33 bits of t over five bytes as 3, 8, 7, 8 and 7 bits; the first, third and fifth
// byte end in a marker bit that is always 1. With prefix 2 and t = 90000 (0x15F90) the bytes are
// 21 00 05 BF 21. Bits of t above the 33rd are lost.
void putTimestamp(Bytes& b, unsigned prefix, std::uint64_t t) {
  b.push_back(static_cast<std::uint8_t>((prefix << 4) | ((t >> 29) & 0x0E) | 1));
  b.push_back(static_cast<std::uint8_t>(t >> 22));
  b.push_back(static_cast<std::uint8_t>(((t >> 14) & 0xFE) | 1));
  b.push_back(static_cast<std::uint8_t>(t >> 7));
  b.push_back(static_cast<std::uint8_t>(((t << 1) & 0xFE) | 1));
}

// Works from the top bit down, starts from all ones and has no final inversion, unlike the CRC-32
// of zip files. A reader that runs it over a section with its CRC appended gets 0.
std::uint32_t crc32Mpeg(const Bytes& b) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : b) {
    crc ^= static_cast<std::uint32_t>(byte) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// A PSI section in one packet: pointer field, section, CRC, 0xFF filling.
Bytes sectionPacket(unsigned pid, Bytes section) {
  const std::uint32_t crc = crc32Mpeg(section);
  // The CRC goes in high byte first. It covers the section as it stands here, so lengths and
  // version must be final before the call.
  for (int shift = 24; shift >= 0; shift -= 8) section.push_back(static_cast<std::uint8_t>(crc >> shift));
  Bytes p(kPacket, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<std::uint8_t>(0x40 | (pid >> 8));
  p[2] = static_cast<std::uint8_t>(pid);
  p[3] = 0x10;
  p[4] = 0x00;  // pointer field
  // The copy checks no bound: section and CRC must fit the 183 bytes after the pointer field,
  // which leaves 179 for the section itself.
  std::copy(section.begin(), section.end(), p.begin() + 5);
  return p;
}

Bytes pmtSection(unsigned number, unsigned pcrPid, const std::vector<PmtEntry>& streams) {
  Bytes pmt = {
      0x02, 0xB0, 0,    static_cast<std::uint8_t>(number >> 8),          static_cast<std::uint8_t>(number),
      0xC1, 0x00, 0x00, static_cast<std::uint8_t>(0xE0 | (pcrPid >> 8)), static_cast<std::uint8_t>(pcrPid),
      0xF0, 0x00};
  for (const PmtEntry& s : streams) {
    // A bare descriptor takes two bytes, its tag and a length of 0; the entries in more bring
    // their own tags and lengths.
    const std::size_t info = (s.descriptor ? 2 : 0) + s.more.size();
    pmt.insert(pmt.end(), {static_cast<std::uint8_t>(s.type), static_cast<std::uint8_t>(0xE0 | (s.pid >> 8)),
                           static_cast<std::uint8_t>(s.pid), 0xF0, static_cast<std::uint8_t>(info)});
    if (s.descriptor) pmt.insert(pmt.end(), {static_cast<std::uint8_t>(s.descriptor), 0});
    pmt.insert(pmt.end(), s.more.begin(), s.more.end());
  }
  // The length counts what follows its own field: the first 3 bytes don't count, the 4 CRC bytes
  // still to come do. One stream without descriptors makes 12 + 5 = 17 bytes, so 18 is written.
  // One byte is enough, as the section has to fit a single packet.
  pmt[2] = static_cast<std::uint8_t>(pmt.size() + 4 - 3);
  return pmt;
}

// A packet of pid with nothing but an adaptation field that carries a PCR of base.

}  // namespace

// With no payload, the adaptation field takes all 183 bytes after its length byte, and what the
// PCR leaves free stays 0xFF. The 33-bit base fills p[6] to p[9] and the top bit of p[10]; the 27
// MHz extension is 0. pid must stay below 0x2000, or it would run into the flag bits of p[1].
Bytes pcrPacket(unsigned pid, std::uint64_t base) {
  Bytes p(kPacket, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<std::uint8_t>(pid >> 8);
  p[2] = static_cast<std::uint8_t>(pid);
  p[3] = 0x20;
  p[4] = static_cast<std::uint8_t>(kPacket - 5);
  p[5] = 0x10;
  p[6] = static_cast<std::uint8_t>(base >> 25);
  p[7] = static_cast<std::uint8_t>(base >> 17);
  p[8] = static_cast<std::uint8_t>(base >> 9);
  p[9] = static_cast<std::uint8_t>(base >> 1);
  p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E);
  p[11] = 0;
  return p;
}

Bytes pesPacket(const Bytes& payload, std::optional<std::uint64_t> pts, std::uint8_t streamId) {
  const std::size_t header = pts ? 5 : 0;
  // Counts everything after the length field: two flag bytes, the header length byte, the PTS if
  // there is one, and the payload. 300 bytes with a PTS give 308, written 01 34. The field has 16
  // bits, so a payload with a PTS may hold at most 65527 bytes.
  const std::size_t length = 3 + header + payload.size();
  Bytes b = {0,
             0,
             1,
             streamId,
             static_cast<std::uint8_t>(length >> 8),
             static_cast<std::uint8_t>(length),
             0x81,
             static_cast<std::uint8_t>(pts ? 0x80 : 0),
             static_cast<std::uint8_t>(header)};
  if (pts) putTimestamp(b, 2, *pts);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

std::vector<Bytes> tsPackets(const Bytes& pes, unsigned pid, const TsPacketOptions& options) {
  std::vector<Bytes> packets;
  unsigned cc = options.firstCounter;
  for (std::size_t at = 0; at < pes.size();) {
    const bool first = at == 0;
    const bool flagged = first && options.discontinuity;
    const std::size_t left = pes.size() - at;
    // The adaptation field carries the flag, or fills a short last packet.
    const bool adaptation = flagged || left < kPacket - 4;
    // An adaptation field costs at least two bytes, its length and its flags, so at most 182 are
    // left for payload. With 184 bytes left the packet is full without a field; with 183 it needs
    // one, takes 182 and leaves a last byte for another packet.
    const std::size_t room = adaptation ? std::min(left, kPacket - 6) : kPacket - 4;
    Bytes p = {0x47, static_cast<std::uint8_t>((first ? 0x40 : 0) | (pid >> 8)), static_cast<std::uint8_t>(pid),
               static_cast<std::uint8_t>((adaptation ? 0x30 : 0x10) | (cc & 0x0F))};
    if (adaptation) {
      // At least 1, as room is at most 182, so the flags byte below is always counted. For 130
      // bytes left it is 53: the flags and 52 bytes of stuffing, and 4 + 1 + 53 + 130 = 188.
      const std::size_t fieldLength = kPacket - 5 - room;
      p.push_back(static_cast<std::uint8_t>(fieldLength));
      p.push_back(flagged ? 0x80 : 0x00);
      p.resize(p.size() + fieldLength - 1, 0xFF);
    }
    p.insert(p.end(), pes.begin() + static_cast<std::ptrdiff_t>(at),
             pes.begin() + static_cast<std::ptrdiff_t>(at + room));
    packets.push_back(p);
    at += room;
    ++cc;
  }
  return packets;
}

std::vector<Bytes> tsTables(const std::vector<PmtEntry>& streams, unsigned version) {
  const Bytes pat = {0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};
  // The first stream's PID also carries the PCR, so streams must not be empty.
  Bytes pmt = pmtSection(1, streams[0].pid, streams);
  // The version sits in bits 1 to 5, between two reserved bits and the bit that says the table is
  // in force now: version 1 gives 0xC3. It has to be set before sectionPacket takes the CRC.
  pmt[5] = static_cast<std::uint8_t>(0xC1 | ((version & 0x1F) << 1));
  return {sectionPacket(0, pat), sectionPacket(0x1000, pmt)};
}

std::vector<Bytes> tsStream(const std::vector<Bytes>& frames, unsigned framesPerPes, std::uint64_t firstPts,
                            unsigned pid) {
  std::vector<Bytes> packets = tsTables({{0x81, pid}});
  unsigned cc = 0;
  // framesPerPes is the step, so it must be at least 1. As i counts frames and not PES packets,
  // the PTS below stays right for groups of more than one: with three a PES, each is 8640 ticks
  // after the last.
  for (std::size_t i = 0; i < frames.size(); i += framesPerPes) {
    Bytes payload;
    for (std::size_t j = i; j < std::min(frames.size(), i + framesPerPes); ++j)
      payload.insert(payload.end(), frames[j].begin(), frames[j].end());
    const auto pes = tsPackets(pesPacket(payload, firstPts + i * kTicks48k), pid, {cc});
    // Runs on past 15; tsPackets keeps the low four bits.
    cc += static_cast<unsigned>(pes.size());
    packets.insert(packets.end(), pes.begin(), pes.end());
  }
  return packets;
}

std::vector<std::vector<Bytes>> tsPesAcrossFrames(const std::vector<Bytes>& frames, std::size_t payloadBytes,
                                                  std::uint64_t firstPts, unsigned pid, std::uint64_t ticks) {
  std::vector<std::size_t> starts;
  const Bytes stream = [&] {
    Bytes b;
    for (const Bytes& f : frames) {
      // Noted while the frames are joined, so starts is complete and in ascending order when
      // lower_bound searches it below.
      starts.push_back(b.size());
      b.insert(b.end(), f.begin(), f.end());
    }
    return b;
  }();
  std::vector<std::vector<Bytes>> pes;
  unsigned cc = 0;
  for (std::size_t at = 0; at < stream.size(); at += payloadBytes) {
    const std::size_t end = std::min(at + payloadBytes, stream.size());
    // The first frame that starts at or after at counts only if it starts before this piece ends.
    // With frames of 768 bytes and pieces of 1409, the second piece begins inside frame 1, and
    // frame 2 at 1536 gives its PTS: 90000 + 2 * 2880 = 95760. A piece that lies wholly within one
    // frame gets none.
    const auto first = std::lower_bound(starts.begin(), starts.end(), at);
    const auto pts =
        first != starts.end() && *first < end
            ? std::optional<std::uint64_t>(firstPts + static_cast<std::uint64_t>(first - starts.begin()) * ticks)
            : std::nullopt;
    const Bytes payload(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(end));
    pes.push_back(tsPackets(pesPacket(payload, pts), pid, {cc}));
    cc += static_cast<unsigned>(pes.back().size());
  }
  return pes;
}

std::vector<Bytes> tsProgrammes(const std::vector<TsProgramme>& programmes, unsigned framesPerPes) {
  Bytes pat = {0x00, 0xB0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00};
  for (std::size_t i = 0; i < programmes.size(); ++i) {
    const unsigned pid = programmes[i].pmtPid;
    pat.insert(pat.end(), {0x00, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(0xE0 | (pid >> 8)),
                           static_cast<std::uint8_t>(pid)});
  }
  pat[2] = static_cast<std::uint8_t>(pat.size() + 4 - 3);
  std::vector<Bytes> packets = {sectionPacket(0, pat)};
  for (std::size_t i = 0; i < programmes.size(); ++i) {
    const TsProgramme& g = programmes[i];
    packets.push_back(sectionPacket(
        g.pmtPid, pmtSection(static_cast<unsigned>(i + 1), g.videoPid, {{0x02, g.videoPid}, {0x81, g.audioPid}})));
  }
  for (const TsProgramme& g : programmes) {
    packets.push_back(pcrPacket(g.videoPid, g.firstPicture));
    const auto picture = tsPackets(pesPacket(Bytes(300, 0x55), g.firstPicture, 0xE0), g.videoPid);
    packets.insert(packets.end(), picture.begin(), picture.end());
  }
  // One counter for each programme's audio, since continuity is counted by PID and the programmes'
  // packets are interleaved.
  std::vector<unsigned> counters(programmes.size(), 0);
  for (std::size_t at = 0;; at += framesPerPes) {
    bool any = false;
    for (std::size_t i = 0; i < programmes.size(); ++i) {
      const TsProgramme& g = programmes[i];
      // Programmes may differ in length: one that has run out is passed over while the others go
      // on, and the first round in which none has frames left ends the stream.
      if (at >= g.frames.size()) continue;
      any = true;
      Bytes payload;
      for (std::size_t j = at; j < std::min(g.frames.size(), at + framesPerPes); ++j)
        payload.insert(payload.end(), g.frames[j].begin(), g.frames[j].end());
      auto pes = tsPackets(pesPacket(payload, g.firstAudio + at * kTicks48k), g.audioPid, {counters[i]});
      counters[i] += static_cast<unsigned>(pes.size());
      for (Bytes& p : pes) {
        if (!g.scrambled) continue;
        p[3] = static_cast<std::uint8_t>(p[3] | 0x80);  // even key
        // Garbling starts behind the adaptation field, so PID, counter and stuffing stay readable,
        // while the PES header with its PTS is garbled along with the audio.
        const std::size_t from = (p[3] & 0x20) ? 5 + p[4] : 4;
        for (std::size_t b = from; b < p.size(); ++b) p[b] = static_cast<std::uint8_t>(p[b] ^ (0xA5 + b));
      }
      packets.insert(packets.end(), pes.begin(), pes.end());
    }
    if (!any) return packets;
  }
}

Bytes tsFile(const std::vector<Bytes>& packets, unsigned packetSize) {
  Bytes file;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packetSize == 192) {
      // Grows by 1000 a packet and is written high byte first: packet 300 gets 300000, or 00 04 93
      // E0.
      const auto code = static_cast<std::uint32_t>(i * 1000);
      file.insert(file.end(), {static_cast<std::uint8_t>(code >> 24), static_cast<std::uint8_t>(code >> 16),
                               static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)});
    }
    file.insert(file.end(), packets[i].begin(), packets[i].end());
    if (packetSize == 204) file.resize(file.size() + 16, 0x5A);
  }
  return file;
}

Bytes psFile(const std::vector<Bytes>& frames, unsigned substream, std::uint64_t firstPts) {
  Bytes file;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Bytes payload;
    // The substream's number, then one frame starting here, at offset 1, the first byte after this
    // header. As part of the payload these four bytes count in the PES length.
    if (substream != 0) payload = {static_cast<std::uint8_t>(substream), 1, 0, 1};
    payload.insert(payload.end(), frames[i].begin(), frames[i].end());
    if (substream != 0) {
      // MPEG-2 pack header, no stuffing.
      file.insert(file.end(), {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8});
    }
    const Bytes pes = pesPacket(payload, firstPts + i * kTicks48k);
    file.insert(file.end(), pes.begin(), pes.end());
  }
  return file;
}

std::vector<Bytes> programmeChange(std::size_t at, std::optional<unsigned> movedTo, std::size_t skipped,
                                   const ChangeOptions& options) {
  const auto F = stereoFrames(12, 100);
  std::vector<Bytes> packets = tsTables({{0x02, kChangeVideoPid}, {0x81, kChangeAudioPid}});
  // 320x240 at 25 pictures a second; a group of pictures; an intra picture; a slice of it.
  Bytes sized = {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x80, 0, 0, 1, 0xB8,
                 0, 8, 0, 0,    0,    0,    1,    0,    0,    0x0F, 0xFF, 0xF8, 0, 0, 1, 1};
  // The same 300 bytes as the plain payload, so both kinds of picture take the same number of
  // packets.
  sized.resize(300, 0x55);
  const Bytes payload = options.sizedPictures ? sized : Bytes(300, 0x55);
  const auto picture = [&](std::uint64_t pts, unsigned cc) {
    const auto video = tsPackets(pesPacket(payload, pts, 0xE0), kChangeVideoPid, {cc});
    packets.insert(packets.end(), video.begin(), video.end());
  };
  picture(90000, 0);
  unsigned pid = kChangeAudioPid, cc = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (k == at) {
      std::vector<PmtEntry> streams = {{0x02, kChangeVideoPid}};
      if (movedTo) streams.push_back({0x81, *movedTo});
      // Only the PMT is sent again, with version 1 to mark it as new; the PAT still holds. With
      // tableInPes it goes in before the last packet so far, which for at = 0 belongs to the
      // opening picture.
      packets.insert(packets.end() - (options.tableInPes ? 1 : 0), tsTables(streams, 1)[1]);
      // Ends the audio but not the stream: the two closing pictures still follow.
      if (!movedTo) break;
      pid = *movedTo;
      cc = 5;  // the new PID's counters are its own
    }
    // A skipped PES leaves cc alone, so the counters show no loss; only the PTS does, being worked
    // out from k. With at = 1 and skipped = 1 it goes from 90000 straight to 107280.
    if (k >= at && k < at + skipped) continue;
    const auto pes =
        tsPackets(pesPacket(concat({F[3 * k], F[3 * k + 1], F[3 * k + 2]}), 90000 + 3 * k * kTicks48k), pid, {cc});
    cc += static_cast<unsigned>(pes.size());
    packets.insert(packets.end(), pes.begin(), pes.end());
  }
  // The starts of the eleventh and twelfth frame, 118800 and 121680.
  picture(90000 + 10 * kTicks48k, 1);
  picture(90000 + 11 * kTicks48k, 2);
  return packets;
}

Bytes wav(const Bytes& data, const WavOptions& o) {
  Bytes b;
  tag(b, "RIFF");
  le32(b, 0);
  tag(b, "WAVE");
  tag(b, "fmt ");
  le32(b, 16);
  le16(b, o.formatTag);
  le16(b, 2);
  le32(b, 48000);
  le32(b, 192000);
  le16(b, 4);
  le16(b, 16);
  tag(b, "LIST");
  // The size leaves out the pad byte: five bytes count, six are written. A reader that skips just
  // five lands on the pad instead of the next chunk's id.
  le32(b, 5);
  b.insert(b.end(), {'I', 'N', 'F', 'O', 'x', 0});
  if (o.junkBefore > 0) {
    tag(b, "JUNK");
    le32(b, static_cast<std::uint32_t>(o.junkBefore));
    // Puts the data 8 + junkBefore bytes further on than kWavHeader says. No pad byte is added, so
    // junkBefore should be even.
    b.resize(b.size() + o.junkBefore);
  }
  tag(b, "data");
  // Without a size the field holds the largest value, as a writer leaves it that can't know the
  // length in advance.
  le32(b, o.sized ? static_cast<std::uint32_t>(data.size()) : 0xFFFFFFFFu);
  b.insert(b.end(), data.begin(), data.end());
  if (!o.trailingChunk.empty()) {
    tag(b, "junk");
    le32(b, static_cast<std::uint32_t>(o.trailingChunk.size()));
    b.insert(b.end(), o.trailingChunk.begin(), o.trailingChunk.end());
  }
  return b;
}

}  // namespace tolvek::test
