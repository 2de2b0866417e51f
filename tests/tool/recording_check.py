#!/usr/bin/env python3
"""The whole recording written back: OUTPUT named .mkv (or .mka) gets the capture's programme
with every AC-3 stream repaired, and ffmpeg and mkvtoolnix judge what came out.

Each capture of the table is a flash-and-beep recording: a picture white on one frame each
second, and on every AC-3 stream a 1 kHz beep of one frame's length on the same instants, with
the damage of its row put in. For each recording written:

- every beep of every repaired stream lands on its flash within one audio frame, with beeps
  found at the start, in the middle and at the end;
- every repaired stream decodes without an error with CRC checking, and lasts as long as the
  picture;
- every track has the language and flags the capture gave it, the default track is the one a
  viewer hears, and `mkvmerge -i` and `ffprobe` read the file without a warning.

Usage: recording_check.py TOLVEK_EXE [CACHE_FOLDER] [ROW...]
Exits 77 (skipped) without ffmpeg or mkvmerge, unless TOLVEK_REQUIRE_FFMPEG is set.
"""
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from first_priority import crc32_mpeg
from flashbeep import FRAME, PICTURE_RATE, RATE, beep_onsets, encoded, flashes, missing_tools, run


class Encoder:
    """ffmpeg runs whose outputs are kept in the cache folder, by their arguments."""

    def __init__(self, cache, folder):
        self.cache = cache
        self.folder = folder

    def ffmpeg(self, name, args):
        return encoded(self.cache or self.folder, "rec" + os.path.splitext(name)[1], args)


def beep_source(seconds, lead=0.0, rate=RATE):
    """Beeps at the picture's whole seconds, for audio that starts lead seconds after it."""
    return ["-itsoffset", str(lead), "-f", "lavfi", "-i",
            f"aevalsrc='if(lt(mod(t+{lead},1),{FRAME}),0.5*sin(2*PI*1000*t),0)':s={rate}:d={seconds - lead}"]


def picture_source(seconds):
    return ["-f", "lavfi", "-i",
            f"color=c=black:s=64x48:r={PICTURE_RATE}:d={seconds},"
            f"drawbox=c=white:t=fill:enable='eq(mod(n,{PICTURE_RATE}),0)'"]


# ---- damage, on transport packets ----

def packets(data, size):
    return [data[i:i + size] for i in range(0, len(data) - size + 1, size)]


def sync_at(size):
    return 4 if size == 192 else 0


def pid_of(packet, size):
    s = sync_at(size)
    return ((packet[s + 1] & 0x1F) << 8) | packet[s + 2]


def pes_pts(packet, size):
    """The PTS of a PES packet starting in this transport packet, or None."""
    s = sync_at(size)
    if not packet[s + 1] & 0x40:
        return None
    offset = s + 4
    if packet[s + 3] & 0x20:
        offset += 1 + packet[s + 4]
    p = packet[offset:]
    if len(p) < 14 or p[:3] != b"\0\0\1" or not p[7] & 0x80:
        return None
    return (((p[9] >> 1) & 7) << 30) | (p[10] << 22) | ((p[11] >> 1) << 15) | (p[12] << 7) | (p[13] >> 1)


def cut_mid_gop(data, size, seconds):
    """The capture from a packet some way into a GOP: the recording tuned in there."""
    ps = packets(data, size)
    start = int(len(ps) * seconds)
    return b"".join(ps[start:])


def drop_audio_packets(data, size, pids, share, seed):
    rng = random.Random(seed)
    return b"".join(p for p in packets(data, size) if pid_of(p, size) not in pids or rng.random() > share)


def dropout(data, size, video_pid, start, length):
    """Every packet from the one with the first picture at start seconds on to the one with the
    first picture at start + length: the signal gone."""
    ps = packets(data, size)
    first = None
    out = []
    cut_from = cut_to = None
    for i, p in enumerate(ps):
        if pid_of(p, size) != video_pid:
            continue
        pts = pes_pts(p, size)
        if pts is None:
            continue
        if first is None:
            first = pts
        t = (pts - first) / 90000
        if cut_from is None and t >= start:
            cut_from = i
        if cut_to is None and t >= start + length:
            cut_to = i
    out = ps[:cut_from] + ps[cut_to:]
    return b"".join(out)


