/*
 * Turns what the probe found into a line of text. Container::describe goes by the packing: a
 * capture gets describeCapture's text followed by the chosen stream's own description, anything
 * else an optional WAV prefix and a fixed phrase. AudioStream::labels is separate, and nothing
 * here calls it.
 */
#include "container.h"

#include <cstdio>

#include "formats.h"

namespace tolvek {

std::string AudioStream::describe(Packing packing) const {
  char text[80];
  const char* codec = eac3 ? "E-AC-3" : "AC-3";
  if (packing == Packing::Transport) {
    // The PID is given in hex and decimal: id 257 of program 1 in AC-3 reads "PID 0x0101 (257),
    // AC-3, program 1".
    std::snprintf(text, sizeof text, "PID 0x%04X (%u), %s", id, id, codec);
    std::string s = text;
    return s + (program ? ", program " + std::to_string(program) : ", found without a PMT");
  }
  if (isAc3Substream(id)) {
    std::snprintf(text, sizeof text, "%s substream 0x%02X of private stream 1", codec, id);
  } else {
    std::snprintf(text, sizeof text, "%s in PES packets of stream 0x%02X", codec, id);
  }
  return text;
}

std::string AudioStream::labels() const {
  // Indexed by the value of AudioPurpose, so the order must match the enumerators, and a new
  // purpose needs its entry here.
  static const char* const kPurposes[] = {
      "main",     "clean effects", "hearing impaired", "audio description", "commentary", "music and effects",
      "dialogue", "emergency",     "voice-over",       "spoken subtitles"};
  if (program == 0) return {};
  return ", " + (language.empty() ? std::string("language not given") : language) + ", " +
         kPurposes[static_cast<int>(purpose)];
}

std::string Container::describeCapture() const {
  if (packing == Packing::Program) return "MPEG program stream";
  std::string s = "MPEG transport stream, " + std::to_string(packetSize) + "-byte packets";
  if (packetSize == 192) s += " with time codes (M2TS)";
  if (packetSize == 204) s += " with parity";
  return s;
}

std::string Container::describe() const {
  std::string s;
  // Captures return here without a mention of any WAV tag; chosen must be a valid index into
  // streams.
  if (packing == Packing::Transport || packing == Packing::Program)
    return describeCapture() + "; audio " + streams[chosen].describe(packing);
  if (wavFormatTag != 0) {
    char tag[40];
    std::snprintf(tag, sizeof tag, "WAV file (format tag 0x%04X), ", wavFormatTag);
    s = tag;
  }
  switch (packing) {
    case Packing::Raw:
      s += "AC-3 stream";
      break;
    case Packing::ByteSwapped:
      s += "byte-swapped AC-3 stream";
      break;
    case Packing::Iec61937:
      s += "AC-3 in IEC 61937 bursts";
      break;
    case Packing::Transport:
    case Packing::Program:
      break;
  }
  return s;
}

}  // namespace tolvek
