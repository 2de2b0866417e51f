#!/usr/bin/env bash
# Runs the libFuzzer target (built by CMake with -DTOLVEK_FUZZ=ON, clang++) with FOLDER as its
# working folder: tool/fuzz/run_fuzz.sh BINARY FOLDER [LIBFUZZER OPTIONS...]
# The seed corpus is made with ffmpeg where it is installed; regressions/ holds the inputs that
# once failed fuzz_stream, regressions-<name>/ those of another target (fuzz_recording: the
# recording written back), named after the binary.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$1
out=$2
shift 2
name=$(basename "$binary")
regressions=$here/regressions
[[ $name == fuzz_stream ]] || regressions=$here/regressions-${name#fuzz_}
mkdir -p "$out/corpus" "$out/seeds"

if command -v ffmpeg >/dev/null && [[ -z $(ls -A "$out/seeds") ]]; then
  gen() { ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=$1:duration=0.2" "${@:2}"; }
  gen 48000 -ac 2 -c:a ac3 -b:a 96k "$out/seeds/stereo.ac3"
  gen 44100 -ac 1 -c:a ac3 -b:a 64k "$out/seeds/mono.ac3"
  gen 48000 -ac 2 -c:a eac3 -b:a 96k "$out/seeds/stereo.eac3"
  gen 48000 -ac 2 -c:a ac3 -b:a 96k "$out/seeds/stereo.wav"
  gen 48000 -ac 2 -c:a ac3 -b:a 96k -f spdif "$out/seeds/stereo.spdif"
  gen 48000 -ac 2 -c:a ac3 -b:a 96k -f mpegts "$out/seeds/stereo.ts"
  gen 48000 -ac 2 -c:a eac3 -b:a 96k -f mpegts -mpegts_flags system_b "$out/seeds/stereo-dvb.ts"
  gen 48000 -ac 2 -c:a ac3 -b:a 96k -f mpegts -mpegts_m2ts_mode 1 "$out/seeds/stereo.m2ts"
  gen 48000 -ac 2 -c:a ac3 -b:a 96k -f vob "$out/seeds/stereo.vob"
  video=(-f lavfi -i testsrc=size=32x24:rate=25:duration=0.2 -c:v mpeg2video)
  gen 48000 "${video[@]}" -ac 2 -c:a ac3 -b:a 96k -f mpegts "$out/seeds/with-video.ts"
  gen 48000 "${video[@]}" -ac 2 -c:a ac3 -b:a 96k -f vob "$out/seeds/with-video.vob"
  # Recordings with a picture and several AC-3 streams: in 192-byte packets, with null packets
  # to fill a fixed rate, and one E-AC-3 stream among them.
  several=(-map 1:v -map 0:a -map 0:a -c:a:0 ac3 -b:a:0 96k -ac:a:0 2 -c:a:1 ac3 -b:a:1 64k -ac:a:1 1)
  gen 48000 "${video[@]}" "${several[@]}" -f mpegts "$out/seeds/two-ac3.ts"
  gen 48000 "${video[@]}" "${several[@]}" -f mpegts -mpegts_m2ts_mode 1 "$out/seeds/two-ac3.m2ts"
  gen 48000 "${video[@]}" "${several[@]}" -f mpegts -muxrate 1000000 "$out/seeds/two-ac3-nulls.ts"
  gen 48000 "${video[@]}" -map 1:v -map 0:a -map 0:a -map 0:a -c:a:0 ac3 -b:a:0 96k -c:a:1 eac3 -b:a:1 96k \
    -c:a:2 ac3 -b:a:2 64k -ac 2 -f mpegts "$out/seeds/three-audio.ts"
  # 204-byte packets (16 parity bytes after each), and bare PES packets of one frame each.
  python3 - "$out/seeds" <<'PY'
import sys
seeds = sys.argv[1]
for name in ("stereo", "two-ac3"):
    ts = open(seeds + "/" + name + ".ts", "rb").read()
    open(seeds + "/" + name + "-204.ts", "wb").write(b"".join(ts[i:i + 188] + bytes(16) for i in range(0, len(ts), 188)))
ac3 = open(seeds + "/stereo.ac3", "rb").read()
out = b""
for i in range(0, len(ac3) - 383, 384):
    frame = ac3[i:i + 384]
    pts = 90000 + (i // 384) * 2880
    stamp = bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, ((pts >> 14) & 0xFE) | 1, (pts >> 7) & 0xFF, ((pts << 1) & 0xFE) | 1])
    body = bytes([0x81, 0x80, 5]) + stamp + frame
    out += bytes([0, 0, 1, 0xBD, len(body) >> 8, len(body) & 0xFF]) + body
open(seeds + "/stereo.pes", "wb").write(out)
# The programme's tables move the audio to another PID halfway: the PMT's next version names
# it on 0x102, and the audio goes on there from its next PES.
def crc32(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc
ts = open(seeds + "/with-video.ts", "rb").read()
packets = [bytearray(ts[i:i + 188]) for i in range(0, len(ts) - 187, 188)]
pmt = next(bytearray(p) for p in packets if ((p[1] & 0x1F) << 8) | p[2] == 0x1000 and p[1] & 0x40)
section = pmt[5:5 + 3 + (((pmt[6] & 0x0F) << 8) | pmt[7])]
section[5] = 0xC1 | ((((section[5] >> 1) + 1) & 0x1F) << 1)
i = 12 + (((section[10] & 0x0F) << 8) | section[11])
while i + 5 <= len(section) - 4:
    if ((section[i + 1] & 0x1F) << 8) | section[i + 2] == 0x101:
        section[i + 1:i + 3] = bytes([0xE1, 0x02])
    i += 5 + (((section[i + 3] & 0x0F) << 8) | section[i + 4])
pmt[5:5 + len(section)] = section[:-4] + crc32(section[:-4]).to_bytes(4, "big")
packets.insert(len(packets) // 2, pmt)
state = "before"
for p in packets:
    pid = ((p[1] & 0x1F) << 8) | p[2]
    if p is pmt:
        state = "tables"
    if pid == 0x101 and state == "tables" and p[1] & 0x40:
        state = "moved"
    if pid == 0x101 and state == "moved":
        p[1:3] = bytes([(p[1] & 0xE0) | 0x01, 0x02])
open(seeds + "/with-video-pid-moved.ts", "wb").write(b"".join(packets))
PY
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# Inputs that once failed run first, every time; new finds go to the first folder only. A unit
# that takes over ten seconds is a failure: time out of proportion to the input is a fault, and
# a unit takes milliseconds, so a loaded machine stays far inside the limit.
exec "$binary" -max_len=65536 -timeout=10 "$@" "$out/corpus" "$out/seeds" "$regressions"
