// Synthetic transport and program streams for the tool's tests: PES packets cut into packets
// that a test can then drop, repeat or damage one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Support.h"

namespace tolvek::test {

constexpr std::uint64_t kTicks48k = 2880;  // one AC-3 frame at 48 kHz, at 90 kHz

// A PES packet with an MPEG-2 header and, when given, a PTS.
Bytes pesPacket(const Bytes& payload, std::optional<std::uint64_t> pts, std::uint8_t streamId = 0xBD);

struct TsPacketOptions {
  unsigned firstCounter = 0;
  bool discontinuity = false;  // flagged on the first packet
};

// Splits a PES packet into 188-byte transport packets of pid, with running continuity
// counters; the last one is filled up with adaptation field stuffing.
std::vector<Bytes> tsPackets(const Bytes& pes, unsigned pid, const TsPacketOptions& options = {});

// A PAT naming program 1 with its PMT on PID 0x1000, and that PMT: PCR on the first stream,
// then each stream as (stream type, PID, descriptor tag or 0, further descriptors whole).
struct PmtEntry {
  unsigned type;
  unsigned pid;
  unsigned descriptor = 0;
  Bytes more = {};
};
// A PMT of another version, as a programme boundary brings one, names the streams anew.
std::vector<Bytes> tsTables(const std::vector<PmtEntry>& streams, unsigned version = 0);

// A packet of pid with an adaptation field alone, holding a PCR of base (90 kHz).
Bytes pcrPacket(unsigned pid, std::uint64_t base);

// One AC-3 stream in a transport stream: the tables, then framesPerPes frames a PES with the
// PTS running from firstPts. Continuity counters run on across PES packets.
std::vector<Bytes> tsStream(const std::vector<Bytes>& frames, unsigned framesPerPes = 1,
                            std::uint64_t firstPts = 90000, unsigned pid = 0x100);

// The frames as one stream cut into PES packets of payloadBytes each, across the frames,
// each stamped with the PTS of the first frame that starts in it (none where none does), the
// frames ticks apart from firstPts on; each PES as its transport packets, counters running on.
std::vector<std::vector<Bytes>> tsPesAcrossFrames(const std::vector<Bytes>& frames, std::size_t payloadBytes,
                                                  std::uint64_t firstPts = 90000, unsigned pid = 0x100,
                                                  std::uint64_t ticks = kTicks48k);

// A programme of a transport stream that tsProgrammes makes: its PMT, its picture (which
// carries its PCR) and its AC-3 audio, each on a PID of its own, on a time base of its own.
struct TsProgramme {
  unsigned pmtPid;
  unsigned videoPid;
  unsigned audioPid;
  std::vector<Bytes> frames;
  std::uint64_t firstPicture;  // 90 kHz: one picture, before the audio
  std::uint64_t firstAudio;    // 90 kHz, the frames framesPerPes a PES from there
  bool scrambled = false;      // the audio's packets flagged scrambled, their payload garbled
};

// A PAT naming programme 1, 2, ... for the programmes in order, their PMTs, then each one's
// PCR and picture, then their audio PES packets in turn.
std::vector<Bytes> tsProgrammes(const std::vector<TsProgramme>& programmes, unsigned framesPerPes = 3);

// Twelve frames, stereoFrames(12, 100), three a PES on kChangeAudioPid, beside a picture on
// kChangeVideoPid that starts with them and ends with the twelfth (its last two pictures a
// frame apart); before PES at, a new version of the PMT names the audio on movedTo instead
// (none: no audio at all), and skipped PES packets from there on are never sent.
inline constexpr unsigned kChangeVideoPid = 0x1FF, kChangeAudioPid = 0x101;
struct ChangeOptions {
  // Each picture an intra picture behind a sequence header, which gives the size a Matroska
  // writer needs; else 300 bytes that tell nothing.
  bool sizedPictures = false;
  // The new PMT comes before the last packet of the PES before it.
  bool tableInPes = false;
};
std::vector<Bytes> programmeChange(std::size_t at, std::optional<unsigned> movedTo, std::size_t skipped,
                                   const ChangeOptions& options = {});

// Joins packets into a file of 188-byte packets, 192 (with a 4-byte time code before each)
// or 204 (with 16 parity bytes after each).
Bytes tsFile(const std::vector<Bytes>& packets, unsigned packetSize = 188);

// A program stream: per frame a pack header and a private stream 1 PES with substream
// header (substream 0x80-0x87), or, with substream 0, bare PES packets of the frames.
Bytes psFile(const std::vector<Bytes>& frames, unsigned substream = 0x80, std::uint64_t firstPts = 90000);

// v as two bytes, the low one first, at the end of b.
void le16(Bytes& b, unsigned v);

// A WAV file: fmt, an odd-sized LIST chunk (so the pad byte matters), a JUNK chunk of
// junkBefore zero bytes when asked for, the data chunk holding data, then trailingChunk as a
// chunk of its own when given.
struct WavOptions {
  std::uint16_t formatTag = 0x2000;
  bool sized = true;
  Bytes trailingChunk;  // after the data chunk
  std::size_t junkBefore = 0;
};
Bytes wav(const Bytes& data, const WavOptions& o = {});
// Where wav's data starts, without junkBefore.
constexpr std::size_t kWavHeader = 12 + 24 + 14 + 8;

}  // namespace tolvek::test
