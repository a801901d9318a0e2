#!/usr/bin/env python3
"""Builds examples/example.ZMD from the little score below.

The score is a list of tracks; each track is a MIDI channel and a list of
(key, step, gate) notes in ZMD clocks (192 per whole note). Key None is a rest.
"""
import pathlib

C4 = 60
SCORE = [
    (1, [(C4, 48, 40), (C4 + 4, 48, 40), (C4 + 7, 48, 40), (C4 + 12, 48, 44),
         (C4 + 7, 48, 40), (C4 + 4, 48, 40), (C4, 96, 90)]),
    (2, [(C4 - 24, 96, 90), (C4 - 17, 96, 90), (C4 - 24, 192, 180)]),
]

def track_bytes(notes):
    out = bytearray()
    for key, step, gate in notes:
        out += bytes([0x80 if key is None else key, step, gate])
    out.append(0xFF)
    return bytes(out)

def build():
    img = bytearray(b"\x10ZmuSiC\x20")
    img.append(0xFF)                      # empty common section
    while len(img) % 2:                   # the table starts at an even offset
        img.append(0)
    bodies = [track_bytes(n) for _, n in SCORE]
    img += len(SCORE).to_bytes(2, "big")
    first = len(img) + 6 * len(SCORE)
    pos = first
    for (channel, _), body in zip(SCORE, bodies):
        field = len(img)
        img += (pos - (field + 4)).to_bytes(4, "big")
        img += bytes([0, channel + 8])   # channel code 9 = MIDI channel 1
        pos += len(body)
    for body in bodies:
        img += body
    return bytes(img)

if __name__ == "__main__":
    out = pathlib.Path(__file__).with_name("example.ZMD")
    out.write_bytes(build())
    print(out)
