// The numbers the formats define, each named once: AC-3 frames, the MPEG system layer (PES
// packets, transport and program streams) and WAV format tags.
#pragma once

#include <cstdint>

namespace tolvek {

// AC-3 and E-AC-3: every frame starts with the syncword 0x0B77.
constexpr std::uint8_t kSyncwordFirst = 0x0B;
constexpr std::uint8_t kSyncwordSecond = 0x77;
constexpr bool isSyncword(std::uint8_t first, std::uint8_t second) {
  return first == kSyncwordFirst && second == kSyncwordSecond;
}
inline bool startsWithSyncword(const std::uint8_t* p) { return isSyncword(p[0], p[1]); }

// PES timestamps count a 90 kHz clock in 33 bits.
constexpr std::uint64_t kPtsPerSecond = 90000;
constexpr std::uint64_t kPtsWrap = std::uint64_t{1} << 33;

// Start codes of a program stream, and the PES stream id DVD audio comes in.
constexpr std::uint8_t kEndCode = 0xB9;
constexpr std::uint8_t kPackHeader = 0xBA;
constexpr std::uint8_t kSystemHeader = 0xBB;
constexpr std::uint8_t kPrivateStream1 = 0xBD;
// DVD: AC-3 in the private stream 1 substreams 0x80-0x87.
constexpr unsigned kFirstAc3Substream = 0x80;
constexpr unsigned kLastAc3Substream = 0x87;
constexpr bool isAc3Substream(unsigned id) { return id >= kFirstAc3Substream && id <= kLastAc3Substream; }

// Transport streams.
constexpr std::uint8_t kTsSyncByte = 0x47;
constexpr unsigned kPidMask = 0x1FFF;
constexpr unsigned kPidPat = 0;
// Stream types in a PMT: ATSC names AC-3 and E-AC-3 by type; DVB carries them as private data
// and names them by a descriptor.
constexpr unsigned kStreamTypeAtscAc3 = 0x81;
constexpr unsigned kStreamTypeAtscEac3 = 0x87;
constexpr unsigned kStreamTypePrivateData = 0x06;
constexpr std::uint8_t kDescriptorDvbAc3 = 0x6A;
constexpr std::uint8_t kDescriptorDvbEac3 = 0x7A;
// PMT descriptors that say what an audio stream is for.
constexpr std::uint8_t kDescriptorIso639Language = 0x0A;
constexpr std::uint8_t kDescriptorAtscAc3 = 0x81;
constexpr std::uint8_t kDescriptorExtension = 0x7F;
constexpr std::uint8_t kExtensionSupplementaryAudio = 0x06;
// PSI table ids.
constexpr std::uint8_t kTableIdPat = 0x00;
constexpr std::uint8_t kTableIdPmt = 0x02;

// IEC 61937: the sync words Pa and Pb that open a burst, little-endian in the file.
constexpr std::uint16_t kIecPa = 0xF872;
constexpr std::uint16_t kIecPb = 0x4E1F;

// WAV format tags.
constexpr std::uint16_t kWavTagPcm = 0x0001;
constexpr std::uint16_t kWavTagFloat = 0x0003;
constexpr std::uint16_t kWavTagIec61937 = 0x0092;
constexpr std::uint16_t kWavTagExtensible = 0xFFFE;

}  // namespace tolvek
