#!/usr/bin/env python3
"""The first-priority transport checks of the tool's report against an independent count
(first_priority.py), row by row: captures made with ffmpeg, each with the damage of its row put
in (packets dropped, in bursts and in a dropout, bit errors in packet headers, flagged and
scrambled packets, tables missing, packets sent twice and three times, sync bytes hit, junk
put in and bytes taken out), in 188-, 192- and 204-byte packets. Every count, and the byte of
each first one, must agree; the table of counts is printed.

Usage: transport_checks_check.py TOLVEK_EXE [CACHE_FOLDER] [ROW...]
Exits 77 (skipped) without ffmpeg, unless TOLVEK_REQUIRE_FFMPEG is set.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_priority  # noqa: E402
from flashbeep import encoded, missing_tools  # noqa: E402

SECONDS = 6


def encode(cache, name, args):
    with open(encoded(cache, f"checks-{name}.ts", args), "rb") as f:
        return f.read()


def programme_sources(count):
    args = []
    for i in range(count):
        args += ["-f", "lavfi", "-i", f"testsrc=s=64x48:r=25:d={SECONDS}",
                 "-f", "lavfi", "-i", f"sine=f={500 * (i + 1)}:r=48000:d={SECONDS}"]
    return args


def base(cache, kind):
    video = ["-c:v", "mpeg2video", "-q:v", "5", "-c:a", "ac3", "-b:a", "192k"]
    if kind == "radio":
        return encode(cache, kind, ["-f", "lavfi", "-i", f"sine=f=1000:r=48000:d={SECONDS}",
                                    "-c:a", "ac3", "-b:a", "192k", "-f", "mpegts"])
    if kind == "two-programmes":
        maps = ["-map", "0", "-map", "1", "-map", "2", "-map", "3",
                "-program", "program_num=1:title=one:st=0:st=1", "-program", "program_num=2:title=two:st=2:st=3"]
        return encode(cache, kind, programme_sources(2) + maps + video + ["-f", "mpegts"])
    m2ts = ["-mpegts_m2ts_mode", "1"] if kind == "m2ts" else []
    return encode(cache, kind, programme_sources(1) + video + ["-f", "mpegts"] + m2ts)


# ---- the packets of a capture, and damage put in ----

def split(data, size):
    return [bytearray(data[i:i + size]) for i in range(0, len(data) - size + 1, size)]


def sync_at(size):
    return 4 if size == 192 else 0


def pid_of(p, size):
    s = sync_at(size)
    return ((p[s + 1] & 0x1F) << 8) | p[s + 2]


def times(ps, size):
    """Each packet's time in seconds: the last PCR before it."""
    s, now, out = sync_at(size), 0.0, []
    for p in ps:
        if p[s + 3] & 0x20 and p[s + 4] >= 7 and p[s + 5] & 0x10:
            q = p[s + 6:s + 11]
            now = ((q[0] << 25) | (q[1] << 17) | (q[2] << 9) | (q[3] << 1) | (q[4] >> 7)) / 90000
        out.append(now)
    first = next((t for t in out if t), 0.0)
    return [max(t - first, 0.0) for t in out]


VIDEO_TYPES = (0x01, 0x02, 0x1B, 0x24)


def pids_of_kind(ps, size, kind):
    """Every PMT PID, in the PAT's order, or the first programme's audio or video PIDs."""
    s, sections = sync_at(size), {}
    for p in ps:
        pid = pid_of(p, size)
        if p[s + 1] & 0x40 and pid not in sections:
            section = first_priority.whole_section(p[s:s + 188], s + 5 + p[s + 4] - s)
            if section is not None:
                sections[pid] = section
    pat = sections[0]
    pmts = [((pat[at + 2] & 0x1F) << 8) | pat[at + 3] for at in range(8, len(pat) - 7, 4)]
    if kind == "pmt":
        return pmts
    pmt, streams = sections[pmts[0]], []
    at = 12 + (((pmt[10] & 0x0F) << 8) | pmt[11])
    while at + 5 <= len(pmt) - 4:
        if (pmt[at] in VIDEO_TYPES) == (kind == "video"):
            streams.append(((pmt[at + 1] & 0x1F) << 8) | pmt[at + 2])
        at += 5 + (((pmt[at + 3] & 0x0F) << 8) | pmt[at + 4])
    return streams


