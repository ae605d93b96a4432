#!/usr/bin/env python3
"""Writes examples/demo.mid, the Velotone demo song: about 38 seconds in C major.

Sixteen bars over I-vi-IV-V: piano arpeggios with the sustain pedal, a fingered bass, a
string pad that swells in on the volume controller, a square lead that bends into its
notes, and drums on channel 10 with fills. The tempo moves from 100 to 108 bpm at bar 9
and broadens to 84 bpm for the last bar. The output is the same bytes on every run.

Usage: make_demo.py [--output PATH]   (default: demo.mid beside this script)
"""

import argparse
import os
import struct

PPQ = 480
BAR = 4 * PPQ
BARS = 16

# Channels inside the file (0-based; drums on 9, which players call channel 10).
PIANO, BASS, PAD, LEAD, DRUMS = 0, 1, 2, 3, 9

# One chord per bar: root note for the bass and the chord tones for the pad and piano.
PROGRESSION = ["C", "Am", "F", "G", "C", "Am", "F", "G", "Am", "F", "C", "G", "Am", "F", "G", "C"]
CHORDS = {
    "C": (48, [60, 64, 67]),
    "Am": (45, [57, 60, 64]),
    "F": (41, [57, 60, 65]),
    "G": (43, [55, 59, 62]),
}

# Lead melody from bar 5: (bar, beat, length in beats, key, bend into the note).
MELODY = [
    (4, 0, 1.5, 76, False), (4, 1.5, 0.5, 74, False), (4, 2, 1, 72, False), (4, 3, 1, 79, False),
    (5, 0, 2, 76, True), (5, 2, 1, 72, False), (5, 3, 1, 69, False),
    (6, 0, 1.5, 72, False), (6, 1.5, 0.5, 74, False), (6, 2, 1, 76, False), (6, 3, 1, 77, False),
    (7, 0, 3, 74, True), (7, 3, 1, 71, False),
    (8, 0, 1, 72, False), (8, 1, 1, 76, False), (8, 2, 2, 81, True),
    (9, 0, 1, 81, False), (9, 1, 1, 79, False), (9, 2, 1, 77, False), (9, 3, 1, 76, False),
    (10, 0, 1.5, 76, False), (10, 1.5, 0.5, 77, False), (10, 2, 2, 79, False),
    (11, 0, 1, 79, False), (11, 1, 1, 77, False), (11, 2, 1, 76, False), (11, 3, 1, 74, False),
    (12, 0, 1.5, 72, False), (12, 1.5, 0.5, 74, False), (12, 2, 1, 76, False), (12, 3, 1, 72, False),
    (13, 0, 2, 77, False), (13, 2, 1, 76, False), (13, 3, 1, 74, False),
    (14, 0, 1, 74, False), (14, 1, 1, 77, False), (14, 2, 2, 79, True),
    (15, 0, 4, 72, False),
]

KICK, SNARE, HAT, OPEN_HAT, CRASH = 36, 38, 42, 46, 49
TOMS = [50, 48, 47, 45]

# Every track ends with the last chord, two bars after the start of the last bar.
SONG_END = (BARS + 1) * BAR


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


class Track:
    """Events of one track as (tick, order, bytes); order keeps note-offs before note-ons."""

    def __init__(self, name):
        self.events = []
        self.meta(0, 0x03, name.encode("ascii"))

    def add(self, tick, data, order=1):
        self.events.append((int(tick), order, len(self.events), bytes(data)))

    def meta(self, tick, kind, data):
        self.add(tick, bytes([0xFF, kind]) + vlq(len(data)) + data, order=0)

    def note(self, channel, tick, length, key, velocity):
        self.add(tick, [0x90 | channel, key, velocity], order=2)
        self.add(tick + length, [0x80 | channel, key, 0], order=1)

    def control(self, channel, tick, number, value):
        self.add(tick, [0xB0 | channel, number, value], order=1)

    def program(self, channel, tick, number):
        self.add(tick, [0xC0 | channel, number], order=0)

    def bend(self, channel, tick, value):
        value += 8192
        self.add(tick, [0xE0 | channel, value & 0x7F, value >> 7], order=1)

    def encode(self):
        """Track chunk bytes, with running status for repeated channel statuses."""
        out = bytearray()
        now = 0
        running = None
        end = max(t for t, _, _, _ in self.events)
        for tick, _, _, data in sorted(self.events):
            out += vlq(tick - now)
            now = tick
            if data[0] < 0xF0 and data[0] == running:
                out += data[1:]
            else:
                out += data
                # Meta events end running status for strict readers.
                running = data[0] if data[0] < 0xF0 else None
        out += vlq(max(end, SONG_END) - now) + b"\xff\x2f\x00"
        return b"MTrk" + struct.pack(">I", len(out)) + bytes(out)


def bar_tick(bar, beat=0.0):
    return bar * BAR + int(round(beat * PPQ))


def accent(i):
    """A fixed, gently uneven velocity pattern instead of randomness."""
    return [0, -6, 3, -9, 5, -4, 1, -7][i % 8]