def with_parity(data):
    """188-byte packets as 204: 16 bytes of (meaningless) parity after each."""
    return b"".join(p + bytes(16) for p in packets(data, 188))


def pes_header(pts, stream_id, payload_len):
    p = pts
    stamp = bytes([0x21 | ((p >> 29) & 0x0E), (p >> 22) & 0xFF, ((p >> 14) & 0xFE) | 1, (p >> 7) & 0xFF,
                   ((p << 1) & 0xFE) | 1])
    return b"\0\0\1" + bytes([stream_id]) + struct.pack(">H", payload_len + 8) + b"\x84\x80\x05" + stamp


def with_subtitles(data, video_pid, pid=0x200, pmt_pid=0x1000):
    """DVB subtitles added to a capture of ffmpeg's: the PMT names a subtitle stream (English,
    for the hard of hearing), and each second of the picture gets a display set on it."""
    out = []
    cc = 0
    first = None
    next_second = 0
    for p in packets(data, 188):
        p = bytearray(p)
        packet_pid = pid_of(p, 188)
        if packet_pid == pmt_pid and p[1] & 0x40:
            section = bytes(p[5:5 + 3 + (((p[6] & 0x0F) << 8) | p[7])])
            body = section[:-4]
            descriptor = bytes([0x59, 8]) + b"eng" + bytes([0x20, 0, 1, 0, 1])
            body += bytes([0x06, 0xE0 | (pid >> 8), pid & 0xFF, 0xF0, len(descriptor)]) + descriptor
            body = body[:1] + struct.pack(">H", 0xB000 | (len(body) + 4 - 3)) + body[3:]
            section = body + struct.pack(">I", crc32_mpeg(body))
            p = bytearray(p[:5] + section + b"\xff" * (188 - 5 - len(section)))
        if packet_pid == video_pid:
            pts = pes_pts(p, 188)
            if pts is not None:
                first = pts if first is None else first
                if pts - first >= next_second * 90000:
                    # A page with no regions, then the end of the display set.
                    segments = (b"\x0f\x10\x00\x01\x00\x02\x05\x00" + b"\x0f\x80\x00\x01\x00\x00")
                    payload = b"\x20\x00" + segments + b"\xff"
                    pes = pes_header(pts, 0xBD, len(payload)) + payload
                    stuffing = 184 - len(pes)
                    header = bytes([0x47, 0x40 | (pid >> 8), pid & 0xFF, 0x30 | cc, stuffing - 1, 0])
                    out.append(header + b"\xff" * (stuffing - 2) + pes)
                    cc = (cc + 1) % 16
                    next_second += 1
        out.append(bytes(p))
    return b"".join(out)


def pmt_moved(packet, old, new):
    """A PMT of ffmpeg's, one section in one packet, as its next version: the stream on old
    named on new instead."""
    p = bytearray(packet)
    length = ((p[6] & 0x0F) << 8) | p[7]
    section = bytearray(p[5:5 + 3 + length])
    section[5] = 0xC1 | ((((section[5] >> 1) + 1) & 0x1F) << 1)
    i = 12 + (((section[10] & 0x0F) << 8) | section[11])
    while i + 5 <= len(section) - 4:
        if ((section[i + 1] & 0x1F) << 8) | section[i + 2] == old:
            section[i + 1] = 0xE0 | (new >> 8)
            section[i + 2] = new & 0xFF
        i += 5 + (((section[i + 3] & 0x0F) << 8) | section[i + 4])
    body = bytes(section[:-4])
    p[5:5 + len(section)] = body + struct.pack(">I", crc32_mpeg(body))
    return bytes(p)


