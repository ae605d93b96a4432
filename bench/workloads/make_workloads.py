#!/usr/bin/env python3
"""Writes the dense benchmark songs of bench/compare-fluidsynth.sh (General MIDI, same bytes on
every run):

  gm_band.mid           60 s: a full band on all sixteen channels - piano, organ, guitars,
                        bass, strings, choir, brass, saxophone, flute, lead with bends and the mod
                        wheel, pad, marimba, vibraphone, harp, drums - with volume swells and pans.
  piano_runs.mid        45 s: fast two-handed runs and arpeggios at 168 bpm with the sustain
                        pedal held through each bar, so released notes keep sounding.
  polyphony_stress.mid  40 s: chords of twelve keys held on ten channels at once, re-struck
                        every two beats, with the pedal down: several hundred voices.

Usage: make_workloads.py [--output-dir DIR]   (default: this script's folder)
"""

import argparse
import os
import struct

PPQ = 480


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


class Track:
    """Events of one track as (tick, order, serial, bytes); note-offs sort before note-ons."""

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
        out = bytearray()
        now = 0
        for tick, _, _, data in sorted(self.events):
            out += vlq(tick - now)
            now = tick
            out += data
        out += vlq(0) + b"\xff\x2f\x00"
        return b"MTrk" + struct.pack(">I", len(out)) + bytes(out)


def write_song(path, bpm, tracks):
    conductor = Track("Velotone benchmark")
    conductor.meta(0, 0x51, struct.pack(">I", 60000000 // bpm)[1:])
    chunks = [conductor] + tracks
    data = b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), PPQ)
    data += b"".join(t.encode() for t in chunks)
    with open(path, "wb") as f:
        f.write(data)


class Lcg:
    """A small fixed pseudo-random sequence, so the songs never change."""

    def __init__(self, seed):
        self.state = seed

    def next(self, n):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) % n


# I-vi-IV-V and friends: root of the bass and the chord tones.
PROGRESSION = [
    (48, [60, 64, 67]), (45, [57, 60, 64]), (41, [57, 60, 65]), (43, [55, 59, 62]),
    (48, [60, 64, 67, 71]), (50, [57, 62, 65]), (43, [55, 59, 62, 65]), (48, [55, 60, 64]),
]


