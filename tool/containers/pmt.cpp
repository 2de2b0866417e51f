/*
 * Reads a whole PMT section held in memory and the descriptors of its streams. pmtAudio walks the
 * stream entries and asks audioKind about each, keeping those that turn out to be AC-3 or E-AC-3.
 * pmtVersion checks the table id and the current_next bit, while pmtAudio checks only sizes.
 * readAudioLabels is a separate pass over one stream's descriptors that fills in its language and
 * purpose. Nothing is kept between calls.
 */
#include "pmt.h"

#include <string>

#include "bytes.h"
#include "formats.h"

namespace tolvek {
namespace {

// An AC-3 service type (bsmod): main, music and effects, visually impaired, hearing impaired,
// dialogue, commentary, emergency, voice-over.
constexpr AudioPurpose kServiceTypes[8] = {AudioPurpose::Main,
                                           AudioPurpose::MusicAndEffects,
                                           AudioPurpose::AudioDescription,
                                           AudioPurpose::HearingImpaired,
                                           AudioPurpose::Dialogue,
                                           AudioPurpose::Commentary,
                                           AudioPurpose::Emergency,
                                           AudioPurpose::VoiceOver};

// Three letters, or nothing: the report prints it as it is.
std::string languageCode(const std::uint8_t* p) {
  // Reads three bytes unchecked, so the caller must have made sure they are there.
  for (int i = 0; i < 3; ++i) {
    if (!((p[i] >= 'a' && p[i] <= 'z') || (p[i] >= 'A' && p[i] <= 'Z'))) return {};
  }
  return std::string(p, p + 3);
}

}  // namespace

bool isVideoStreamType(unsigned type) {
  switch (type) {
    case 0x01:
    case 0x02:
    case 0x10:
    case 0x1B:
    case 0x24:
    case 0x42:
    case 0xD1:
    case 0xEA:
      return true;
    default:
      return false;
  }
}

std::optional<unsigned> pmtVersion(const std::vector<std::uint8_t>& s) {
  // 16 bytes are the 12 fixed ones plus the 4 of the CRC.
  if (s.size() < 16 || s[0] != kTableIdPmt || (s[5] & 1) == 0) return std::nullopt;
  // With s[5] = 0xC7 the current_next bit is set and the version is 3.
  return (s[5] >> 1) & 0x1F;
}

std::vector<PmtAudio> pmtAudio(const std::vector<std::uint8_t>& s) {
  std::vector<PmtAudio> audio;
  // Also keeps size() - 4 below from wrapping around.
  if (s.size() < 16) return audio;
  // The upper four bits are not part of the length: F0 06 gives 6, so the entries start at 18.
  std::size_t i = 12 + (be16(&s[10]) & 0x0FFF);
  while (i + 5 <= s.size() - 4) {
    const std::size_t infoLength = be16(&s[i + 3]) & 0x0FFF;
    // An entry that would run into the CRC ends the walk; those found before it stay.
    if (i + 5 + infoLength > s.size() - 4) break;
    if (const auto eac3 = audioKind(s[i], &s[i + 5], infoLength))
      audio.push_back({be16(&s[i + 1]) & kPidMask, *eac3});
    i += 5 + infoLength;
  }
  return audio;
}

std::optional<bool> audioKind(unsigned type, const std::uint8_t* descriptors, std::size_t len) {
  if (type == kStreamTypeAtscAc3) return false;
  if (type == kStreamTypeAtscEac3) return true;
  if (type != kStreamTypePrivateData) return std::nullopt;
  // Only tags matter here, and the first AC-3 or E-AC-3 one decides.
  for (std::size_t i = 0; i + 2 <= len; i += 2 + descriptors[i + 1]) {
    if (descriptors[i] == kDescriptorDvbAc3) return false;
    if (descriptors[i] == kDescriptorDvbEac3) return true;
  }
  return std::nullopt;
}

void readAudioLabels(const std::uint8_t* d, std::size_t len, AudioStream& stream) {
  // Kept apart so that the order of the descriptors does not affect which source wins.
  std::optional<AudioPurpose> supplementary, iso, service;
  for (std::size_t i = 0; i + 2 <= len && i + 2 + d[i + 1] <= len; i += 2 + d[i + 1]) {
    const std::uint8_t* b = d + i + 2;
    const std::size_t n = d[i + 1];
    switch (d[i]) {
      case kDescriptorIso639Language: {
        if (n < 4) break;
        // The first valid code stays, unless a supplementary audio descriptor brings its own.
        if (stream.language.empty()) stream.language = languageCode(b);
        static constexpr AudioPurpose kTypes[4] = {AudioPurpose::Main, AudioPurpose::CleanEffects,
                                                   AudioPurpose::HearingImpaired, AudioPurpose::AudioDescription};
        // 0 is undefined: it says nothing against what other descriptors say.
        if (b[3] >= 1 && b[3] <= 3) iso = kTypes[b[3]];
        break;
      }
      case kDescriptorExtension: {
        if (n < 2 || b[0] != kExtensionSupplementaryAudio) break;
        static constexpr AudioPurpose kClasses[4] = {AudioPurpose::Main, AudioPurpose::AudioDescription,
                                                     AudioPurpose::HearingImpaired, AudioPurpose::SpokenSubtitles};
        const unsigned editorial = (b[1] >> 2) & 0x1F;
        // Classes from 4 up leave the choice to the other descriptors. For b[1] = 0x07 the class
        // is 1, audio description, and bit 0 announces a language code.
        if (editorial < 4) supplementary = kClasses[editorial];
        if ((b[1] & 1) && n >= 5) {
          if (const std::string code = languageCode(b + 2); !code.empty()) stream.language = code;
        }
        break;
      }
      case kDescriptorDvbAc3:
      case kDescriptorDvbEac3:
        // component_type follows the flags when its flag is set; service type in bits 3-5.
        if (n >= 2 && (b[0] & 0x80)) service = kServiceTypes[(b[1] >> 3) & 7];
        break;
      case kDescriptorAtscAc3:
        // The top three bits: 0x40 gives 2, audio description.
        if (n >= 3) service = kServiceTypes[b[2] >> 5];
        break;
      default:
        break;
    }
  }
  // A supplementary class of 0 counts as set, so its Main beats an ISO 639 type of hearing
  // impaired.
  stream.purpose = supplementary ? *supplementary : iso ? *iso : service ? *service : AudioPurpose::Main;
}

}  // namespace tolvek