def move_audio(data, video_pid, old, new, at, pmt_pid=0x1000):
    """The programme's tables move the audio from old to new at the picture's at seconds, as
    a channel does at a programme boundary: every PMT from there on is the new version, and
    the audio goes on on new from its next PES, its counters running on."""
    out = []
    first = None
    # "due" once the picture reaches at, "tables" once the new PMT is out, "moved" once the
    # audio follows.
    state = "before"
    for p in packets(data, 188):
        pid = pid_of(p, 188)
        if pid == video_pid and state == "before" and (pts := pes_pts(p, 188)) is not None:
            first = pts if first is None else first
            state = "due" if pts - first >= at * 90000 else state
        if pid == pmt_pid and p[1] & 0x40 and state != "before":
            p = pmt_moved(p, old, new)
            state = "tables" if state == "due" else state
        if pid == old and state == "tables" and p[1] & 0x40:
            state = "moved"
        if pid == old and state == "moved":
            p = bytes([p[0], (p[1] & 0xE0) | (new >> 8), new & 0xFF]) + p[3:]
        out.append(p)
    return b"".join(out)


def damage_vob(data, seed):
    """A DVD VOB with some of its 2048-byte packs of audio lost and others hit by bit errors."""
    rng = random.Random(seed)
    packs = [data[i:i + 2048] for i in range(0, len(data), 2048)]
    out = []
    for pack in packs:
        audio = len(pack) > 30 and pack[17] == 0xBD
        if audio and rng.random() < 0.03:
            continue
        if audio and rng.random() < 0.03:
            pack = bytearray(pack)
            pack[rng.randrange(40, len(pack))] ^= 0x10
            pack = bytes(pack)
        out.append(pack)
    return b"".join(out)


# ---- the table ----

