"""The first-priority counts of a broadcast analyser (ETSI TR 101 290) over a transport stream
file, written from the analysers' definitions and apart from the tool's reader, to judge the
counts the tool reports:

- TS_sync_loss: sync is acquired after 5 correct sync bytes in a row at the packet stride and
  lost after 2 or more corrupted ones in a row; each loss counts once. A single corrupted sync
  byte is a sync byte error: that packet is not read, and sync holds.
- PAT_error: sections with table_id 0x00 not at least every 0.5 s on PID 0, a section with
  another table_id there, or a packet of PID 0 with its scrambling control set.
- Continuity_count_error, per PID: a packet whose counter is not the last one plus one, or the
  same counter a third time (a duplicate is allowed once); packets without payload do not
  count up, the discontinuity indicator starts the counter anew, and null packets are left out.
- PMT_error: sections with table_id 0x02 not at least every 0.5 s on each PMT PID the PAT
  names, or a packet of one of those PIDs with its scrambling control set.
- Packets with transport_error_indicator set, and packets with the scrambling control set.

Every packet in sync is read as its header says, flagged ones too. Time is the PCR of the
first programme of the PAT; a table overdue counts once, at the first PCR more than 0.5 s
after the table last came (so a gap at the end of the file counts as well), and a PCR that
steps back (a stretch sent again) starts the timing of every table anew.
"""

SYNC = 0x47
PACKET = 188
NULL_PID = 0x1FFF
ACQUIRE = 5  # sync bytes in a row that acquire sync
LOSE = 2  # corrupted sync bytes in a row that lose it
TABLE_INTERVAL = 45000  # 0.5 s of the 90 kHz PCR base
WRAP = 1 << 33


class Count:
    def __init__(self):
        self.count = 0
        self.first = None

    def add(self, offset):
        if self.count == 0:
            self.first = offset
        self.count += 1


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def whole_section(p, at):
    """The section starting at p[at] when it ends inside this packet with its CRC right."""
    if at + 3 > PACKET:
        return None
    end = at + 3 + (((p[at + 1] & 0x0F) << 8) | p[at + 2])
    if end > PACKET or end - at < 12 or crc32_mpeg(p[at:end]) != 0:
        return None
    return p[at:end]


class Analyser:
    def __init__(self, packet_size):
        self.stride = packet_size
        self.sync_at = 4 if packet_size == 192 else 0
        self.sync_loss = Count()
        self.continuity = {}  # PID: Count
        self.pat = Count()
        self.pmt = Count()
        self.transport_error = Count()
        self.scrambled = Count()
        self.counters = {}  # PID: (last counter, times it came)
        self.pmt_pids = []  # as the PAT lists them
        self.pcr_pid = None
        self.now = None
        self.last_table = {0: None}  # PID: when its table last came (None: not since the clock began)
        self.overdue = {0: False}

    # ---- sync ----

    def hunt(self, data, start):
        """The first sync byte from start on with ACQUIRE of them in a row."""
        for i in range(start, len(data) - (ACQUIRE - 1) * self.stride - PACKET + 1):
            if all(data[i + k * self.stride] == SYNC for k in range(ACQUIRE)):
                return i
        return None

    def run(self, data):
        pos = self.hunt(data, self.sync_at)
        bad = 0
        first_bad = last_good = pos
        while pos is not None and pos + PACKET <= len(data):
            if data[pos] == SYNC:
                bad = 0
                last_good = pos
                self.packet(data[pos:pos + PACKET], pos)
                pos += self.stride
                continue
            bad += 1
            if bad == 1:
                first_bad = pos
            if bad < LOSE:
                pos += self.stride
                continue
            self.sync_loss.add(first_bad)
            bad = 0
            # The earliest place sync can be found again: just after the last packet read.
            pos = self.hunt(data, last_good + 1)
        return self

    # ---- packets ----

    def packet(self, p, offset):
        if p[1] & 0x80:
            self.transport_error.add(offset)
        pid = ((p[1] & 0x1F) << 8) | p[2]
        scrambled = p[3] >> 6 != 0
        if scrambled:
            self.scrambled.add(offset)
        control = (p[3] >> 4) & 3
        adaptation = p[4] if control & 2 else None
        discontinuity = bool(adaptation) and (p[5] & 0x80) != 0
        if pid == self.pcr_pid and not p[1] & 0x80 and adaptation is not None and adaptation >= 7 and p[5] & 0x10:
            self.clock(((p[6] << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7)), offset)
        if control & 1 and pid != NULL_PID:
            self.count_up(pid, p[3] & 0x0F, discontinuity, offset)
        if pid == 0 or pid in self.pmt_pids:
            errors = self.pat if pid == 0 else self.pmt
            if scrambled:
                errors.add(offset)
            elif control & 1 and p[1] & 0x40:
                start = 4 + (1 + adaptation if adaptation is not None else 0)
                if start < PACKET:
                    self.sections(p, pid, start + 1 + p[start], errors, offset)

    def count_up(self, pid, cc, discontinuity, offset):
        last = self.counters.get(pid)
        times = 1
        if last is not None and not discontinuity:
            if cc == last[0]:
                times = last[1] + 1
                if times > 2:
                    self.continuity.setdefault(pid, Count()).add(offset)
            elif cc != (last[0] + 1) & 0x0F:
                self.continuity.setdefault(pid, Count()).add(offset)
        self.counters[pid] = (cc, times)

    def sections(self, p, pid, at, errors, offset):
        """The sections that begin in the packet p of a table PID, from at on."""
        wanted = 0x00 if pid == 0 else 0x02
        while at < PACKET and p[at] != 0xFF:
            if p[at] == wanted:
                self.table_came(pid)
                section = whole_section(p, at)
                if section is not None:
                    self.learn_pat(section) if pid == 0 else self.learn_pmt(section, pid)
            elif pid == 0:
                errors.add(offset)  # a PMT PID may carry other sections; PID 0 may not
            if at + 3 > PACKET:
                break
            at += 3 + (((p[at + 1] & 0x0F) << 8) | p[at + 2])

    def learn_pat(self, section):
        listed = []
        for at in range(8, len(section) - 7, 4):
            pid = ((section[at + 2] & 0x1F) << 8) | section[at + 3]
            if (section[at] << 8) | section[at + 1] and pid != 0:  # programme 0 names the network PID
                listed.append(pid)
        for pid in listed:
            if pid not in self.last_table:
                self.last_table[pid] = self.now
                self.overdue[pid] = False
        for pid in self.pmt_pids:
            if pid not in listed:
                del self.last_table[pid], self.overdue[pid]
        self.pmt_pids = listed

    def learn_pmt(self, section, pid):
        if self.pcr_pid is None and self.pmt_pids and pid == self.pmt_pids[0]:
            self.pcr_pid = ((section[8] & 0x1F) << 8) | section[9]

    # ---- time ----

    def table_came(self, pid):
        self.last_table[pid] = self.now
        self.overdue[pid] = False

    def clock(self, now, offset):
        back = self.now is not None and (now - self.now) % WRAP >= WRAP // 2
        self.now = now
        for pid, last in self.last_table.items():
            if last is None or back:
                self.last_table[pid] = now
            elif not self.overdue[pid] and (now - last) % WRAP > TABLE_INTERVAL:
                self.overdue[pid] = True
                (self.pat if pid == 0 else self.pmt).add(offset)


def analyse(data, packet_size):
    return Analyser(packet_size).run(data)