def drop(share, kind="audio", seed=1):
    def damage(ps, size):
        rng, pids = random.Random(seed), pids_of_kind(ps, size, kind)[:1]
        return [p for p in ps if pid_of(p, size) not in pids or rng.random() > share]
    return damage


def cut_span(start, length, pids=None):
    """Every packet (of pids, or of all) from start seconds for length seconds."""
    def damage(ps, size):
        t = times(ps, size)
        wanted = [0] if pids == "pat" else pids_of_kind(ps, size, "pmt")[-1:] if pids == "last-pmt" else None
        return [p for p, at in zip(ps, t)
                if not start <= at < start + length or (wanted is not None and pid_of(p, size) not in wanted)]
    return damage


def burst(at, count):
    def damage(ps, size):
        i = int(len(ps) * at)
        return ps[:i] + ps[i + count:]
    return damage


def header_bits(share, seed, tei=False, bits=range(8, 32)):
    """Bit errors in the packet headers after the sync byte, or the error flag alone flipped on."""
    def damage(ps, size):
        rng, s = random.Random(seed), sync_at(size)
        for p in ps:
            if rng.random() < share:
                bit = 8 if tei else rng.choice(bits)
                p[s + bit // 8] ^= 0x80 >> (bit % 8)
        return ps
    return damage


def scramble(kind, start, length):
    def damage(ps, size):
        s, t = sync_at(size), times(ps, size)
        pids = [0] if kind == "pat" else pids_of_kind(ps, size, kind)[-1:]
        for p, at in zip(ps, t):
            if pid_of(p, size) in pids and start <= at < start + length:
                p[s + 3] |= 0x80
        return ps
    return damage


def repeat(kind, at, times_sent):
    def damage(ps, size):
        i = [n for n, p in enumerate(ps) if pid_of(p, size) in pids_of_kind(ps, size, kind)[:1]][int(at)]
        return ps[:i] + [bytearray(ps[i]) for _ in range(times_sent - 1)] + ps[i:]
    return damage


def other_table(pid_kind, count):
    """Sections of another table id (0x42, a service description) on PID 0 or a PMT PID."""
    def damage(ps, size):
        s = sync_at(size)
        pids = [0] if pid_kind == "pat" else pids_of_kind(ps, size, "pmt")[:1]
        hits = [p for p in ps if pid_of(p, size) in pids and p[s + 1] & 0x40][10:10 + count]
        for p in hits:
            p[s + 5 + p[s + 4]] = 0x42
        return ps
    return damage


def hit_sync(places, run_length=1):
    """The sync bytes of run_length packets in a row hit, at each place (a share of the file)."""
    def damage(ps, size):
        for at in places:
            for k in range(run_length):
                ps[int(len(ps) * at) + k][sync_at(size)] ^= 0x10
        return ps
    return damage


def junk(at, length, inside=0):
    """length junk bytes put in before a packet, or inside it when inside is its byte."""
    def damage(ps, size):
        i = int(len(ps) * at)
        p = ps[i]
        ps[i] = p[:inside] + bytearray(random.Random(length).randbytes(length)) + p[inside:]
        return ps
    return damage


def cut_bytes(at, length):
    """length bytes taken out of a packet, from its middle on."""
    def damage(ps, size):
        i = int(len(ps) * at)
        ps[i] = ps[i][:size // 2] + ps[i][size // 2 + length:]
        return ps
    return damage


def resend(at, count):
    """count packets sent again after themselves, as a stretch recorded twice."""
    def damage(ps, size):
        i = int(len(ps) * at)
        return ps[:i + count] + [bytearray(p) for p in ps[i:i + count]] + ps[i + count:]
    return damage


def both(*damages):
    def damage(ps, size):
        for d in damages:
            ps = d(ps, size)
        return ps
    return damage


# name, capture, packet size, damage, and what the damage must show in both counts: SOME for
# more than none, or a number.
SOME = "some"
CC, SYNC_LOSS, PAT, PMT, TEI, SCRAMBLED = ("continuity", "sync loss", "PAT errors", "PMT errors",
                                           "transport error indicator", "scrambled packets")
NOTHING = {CC: 0, SYNC_LOSS: 0, PAT: 0, PMT: 0, TEI: 0, SCRAMBLED: 0}
ROWS = [
    ("clean", "ts", 188, both(), NOTHING),
    ("audio-dropped-2pc", "ts", 188, drop(0.02), {CC: SOME, SYNC_LOSS: 0}),
    ("video-dropped-1pc", "ts", 188, drop(0.01, "video", 2), {CC: SOME}),
    ("burst-of-60", "ts", 188, burst(0.4, 60), {CC: SOME, PAT: 0}),
    ("dropout-1s", "ts", 188, cut_span(2.0, 1.0), {CC: SOME, PAT: 1, PMT: 1}),
    ("header-bit-errors", "ts", 188, header_bits(0.01, 3), {CC: SOME}),
    ("error-flags", "ts", 188, header_bits(0.02, 4, tei=True), {TEI: SOME, CC: 0}),
    ("audio-scrambled-2s", "ts", 188, scramble("audio", 1.0, 2.0), {SCRAMBLED: SOME, PAT: 0, PMT: 0}),
    ("pat-scrambled", "ts", 188, scramble("pat", 2.0, 0.35), {PAT: SOME, SCRAMBLED: SOME}),
    ("pat-gap-0.8s", "ts", 188, cut_span(2.0, 0.8, "pat"), {PAT: 1, PMT: 0}),
    ("pat-gap-0.3s", "ts", 188, cut_span(2.0, 0.3, "pat"), {PAT: 0, CC: 1}),
    ("pmt-gap-0.8s", "ts", 188, cut_span(3.0, 0.8, "last-pmt"), {PMT: 1, PAT: 0}),
    ("tables-gone-at-the-end", "ts", 188, both(cut_span(4.5, 9, "pat"), cut_span(4.5, 9, "last-pmt")),
     {PAT: 1, PMT: 1}),
    ("other-table-ids", "ts", 188, both(other_table("pat", 2), other_table("pmt", 2)), {PAT: 2, PMT: 0}),
    ("audio-sent-twice", "ts", 188, repeat("audio", 20, 2), NOTHING),
    ("audio-sent-three-times", "ts", 188, repeat("audio", 20, 3), {CC: 1}),
    ("stretch-sent-again", "ts", 188, resend(0.5, 120), {CC: SOME, PAT: 0, PMT: 0}),
    ("radio-stretch-sent-again", "radio", 188, resend(0.5, 40), {CC: SOME, PAT: 0, PMT: 0}),
    ("sync-bytes-hit", "ts", 188, hit_sync([0.2, 0.5, 0.8]), {SYNC_LOSS: 0, CC: SOME}),
    ("sync-bytes-hit-two-in-a-row", "ts", 188, hit_sync([0.3], 2), {SYNC_LOSS: 1}),
    ("junk-between-packets", "ts", 188, junk(0.5, 50), {SYNC_LOSS: 1, CC: 0}),
    ("junk-inside-a-packet", "ts", 188, junk(0.5, 77, inside=100), {SYNC_LOSS: 1}),
    ("bytes-taken-out", "ts", 188, cut_bytes(0.5, 40), {SYNC_LOSS: 1}),
    ("radio-pat-gap-0.8s", "radio", 188, cut_span(2.0, 0.8, "pat"), {PAT: 1}),
    ("second-programme-pmt-gap", "two-programmes", 188, cut_span(2.0, 1.0, "last-pmt"), {PMT: 1, PAT: 0}),
    ("second-programme-pmt-scrambled", "two-programmes", 188, scramble("pmt", 2.0, 0.5),
     {PMT: SOME, SCRAMBLED: SOME}),
    ("m2ts-dropped-and-hit", "m2ts", 192, both(drop(0.02, seed=5), hit_sync([0.6]), junk(0.3, 50)),
     {SYNC_LOSS: 1, CC: SOME}),
    ("m2ts-header-bit-errors", "m2ts", 192, header_bits(0.01, 6), {CC: SOME}),
    ("ts204-dropped-and-cut", "ts204", 204, both(drop(0.02, seed=7), cut_bytes(0.4, 60), hit_sync([0.7], 3)),
     {SYNC_LOSS: 2, CC: SOME}),
    ("ts204-error-flags", "ts204", 204, header_bits(0.02, 8, tei=True), {TEI: SOME, CC: 0}),
]


def make(cache, kind, size, damage):
    data = base(cache, "m2ts" if kind == "m2ts" else "ts" if kind == "ts204" else kind)
    ps = damage(split(data, 192 if size == 192 else 188), size)
    if size == 204:
        ps = [p + bytes(16) for p in ps]
    return b"".join(bytes(p) for p in ps)


# ---- the two counts ----

KINDS = ("sync loss", "PAT errors", "PMT errors", "transport error indicator", "scrambled packets")
SUMMARY = re.compile(r"transport checks \(TR 101 290, first priority\): sync loss (\d+), continuity errors (\d+), "
                     r"PAT errors (\d+), PMT errors (\d+), transport error indicator (\d+), scrambled packets (\d+)")
FIRST = re.compile(r"^  (.+): (\d+), the first at byte (\d+)$", re.M)
PID_FIRST = re.compile(r"continuity errors on PID 0x([0-9A-F]{4}) \(\d+\)")


def tool_counts(tolvek, path):
    result = subprocess.run([tolvek, "--check", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    report = result.stdout.decode(errors="replace")
    summary = SUMMARY.search(report)
    if not summary:
        return None, report
    counts = dict(zip(("sync loss", "continuity", "PAT errors", "PMT errors", "transport error indicator",
                       "scrambled packets"), map(int, summary.groups())))
    firsts = {}
    for what, count, first in FIRST.findall(report):
        pid = PID_FIRST.fullmatch(what)
        firsts[int(pid.group(1), 16) if pid else what] = (int(count), int(first))
    return (counts, firsts), report


def independent_counts(data, size):
    a = first_priority.analyse(data, size)
    named = dict(zip(KINDS, (a.sync_loss, a.pat, a.pmt, a.transport_error, a.scrambled)))
    counts = {k: c.count for k, c in named.items()}
    counts["continuity"] = sum(c.count for c in a.continuity.values())
    firsts = {k: (c.count, c.first) for k, c in named.items() if c.count}
    firsts.update({pid: (c.count, c.first) for pid, c in a.continuity.items()})
    return counts, firsts


COLUMNS = (SYNC_LOSS, CC, PAT, PMT, TEI, SCRAMBLED)
HEADS = ("sync", "CC", "PAT", "PMT", "TEI", "scrambled")


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    missing = missing_tools("transport checks' oracle", ["ffmpeg"])
    if missing is not None:
        return missing
    tolvek = sys.argv[1]
    wanted = sys.argv[3:]
    folder = tempfile.mkdtemp(prefix="tolvek-checks-")
    cache = sys.argv[2] if len(sys.argv) > 2 else folder
    os.makedirs(cache, exist_ok=True)
    failures = []
    print(f"{'row':34}" + "".join(f"{h:>16}" for h in HEADS) + "   (tool/independent)")
    try:
        for name, kind, size, damage, shows in ROWS:
            if wanted and name not in wanted:
                continue
            data = make(cache, kind, size, damage)
            path = os.path.join(folder, name + (".m2ts" if size == 192 else ".ts"))
            with open(path, "wb") as f:
                f.write(data)
            tool, report = tool_counts(tolvek, path)
            if tool is None:
                failures.append(f"{name}: no transport checks in the report:\n{report}")
                continue
            mine = independent_counts(data, size)
            print(f"{name:34}" + "".join(f"{f'{tool[0][c]}/{mine[0][c]}':>16}" for c in COLUMNS))
            if tool != mine:
                failures.append(f"{name}: tool {tool} against the independent count {mine}")
            for column, wanted_count in shows.items():
                count = mine[0][column]
                if (count == 0) if wanted_count == SOME else (count != wanted_count):
                    failures.append(f"{name}: the damage put in shows {count} {column}, not {wanted_count}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