def make(enc, row, folder):
    """The capture of a row, as a file in folder."""
    kind = row["build"]
    seconds = row["seconds"]
    path = os.path.join(folder, row["name"] + row["input_ext"])
    if kind == "three-languages":
        # eng main, deu main, eng audio description; MPEG-2 with B-frames.
        src = enc.ffmpeg("three.ts", picture_source(seconds) + beep_source(seconds, 0.2) * 3 + [
            "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a",
            "-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-q:v", "5",
            "-c:a", "ac3", "-b:a", "192k", "-ac", "2",
            "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=deu",
            "-metadata:s:a:2", "language=eng", "-disposition:a:2", "visual_impaired",
            "-f", "mpegts"])
        data = with_subtitles(open(src, "rb").read(), 0x100)
        data = cut_mid_gop(data, 188, 0.07)
    elif kind == "h264-m2ts":
        src = enc.ffmpeg("h264.m2ts", picture_source(seconds) + beep_source(seconds, 0.475) + beep_source(seconds) + [
            "-map", "0:v", "-map", "1:a", "-map", "2:a",
            "-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-g", "25", "-pix_fmt", "yuv420p",
            "-c:a:0", "ac3", "-b:a:0", "192k", "-c:a:1", "mp2",
            "-metadata:s:a:0", "language=fra", "-metadata:s:a:1", "language=fra",
            "-f", "mpegts", "-mpegts_m2ts_mode", "1"])
        data = cut_mid_gop(open(src, "rb").read(), 192, 0.11)
    elif kind == "ad-break-loss":
        # 5.1 at 448 kb/s, then stereo at 192 kb/s from the middle: one stream, two encodes.
        half = seconds // 2
        first = enc.ffmpeg("a.ac3", beep_source(half) + ["-ac", "6", "-c:a", "ac3", "-b:a", "448k", "-f", "ac3"])
        second = enc.ffmpeg("b.ac3", beep_source(half) + ["-ac", "2", "-c:a", "ac3", "-b:a", "192k", "-f", "ac3"])
        joined = os.path.join(folder, "joined.ac3")
        with open(joined, "wb") as f:
            f.write(open(first, "rb").read() + open(second, "rb").read())
        src = enc.ffmpeg("adbreak.ts", picture_source(seconds) + ["-i", joined, "-map", "0:v", "-map", "1:a",
                                                                   "-c:v", "mpeg2video", "-bf", "2", "-q:v", "5",
                                                                   "-c:a", "copy", "-metadata:s:a:0", "language=spa",
                                                                   "-f", "mpegts"])
        data = drop_audio_packets(open(src, "rb").read(), 188, {0x101}, 0.01, row["name"])
        data = with_parity(data)
    elif kind == "dropout":
        src = enc.ffmpeg("dropout.ts", picture_source(seconds) + beep_source(seconds) + [
            "-c:v", "mpeg2video", "-bf", "2", "-q:v", "5", "-c:a", "ac3", "-b:a", "192k",
            "-metadata:s:a:0", "language=ita", "-f", "mpegts"])
        data = dropout(open(src, "rb").read(), 188, 0x100, 4, 20)
    elif kind == "vob":
        src = enc.ffmpeg("dvd.vob", picture_source(seconds) + beep_source(seconds) + [
            "-c:v", "mpeg2video", "-bf", "2", "-q:v", "5", "-c:a", "ac3", "-b:a", "192k", "-f", "vob"])
        data = damage_vob(open(src, "rb").read(), row["name"])
    elif kind == "eac3":
        src = enc.ffmpeg("eac3.ts", picture_source(seconds) + beep_source(seconds, 0.1) + [
            "-c:v", "mpeg2video", "-bf", "2", "-q:v", "5", "-ac", "6", "-c:a", "eac3", "-b:a", "384k",
            "-metadata:s:a:0", "language=pol", "-f", "mpegts"])
        data = drop_audio_packets(open(src, "rb").read(), 188, {0x101}, 0.01, row["name"])
    elif kind == "joined":
        # Two recordings joined with cat, the second's timestamps from where the first's began.
        src = enc.ffmpeg("part.ts", picture_source(seconds // 2) + beep_source(seconds // 2) + [
            "-c:v", "mpeg2video", "-bf", "2", "-q:v", "5", "-c:a", "ac3", "-b:a", "192k",
            "-metadata:s:a:0", "language=swe", "-f", "mpegts"])
        data = open(src, "rb").read() * 2
    elif kind == "pid-move":
        src = enc.ffmpeg("moved.ts", picture_source(seconds) + beep_source(seconds) + [
            "-c:v", "mpeg2video", "-bf", "2", "-q:v", "5", "-c:a", "ac3", "-b:a", "192k",
            "-metadata:s:a:0", "language=nor", "-f", "mpegts"])
        data = move_audio(open(src, "rb").read(), 0x100, 0x101, row["moved_to"], seconds / 2 - 0.3)
        data = drop_audio_packets(data, 188, {0x101, row["moved_to"]}, 0.01, row["name"])
    elif kind == "no-picture":
        src = enc.ffmpeg("radio.ts", beep_source(seconds) + ["-c:a", "ac3", "-b:a", "192k",
                                                            "-metadata:s:a:0", "language=nld", "-f", "mpegts"])
        data = drop_audio_packets(open(src, "rb").read(), 188, {0x100}, 0.01, row["name"])
    else:
        raise ValueError(kind)
    with open(path, "wb") as f:
        f.write(data)
    return path


ROWS = [
    {"name": "mpeg2-bframes-cut-three-languages", "build": "three-languages", "seconds": 8, "input_ext": ".ts",
     "tracks": [("video", None, "default"), ("audio", "eng", "default"), ("audio", "ger", ""),
                ("audio", "eng", "visual_impaired"), ("subtitles", "eng", "")]},
    {"name": "h264-bframes-cut-m2ts-mp2", "build": "h264-m2ts", "seconds": 8, "input_ext": ".m2ts",
     "tracks": [("video", None, "default"), ("audio", "fre", "default"), ("audio", "fre", "")]},
    {"name": "ts204-ad-break-random-loss", "build": "ad-break-loss", "seconds": 8, "input_ext": ".ts",
     "tracks": [("video", None, "default"), ("audio", "spa", "default")]},
    {"name": "dropout-20s", "build": "dropout", "seconds": 30, "input_ext": ".ts", "middle": 26,
     "tracks": [("video", None, "default"), ("audio", "ita", "default")]},
    {"name": "damaged-vob", "build": "vob", "seconds": 8, "input_ext": ".vob",
     "tracks": [("video", None, "default"), ("audio", None, "default")]},
    {"name": "eac3-5.1-random-loss", "build": "eac3", "seconds": 8, "input_ext": ".ts",
     "tracks": [("video", None, "default"), ("audio", "pol", "default")]},
    {"name": "joined-recordings", "build": "joined", "seconds": 8, "input_ext": ".ts", "ts_in_step": False,
     "tracks": [("video", None, "default"), ("audio", "swe", "default")]},
    # The audio goes on on another PID halfway, as the programme's new tables say: one track,
    # and in the .ts each part on its own PID.
    {"name": "audio-moved-to-another-pid", "build": "pid-move", "seconds": 8, "input_ext": ".ts", "moved_to": 0x102,
     "tracks": [("video", None, "default"), ("audio", "nor", "default")]},
    {"name": "no-picture", "build": "no-picture", "seconds": 8, "input_ext": ".ts", "output_ext": ".mka",
     "tracks": [("audio", "dut", "default")]},
]