def gm_band():
    bar = 4 * PPQ
    bars = 30  # 60 s at 120 bpm
    rnd = Lcg(1)
    tracks = []
    # (channel, program, volume, pan, role)
    layout = [
        (0, 0, 100, 50, "comp"), (1, 16, 70, 80, "pad"), (2, 25, 80, 30, "strum"),
        (3, 33, 110, 64, "bass"), (4, 48, 80, 40, "pad"), (5, 52, 60, 90, "pad"),
        (6, 61, 85, 70, "stab"), (7, 65, 90, 55, "line"), (8, 73, 80, 85, "line"),
        (10, 81, 85, 64, "lead"), (11, 89, 60, 20, "pad"), (12, 12, 80, 100, "arp"),
        (13, 11, 70, 30, "arp"), (14, 46, 75, 110, "arp"), (15, 27, 75, 45, "strum"),
    ]
    for channel, program, volume, pan, role in layout:
        t = Track("ch%d" % channel)
        t.program(channel, 0, program)
        t.control(channel, 0, 7, volume)
        t.control(channel, 0, 10, pan)
        for b in range(bars):
            root, tones = PROGRESSION[b % len(PROGRESSION)]
            start = b * bar
            if role == "pad":
                for k in tones:
                    t.note(channel, start, bar - 10, k + (12 if channel == 5 else 0), 70)
                for step in range(8):
                    t.control(channel, start + step * bar // 8, 11, 80 + (step * 6 if b % 2 == 0 else 42 - step * 6))
            elif role == "comp":
                t.control(channel, start + 10, 64, 127)
                t.control(channel, start + bar - 20, 64, 0)
                for beat in range(8):
                    for k in tones:
                        t.note(channel, start + beat * PPQ // 2, PPQ // 2 - 20, k, 60 + rnd.next(30))
            elif role == "strum":
                for beat in range(4):
                    for i, k in enumerate([root + 12] + tones):
                        t.note(channel, start + beat * PPQ + i * 15, PPQ - 40, k, 70 + rnd.next(20))
            elif role == "bass":
                for beat, key in ((0, root), (1.5, root), (2, root + 7), (3, root + 12)):
                    t.note(channel, start + int(beat * PPQ), PPQ // 2, key - 12, 100)
            elif role == "stab":
                for beat in (1, 3):
                    for k in tones:
                        t.note(channel, start + beat * PPQ, PPQ // 4, k + 12, 95)
            elif role == "line":
                for beat in range(8):
                    key = tones[rnd.next(len(tones))] + 12
                    t.note(channel, start + beat * PPQ // 2, PPQ // 2 - 10, key, 80)
            elif role == "lead":
                for beat in range(4):
                    key = tones[rnd.next(len(tones))] + 24
                    if beat == 0:
                        t.bend(channel, max(start - 2, 0), -4096)
                        for step in range(1, 5):
                            t.bend(channel, start + step * 30, -4096 + step * 1024)
                    t.note(channel, start + beat * PPQ, PPQ - 20, key, 90)
                t.control(channel, start, 1, (b * 17) % 128)
            elif role == "arp":
                for step in range(16):
                    key = tones[step % len(tones)] + (12 if step % 8 >= 4 else 0) + 12
                    t.note(channel, start + step * PPQ // 4, PPQ // 4, key, 60 + rnd.next(40))
        tracks.append(t)
    drums = Track("drums")
    drums.control(9, 0, 7, 110)
    for b in range(bars):
        start = b * bar
        for step in range(16):
            tick = start + step * PPQ // 4
            drums.note(9, tick, PPQ // 8, 42, 70 + rnd.next(30))
            if step % 8 == 0:
                drums.note(9, tick, PPQ // 4, 36, 110)
            if step % 8 == 4:
                drums.note(9, tick, PPQ // 4, 38, 105)
        if b % 4 == 3:
            for i, tom in enumerate((50, 48, 47, 45)):
                drums.note(9, start + 3 * PPQ + i * PPQ // 4, PPQ // 4, tom, 100)
        if b % 4 == 0:
            drums.note(9, start, bar, 49, 100)
    tracks.append(drums)
    return tracks


def piano_runs():
    bar = 4 * PPQ
    bars = 32  # 45.7 s at 168 bpm
    t = Track("piano")
    t.program(0, 0, 0)
    t.control(0, 0, 7, 110)
    scale = [0, 2, 4, 5, 7, 9, 11]
    for b in range(bars):
        root, tones = PROGRESSION[b % len(PROGRESSION)]
        start = b * bar
        t.control(0, start + 5, 64, 127)
        t.control(0, start + bar - 15, 64, 0)
        # Right hand: a run up four octaves in 32nd notes, every key struck once a bar so the
        # pedal holds them all; left hand: broken chords over two octaves.
        for step in range(28):
            octave, idx = divmod(step, 7)
            key = 48 + 12 * octave + scale[idx] + (root % 12)
            t.note(0, start + step * PPQ // 8, PPQ // 8, min(key, 108), 70 + (step % 4) * 8)
        for step in range(8):
            key = [root - 24, root - 17, root - 12, tones[0] - 12, root - 5, tones[1] - 12, root, tones[2] - 12][step]
            t.note(0, start + step * PPQ // 2, PPQ // 2, key, 64)
    return [t]


def polyphony_stress():
    bar = 4 * PPQ
    bars = 20  # 40 s at 120 bpm
    tracks = []
    programs = [0, 48, 49, 52, 89, 91, 19, 50, 61, 4, 16, 24, 46, 11]
    channels = [0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14]
    for n, (channel, program) in enumerate(zip(channels, programs)):
        t = Track("ch%d" % channel)
        t.program(channel, 0, program)
        t.control(channel, 0, 7, 60)
        t.control(channel, 0, 10, 4 + n * 9)
        for b in range(bars):
            root, _ = PROGRESSION[b % len(PROGRESSION)]
            # Twelve keys held for the whole bar, a different voicing each bar.
            keys = sorted({root + 12 * o + d for o in range(0, 3) for d in (0, 4, 7, 11)})[:12]
            for k in keys:
                t.note(channel, b * bar, bar - 10, k + (n % 4) + (b % 2) * 12, 60 + n * 3)
        tracks.append(t)
    return tracks


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output-dir", default=os.path.dirname(os.path.abspath(__file__)))
    args = parser.parse_args()
    os.makedirs(args.output_dir, exist_ok=True)
    write_song(os.path.join(args.output_dir, "gm_band.mid"), 120, gm_band())
    write_song(os.path.join(args.output_dir, "piano_runs.mid"), 168, piano_runs())
    write_song(os.path.join(args.output_dir, "polyphony_stress.mid"), 120, polyphony_stress())


if __name__ == "__main__":
    main()
