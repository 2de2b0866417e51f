#!/usr/bin/env python3
"""Writes a corpus of damaged captures of every container the tool reads into FOLDER:
    scripts/make_damaged_captures.py FOLDER

ffmpeg encodes the clean sources (AC-3 at 48 and 44.1 kHz, E-AC-3; raw, byte-swapped, WAV,
IEC 61937, bare PES packets, transport streams of 188, 192 and 204-byte packets named the ATSC
and the DVB way, DVD and MPEG program streams, with and without video); each is then damaged
in a handful of ways chosen by a fixed seed, so that two runs on one machine write the same
files."""

import os
import random
import subprocess
import sys


def ffmpeg(out, *args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args, "-fflags", "+bitexact", out],
                   check=True)


def sine(rate, seconds):
    return ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={rate}:duration={seconds}"]


def video(seconds):
    return ["-f", "lavfi", "-i", f"testsrc=size=160x120:rate=25:duration={seconds}"]


def sources(tmp):
    """Clean files as (name, path, packet size or 0)."""
    made = []

    def add(name, packet, *args):
        path = os.path.join(tmp, name)
        ffmpeg(path, *args)
        made.append((name, path, packet))

    add("stereo48.ac3", 0, *sine(48000, 2), "-ac", "2", "-c:a", "ac3", "-b:a", "192k", "-f", "ac3")
    add("mono44.ac3", 0, *sine(44100, 2), "-ac", "1", "-c:a", "ac3", "-b:a", "96k", "-f", "ac3")
    add("stereo48.eac3", 0, *sine(48000, 2), "-ac", "2", "-c:a", "eac3", "-b:a", "96k", "-f", "eac3")
    add("stereo48.wav", 0, *sine(48000, 2), "-ac", "2", "-c:a", "ac3", "-b:a", "192k", "-f", "wav")
    add("stereo48.spdif", 0, *sine(48000, 2), "-ac", "2", "-c:a", "ac3", "-b:a", "192k", "-f", "spdif")
    add("audio.ts", 188, *sine(48000, 3), "-ac", "2", "-c:a", "ac3", "-b:a", "192k", "-f", "mpegts")
    add("audio44.ts", 188, *sine(44100, 3), "-ac", "2", "-c:a", "ac3", "-b:a", "160k", "-f", "mpegts")
    add("eac3.ts", 188, *sine(48000, 3), "-ac", "2", "-c:a", "eac3", "-b:a", "96k", "-f", "mpegts")
    # DVB: AC-3 and E-AC-3 named by descriptor rather than by stream type.
    add("dvb-ac3.ts", 188, *sine(48000, 3), "-ac", "2", "-c:a", "ac3", "-b:a", "192k", "-f", "mpegts",
        "-mpegts_flags", "system_b")
    add("dvb-eac3.ts", 188, *sine(48000, 3), "-ac", "2", "-c:a", "eac3", "-b:a", "96k", "-f", "mpegts",
        "-mpegts_flags", "system_b")
    add("video.ts", 188, *video(3), *sine(48000, 3), "-c:v", "mpeg2video", "-c:a", "ac3", "-b:a", "192k",
        "-f", "mpegts")
    add("video.m2ts", 192, *video(3), *sine(48000, 3), "-c:v", "mpeg2video", "-c:a", "ac3", "-b:a", "192k",
        "-f", "mpegts", "-mpegts_m2ts_mode", "1")
    add("video.vob", 2048, *video(3), *sine(48000, 3), "-c:v", "mpeg2video", "-c:a", "ac3", "-b:a", "192k",
        "-f", "vob")
    add("audio.mpg", 2048, *sine(48000, 3), "-c:a", "ac3", "-b:a", "192k", "-f", "mpeg")
    # 204-byte packets: 16 parity bytes after each 188-byte packet.
    with open(os.path.join(tmp, "audio.ts"), "rb") as f:
        ts = f.read()
    path = os.path.join(tmp, "parity.ts")
    with open(path, "wb") as f:
        for k in range(0, len(ts) - 187, 188):
            f.write(ts[k:k + 188] + bytes([0x5A] * 16))
    made.append(("parity.ts", path, 204))
    # Bare PES packets of private stream 1, one frame each, the payload the stream itself.
    with open(os.path.join(tmp, "stereo48.ac3"), "rb") as f:
        raw = f.read()
    path = os.path.join(tmp, "bare.pes")
    with open(path, "wb") as f:
        for k in range(0, len(raw) - 767, 768):
            pts = 90000 + k // 768 * 2880
            stamp = bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, ((pts >> 14) & 0xFE) | 1,
                           (pts >> 7) & 0xFF, ((pts << 1) & 0xFE) | 1])
            body = bytes([0x81, 0x80, 5]) + stamp + raw[k:k + 768]
            f.write(bytes([0, 0, 1, 0xBD, len(body) >> 8, len(body) & 0xFF]) + body)
    made.append(("bare.pes", path, 0))
    # Byte-swapped: each 16-bit word turned round.
    with open(os.path.join(tmp, "stereo48.ac3"), "rb") as f:
        raw = f.read()
    path = os.path.join(tmp, "stereo48.swapped")
    with open(path, "wb") as f:
        f.write(bytes(raw[k ^ 1] for k in range(len(raw) - len(raw) % 2)))
    made.append(("stereo48.swapped", path, 0))
    return made


def damaged(data, packet, rng):
    """The ways one file is damaged, each as (label, bytes)."""
    unit = packet or 256
    n = len(data)

    def spot():
        return rng.randrange(0, max(1, n - 4 * unit)) // unit * unit

    def drop(count):
        out = bytearray(data)
        for _ in range(count):
            at = spot()
            del out[at:at + unit * rng.randint(1, 20)]
        return bytes(out)

    def flips(count):
        out = bytearray(data)
        for _ in range(count):
            out[rng.randrange(n)] ^= 1 << rng.randrange(8)
        return bytes(out)

    def junk():
        at = rng.randrange(n)
        return data[:at] + bytes(rng.randrange(256) for _ in range(rng.randint(10, 3000))) + data[at:]

    def repeat():
        at = spot()
        return data[:at + 40 * unit] + data[at:]

    def zeros():
        at = spot()
        return data[:at] + bytes(unit * 8) + data[at + unit * 8:]

    return [
        ("clean", data),
        ("drop1", drop(1)),
        ("drop5", drop(5)),
        ("flips20", flips(20)),
        ("flips300", flips(300)),
        ("junk", junk()),
        ("repeat", repeat()),
        ("zeros", zeros()),
        ("cut", data[n // 7:n - n // 5]),
        ("mixed", flips(40)[: n - 100]),
    ]


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    tmp = os.path.join(folder, ".clean")
    os.makedirs(tmp, exist_ok=True)
    for name, path, packet in sources(tmp):
        with open(path, "rb") as f:
            data = f.read()
        rng = random.Random(name)
        for label, out in damaged(data, packet, rng):
            with open(os.path.join(folder, f"{label}-{name}"), "wb") as f:
                f.write(out)
    for name in os.listdir(tmp):
        os.remove(os.path.join(tmp, name))
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
