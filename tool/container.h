// What the probe found: how the AC-3 stream is packed, and the audio streams a capture holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvek {

enum class Packing { Raw, ByteSwapped, Iec61937, Transport, Program };

// What a programme's tables say an audio stream is for; main when they say nothing.
enum class AudioPurpose {
  Main,
  CleanEffects,
  HearingImpaired,
  AudioDescription,
  Commentary,
  MusicAndEffects,
  Dialogue,
  Emergency,
  VoiceOver,
  SpokenSubtitles,
};

// An AC-3 or E-AC-3 stream that a transport or program stream carries.
struct AudioStream {
  // Transport: the PID. Program: the private stream 1 substream (0x80-0x87), or the PES
  // stream id when the payload is the bare stream.
  unsigned id = 0;
  bool eac3 = false;
  unsigned program = 0;  // transport: the program number; 0 when found without a PMT
  std::string language;  // ISO 639-2 code from the PMT; empty when it gives none
  AudioPurpose purpose = AudioPurpose::Main;
  // Transport: the PIDs of its programme's picture and PCR, which tell a dropout from a splice.
  std::optional<unsigned> videoPid;
  std::optional<unsigned> pcrPid;
  std::optional<unsigned> pmtPid;  // transport: its programme's PMT, which may move it
  // Transport: where its own programme's picture starts (90 kHz), as Container::firstVideoPts.
  std::optional<std::uint64_t> firstVideoPts;
  // Transport: its packets are scrambled (pay-TV recorded without descrambling).
  bool scrambled = false;

  std::string describe(Packing packing) const;
  // Language and purpose as the report lists them, e.g. ", eng, audio description"; empty for
  // a stream that no PMT names.
  std::string labels() const;
};

// Which audio stream to repair: the index-th found (from 1), the one with this id, or with
// neither the one a viewer hears: the first main stream.
struct StreamChoice {
  std::optional<unsigned> index;
  std::optional<unsigned> id;
};

struct Container {
  Packing packing = Packing::Raw;
  std::uint16_t wavFormatTag = 0;  // 0 when the input is not a WAV file
  std::uint64_t dataStart = 0;     // the WAV data chunk, the first packet, or the whole file
  std::uint64_t dataEnd = 0;
  unsigned swapPhase = 0;            // byte-swapped: offset parity of the first swapped word
  unsigned packetSize = 0;           // transport: 188, 192 (time code first) or 204 (parity after)
  std::vector<AudioStream> streams;  // transport and program streams, in the order found
  std::size_t chosen = 0;            // the one to repair
  // 90 kHz, when the capture holds video: where the picture's time starts, the timestamp of
  // the first picture sent (as PictureStart takes it).
  std::optional<std::uint64_t> firstVideoPts;

  std::string describe() const;
  // A capture without the audio chosen: "MPEG transport stream, 188-byte packets".
  std::string describeCapture() const;
};

}  // namespace tolvek