# ---- the judges ----

def streams(path):
    return json.loads(run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path]).stdout)["streams"]


def decode_audio(path, index, failures, name):
    """The onsets of the beeps of audio stream index, where it starts and ends; CRC errors fail."""
    st = [s for s in streams(path) if s["codec_type"] == "audio"][index]
    start = float(st.get("start_time", 0))
    result = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck", "-i", path,
                             "-map", f"0:a:{index}", "-ac", "1", "-ar", str(RATE), "-f", "s16le",
                             "-acodec", "pcm_s16le", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Only the audio decoder's word counts: probing the file also decodes a little of the
    # picture, which a recording cut inside a group of pictures makes complain.
    complaints = [line for line in result.stderr.decode().splitlines()
                  if not re.match(r"\s*(\[(mpeg2video|mpeg1video|h264|mp2|mp2float|mpegts|mpeg|dvbsub) @|Last message repeated)", line)]
    if result.returncode != 0 or complaints:
        failures.append(f"{name}: audio {index} does not decode cleanly: {' / '.join(complaints)[:300]}")
    return beep_onsets(result.stdout, start), start, start + len(result.stdout) // 2 / RATE, st["codec_name"]


def check_matroska(path, row, failures):
    name = row["name"] + os.path.splitext(path)[1]
    probe = subprocess.run(["ffprobe", "-v", "warning", "-i", path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
    if probe.returncode != 0 or probe.stderr.strip():
        failures.append(f"{name}: ffprobe warns: {probe.stderr.decode()[:300]}")
    ident = subprocess.run(["mkvmerge", "-i", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if ident.returncode != 0 or b"arning" in ident.stdout + ident.stderr:
        failures.append(f"{name}: mkvmerge -i: {(ident.stdout + ident.stderr).decode()[:300]}")
    info = json.loads(run(["mkvmerge", "-J", path]).stdout)
    tracks = info["tracks"]
    expected = row["tracks"]
    if len(tracks) != len(expected):
        failures.append(f"{name}: {len(tracks)} tracks, expected {len(expected)}")
    for track, (kind, language, flag) in zip(tracks, expected):
        props = track["properties"]
        if track["type"] != kind:
            failures.append(f"{name}: track {track['id']} is {track['type']}, expected {kind}")
        if language and props.get("language") != language:
            failures.append(f"{name}: track {track['id']} language {props.get('language')}, expected {language}")
        if props.get("default_track", True) != (flag == "default"):
            failures.append(f"{name}: track {track['id']} default flag {props.get('default_track')}")
        if kind == "subtitles" and not props.get("flag_hearing_impaired", False):
            failures.append(f"{name}: track {track['id']} is not flagged for the hard of hearing")
        if props.get("flag_visual_impaired", False) != (flag == "visual_impaired"):
            failures.append(f"{name}: track {track['id']} visual impaired flag {props.get('flag_visual_impaired')}")
    check_in_step(path, row, failures, name)


def joined_parts(decoded, failures, name):
    """The AC-3 streams of a transport stream whose tables moved its one audio stream from PID
    to PID, as that one stream: each part must start where the one before ended."""
    parts = sorted((d for d in decoded if d[3] in ("ac3", "eac3")), key=lambda d: d[1])
    for before, after in zip(parts, parts[1:]):
        if abs(after[1] - before[2]) > FRAME:
            failures.append(f"{name}: the audio goes on on its next PID at {after[1]:.3f} s, "
                            f"its part before ended at {before[2]:.3f} s")
    others = [d for d in decoded if d[3] not in ("ac3", "eac3")]
    return others + [([t for d in parts for t in d[0]], parts[0][1], parts[-1][2], parts[0][3])]


def check_in_step(path, row, failures, name, picture_starts=None, joined=False):
    """picture_starts: where the picture starts, when not at the first picture decoded (a
    transport stream keeps the pictures before its first key frame). joined: the AC-3 streams
    are the parts of one, on the PIDs the tables moved it to."""
    seconds = row["seconds"]
    has_picture = any(kind == "video" for kind, _, _ in row["tracks"])
    if has_picture:
        white, picture_start, picture_end = flashes(path)
        decoded_from = picture_start
        if picture_starts is not None:
            picture_start = picture_starts
    audio = [s for s in streams(path) if s["codec_type"] == "audio"]
    decoded = [decode_audio(path, index, failures, name) for index in range(len(audio))]
    if joined:
        decoded = joined_parts(decoded, failures, name)
    for index, (onsets, start, end, codec) in enumerate(decoded):
        if codec not in ("ac3", "eac3"):
            continue
        if not has_picture:
            # No picture to meet: the beeps keep their own second.
            white = [start + t for t in range(seconds + 1)]
            picture_start, picture_end = start, end
        if has_picture:
            # Beeps over pictures that cannot be decoded (before the first key frame) have no
            # flash to land on.
            onsets = [t for t in onsets if t >= decoded_from - FRAME]
        line = f"{name}: audio {index} {start:.3f}-{end:.3f} s"
        if has_picture:
            line += f", picture {picture_start:.3f}-{picture_end:.3f} s"
        offsets = []
        for onset in onsets:
            nearest = min(white, key=lambda t: abs(t - onset))
            offsets.append(onset - nearest)
            if abs(onset - nearest) > FRAME:
                failures.append(f"{name}: audio {index}: the beep at {onset:.3f} s is "
                                f"{1000 * (onset - nearest):+.1f} ms from its flash")
        if offsets:
            line += f", {len(onsets)} beeps, {1000 * min(offsets):+.1f} to {1000 * max(offsets):+.1f} ms"
        print(line)
        span = picture_end - picture_start
        middle = row.get("middle", span / 2)
        for where, lo, hi in (("start", 0, 2.5), ("middle", middle - 1.5, middle + 1.5),
                              ("end", span - 3, span)):
            if not any(lo <= t - picture_start <= hi for t in onsets):
                failures.append(f"{name}: audio {index}: no beep at the {where}")
        if abs(start - picture_start) > FRAME:
            failures.append(f"{name}: audio {index} starts at {start:.3f} s, the picture at {picture_start:.3f} s")
        if abs(end - picture_end) > FRAME:
            failures.append(f"{name}: audio {index} ends at {end:.3f} s, the picture at {picture_end:.3f} s")


def ts_packets(data):
    """The packets of a transport stream file, each with its time code, and the packet size."""
    for size in (188, 192, 204):
        s = sync_at(size)
        if len(data) >= 3 * size and all(data[s + k * size] == 0x47 for k in range(3)):
            kept = 192 if size == 192 else 188  # parity after a packet is not part of it
            return [data[i:i + kept] for i in range(0, len(data) - size + 1, size)], size
    raise ValueError("not a transport stream")


def check_transport(capture, path, repaired_pids, failures, name):
    """Every packet of the other PIDs identical and in order; the rewritten PIDs' counters in
    step; the packets 188 bytes unless they had time codes."""
    before, size_in = ts_packets(open(capture, "rb").read())
    after, size_out = ts_packets(open(path, "rb").read())
    if size_out != (188 if size_in == 204 else size_in):
        failures.append(f"{name}: {size_out}-byte packets written for {size_in}-byte ones")
    def others(ps, size):
        return [p for p in ps if pid_of(p, size) not in repaired_pids and pid_of(p, size) != 0x1FFF]
    kept_in = others(before, size_in)
    kept_out = others(after, size_out)
    if kept_in != kept_out:
        first = next((i for i, (a, b) in enumerate(zip(kept_in, kept_out)) if a != b), min(len(kept_in), len(kept_out)))
        failures.append(f"{name}: the other PIDs' packets differ from packet {first} on "
                        f"({len(kept_in)} in the capture, {len(kept_out)} written)")
    s = sync_at(size_out)
    for pid in repaired_pids:
        cc = None
        for p in after:
            if pid_of(p, size_out) != pid:
                continue
            # A packet without payload repeats the counter of the one before.
            has_payload = p[s + 3] & 0x10
            if cc is not None and p[s + 3] & 0x0F != (cc + (1 if has_payload else 0)) % 16:
                failures.append(f"{name}: PID 0x{pid:04X}: continuity counter {p[s + 3] & 0x0F} after {cc}")
                break
            cc = p[s + 3] & 0x0F
    print(f"{name}: {len(before)} packets in, {len(after)} out, {len(kept_in)} of other PIDs kept")


def first_picture_pts(path):
    """The PTS of the first picture sent, where the tool, as ffmpeg, starts the picture's time."""
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
               "-read_intervals", "%+#12", "-of", "json", path]).stdout
    return next(float(p["pts_time"]) for p in json.loads(out)["packets"] if p.get("pts_time") not in (None, "N/A"))


def check_row(tolvek, enc, row, folder):
    failures = []
    capture = make(enc, row, folder)
    out = os.path.join(folder, row["name"] + row.get("output_ext", ".mkv"))
    result = subprocess.run([tolvek, capture, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    report = result.stdout.decode()
    print(f"--- {row['name']}: {report.splitlines()[0] if report else result.stderr.decode()}")
    if result.returncode != 0:
        return [f"{row['name']}: tolvek.exe failed: {result.stderr.decode()}"]
    check_matroska(out, row, failures)
    if row["input_ext"] in (".ts", ".m2ts"):
        ts_out = os.path.join(folder, row["name"] + ".out.ts")
        result = subprocess.run([tolvek, capture, ts_out], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode != 0:
            failures.append(f"{row['name']}: tolvek.exe to .ts failed: {result.stderr.decode()}")
        else:
            pids = [int(line.split("PID 0x")[1][:4], 16) for line in result.stdout.decode().splitlines()
                    if line.startswith("audio stream ") and "PID 0x" in line]
            pids += [row["moved_to"]] if "moved_to" in row else []
            check_transport(capture, ts_out, pids, failures, row["name"] + ".ts")
            if not row.get("ts_in_step", True):
                # Its timestamps go back at the join, as the capture's did: no one time line
                # to judge the beeps on.
                return failures
            has_picture = any(kind == "video" for kind, _, _ in row["tracks"])
            check_in_step(ts_out, row, failures, row["name"] + ".ts",
                          first_picture_pts(ts_out) if has_picture else None, "moved_to" in row)
            if failures:
                print(result.stdout.decode())
    if failures:
        print(report)
    return failures


def main():
    tolvek = sys.argv[1]
    cache = sys.argv[2] if len(sys.argv) > 2 else None
    wanted = set(sys.argv[3:])
    missing = missing_tools("recording check", ("ffmpeg", "ffprobe", "mkvmerge"))
    if missing is not None:
        return missing
    if cache:
        os.makedirs(cache, exist_ok=True)
    rows = [r for r in ROWS if not wanted or r["name"] in wanted]
    with tempfile.TemporaryDirectory() as folder:
        enc = Encoder(cache, folder)
        with ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda r: check_row(tolvek, enc, r, folder), rows))
    failures = [f for r in results for f in r]
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