def conductor():
    t = Track("Velotone demo")
    t.meta(0, 0x01, b"An original demo song for Velotone, written by examples/make_demo.py")
    t.meta(0, 0x58, bytes([4, 2, 24, 8]))  # 4/4
    t.meta(0, 0x59, bytes([0, 0]))  # C major
    for bar, bpm in ((0, 100), (8, 108), (15, 84)):
        t.meta(bar_tick(bar), 0x51, struct.pack(">I", 60000000 // bpm)[1:])
    return t


def piano():
    t = Track("Piano")
    t.program(PIANO, 0, 0)
    t.control(PIANO, 0, 7, 100)
    t.control(PIANO, 0, 10, 58)
    for bar, name in enumerate(PROGRESSION):
        root, tones = CHORDS[name]
        start = bar_tick(bar)
        # Pedal down just after the bar line, up just before the next one.
        t.control(PIANO, start + 20, 64, 127)
        t.control(PIANO, start + BAR - 30 if bar < BARS - 1 else start + 2 * BAR, 64, 0)
        if bar == BARS - 1:
            for i, key in enumerate([root + 12] + tones):
                t.note(PIANO, start + i * 40, 2 * BAR - i * 40, key, 80 - 4 * i)
            continue
        pattern = [root + 12, tones[0], tones[1], tones[2], tones[0] + 12, tones[2], tones[1], tones[0]]
        for i, key in enumerate(pattern):
            t.note(PIANO, start + i * PPQ // 2, PPQ // 2, key, 72 + accent(i))
    return t


def bass():
    t = Track("Bass")
    t.program(BASS, 0, 33)
    t.control(BASS, 0, 7, 104)
    t.control(BASS, 0, 10, 64)
    for bar, name in enumerate(PROGRESSION):
        if bar < 2:
            continue
        root, _ = CHORDS[name]
        start = bar_tick(bar)
        if bar == BARS - 1:
            t.note(BASS, start, 2 * BAR, root, 96)
            continue
        nxt = CHORDS[PROGRESSION[bar + 1]][0]
        walk = nxt + 2 if nxt < root else nxt - 1
        for beat, length, key in ((0, 1.5, root), (1.5, 0.5, root), (2, 1, root + 7), (3, 1, walk)):
            t.note(BASS, bar_tick(bar, beat), int(length * PPQ) - 20, key, 92 if beat == 0 else 80)
    return t


def pad():
    t = Track("Strings")
    t.program(PAD, 0, 48)
    t.control(PAD, 0, 10, 36)
    # Swell in over the first two bars, then sit under the band.
    for step in range(17):
        t.control(PAD, step * BAR // 8, 7, 30 + step * 4)
    for bar, name in enumerate(PROGRESSION):
        _, tones = CHORDS[name]
        length = 2 * BAR if bar == BARS - 1 else BAR
        for key in tones:
            t.note(PAD, bar_tick(bar), length, key + 12 if key < 60 else key, 64)
    return t


def lead():
    t = Track("Lead")
    t.program(LEAD, 0, 80)
    t.control(LEAD, 0, 7, 88)
    t.control(LEAD, 0, 10, 92)
    for i, (bar, beat, beats, key, bend) in enumerate(MELODY):
        start = bar_tick(bar, beat)
        length = int(beats * PPQ) - 30
        if bend:
            # Start a whole tone low (with the default range of 2 semitones) and glide up.
            t.bend(LEAD, start - 1, -8192)
            for step in range(1, 9):
                t.bend(LEAD, start + step * PPQ // 16, -8192 + step * 1024)
        t.note(LEAD, start, length, key, 90 + accent(i))
    return t


def drums():
    t = Track("Drums")
    t.control(DRUMS, 0, 7, 110)
    t.control(DRUMS, 0, 10, 64)
    short = PPQ // 4
    for bar in range(4, BARS):
        start = bar_tick(bar)
        if bar in (4, 8, 15):
            t.note(DRUMS, start, short, CRASH, 100)
        if bar == BARS - 1:
            t.note(DRUMS, start, short, KICK, 110)
            continue
        fill = bar in (7, 14)
        for beat in (0, 2, 2.5):
            if not (fill and beat >= 2):
                t.note(DRUMS, bar_tick(bar, beat), short, KICK, 108 if beat == 0 else 96)
        for beat in (1, 3):
            if not (fill and beat >= 2):
                t.note(DRUMS, bar_tick(bar, beat), short, SNARE, 100)
        for i in range(8):
            if fill and i >= 4:
                break
            key = OPEN_HAT if i == 7 else HAT
            t.note(DRUMS, bar_tick(bar, i / 2), short, key, 76 + accent(i) + (10 if i % 2 == 0 else 0))
        if fill:
            # Sixteenths over the last two beats: snare, then down the toms.
            keys = [SNARE, SNARE, TOMS[0], TOMS[0], TOMS[1], TOMS[2], TOMS[3], TOMS[3]]
            for i, key in enumerate(keys):
                t.note(DRUMS, bar_tick(bar, 2 + i / 4), short, key, 84 + 4 * i)
    return t


def build():
    tracks = [conductor(), piano(), bass(), pad(), lead(), drums()]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQ)
    return header + b"".join(t.encode() for t in tracks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.mid"))
    args = parser.parse_args()
    with open(args.output, "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main()
