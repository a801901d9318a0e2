#!/usr/bin/env python3
"""Builds examples/example.ZMD: an eight-bar piece in C major for four MIDI
channels (melody, strummed chords, bass, drums) over the progression
C - Am - F - G, played twice.

Times are ZMD clocks, 192 per whole note (48 per quarter note). The score
uses plain notes and rests, ties (gate 0xFF), a tie into another key, chords
with and without strum (command 0xE2), a tie between two chords that share
keys, and a few channel commands: tempo (0x91), program (0xA0) and
velocity (0xB9).
"""
import pathlib

Q, E, H, W = 48, 24, 96, 192   # quarter, eighth, half and whole note
TIE = 0xFF                     # one-byte gate of a tied note

# Key numbers: C4 = 60.
C2, F2, G2, A2 = 36, 41, 43, 45
C3, D3, E3, F3, G3, A3, B3 = 48, 50, 52, 53, 55, 57, 59
C4, D4, E4, F4, G4, A4, B4 = 60, 62, 64, 65, 67, 69, 71
C5, D5, E5, F5, G5, A5, B5 = 72, 74, 76, 77, 79, 81, 83
C6 = 84
KICK, SNARE, HAT = 36, 38, 42


def note(key, step, gate=None):
    """A note of up to 255 clocks; gate TIE ties it to the next note."""
    if gate is None:
        gate = step * 7 // 8
    return bytes([key, step, gate])


def rest(step):
    return bytes([0x80, step, step])


def chord(step, gate, keys, strum=0):
    """Up to eight keys; gate 0xFFFF ties the chord to the next event."""
    pad = list(keys) + [0xFF] * (8 - len(keys))
    return bytes([0xE2]) + step.to_bytes(2, "big") + gate.to_bytes(2, "big") + bytes([strum] + pad)


def tempo(bpm):
    return bytes([0x91]) + bpm.to_bytes(2, "big")


def program(p):
    """Program numbers start at 1."""
    return bytes([0xA0, p])


def velocity(v):
    return bytes([0xB9, v])


MELODY = b"".join([
    tempo(100), program(74), velocity(100),
    # 1: C
    note(E5, E), note(D5, E), note(C5, Q), note(E5, Q), note(G5, Q),
    # 2: Am - a half note tied on through the next beat
    note(A5, H, TIE), note(A5, Q), note(G5, E), note(E5, E),
    # 3: F
    note(F5, Q), note(A5, Q), note(C6, Q), note(A5, Q),
    # 4: G
    note(G5, Q * 3), rest(Q),
    # 5: C
    note(E5, E), note(F5, E), note(G5, Q), note(C6, Q), note(G5, Q),
    # 6: Am - a tie that moves on to another key
    note(A5, Q, TIE), note(C6, Q), note(B5, Q), note(A5, Q),
    # 7: F
    note(F5, Q), note(E5, Q), note(D5, Q), note(F5, Q),
    # 8: G - C
    note(D5, Q), note(B4, Q), note(C5, H, H - 4),
])

C_MAJ, A_MIN, F_MAJ, G_MAJ = [C4, E4, G4], [A3, C4, E4], [F3, A3, C4], [G3, B3, D4]

CHORDS = b"".join([
    program(49), velocity(72),
    chord(W, W - 12, C_MAJ),
    # Am tied into F in its second inversion: A and C keep sounding, E moves to F.
    chord(W, 0xFFFF, A_MIN),
    chord(W, W - 12, [A3, C4, F4]),
    chord(W, W - 12, G_MAJ),
    # The second half strums its chords upwards, three clocks apart.
    chord(H, H - 8, C_MAJ, 3), chord(H, H - 8, C_MAJ, 3),
    chord(H, H - 8, A_MIN, 3), chord(H, H - 8, A_MIN, 3),
    chord(H, H - 8, F_MAJ, 3), chord(H, H - 8, F_MAJ, 3),
    chord(H, H - 8, G_MAJ, 3), chord(H, H - 4, [C4, E4, G4, C5], 3),
])


def bass_bar(root, fifth):
    return note(root, Q, 40) + note(root + 12, Q, 40) + note(root, Q, 40) + note(fifth, Q, 40)


BASS = b"".join([
    program(33), velocity(90),
    bass_bar(C3, G2), bass_bar(A2, E3), bass_bar(F2, C3), bass_bar(G2, D3),
    bass_bar(C3, G2), bass_bar(A2, E3), bass_bar(F2, C3),
    note(G2, H, 90), note(C2, H, H - 4),
])


def drum_bar(last):
    hats = []
    for beat in range(4):
        down = [KICK, HAT] if beat % 2 == 0 else [SNARE, HAT]
        hats.append(chord(E, 12, down))
        hats.append(note(HAT, E, 12))
    if last:
        hats[-1] = note(SNARE, E, 12)
    return b"".join(hats)


DRUMS = velocity(90) + b"".join(drum_bar(i == 6) for i in range(7)) + chord(W, W - 8, [KICK, 49])

# (MIDI channel 1-16, commands)
SCORE = [(1, MELODY), (2, CHORDS), (3, BASS), (10, DRUMS)]


def build():
    img = bytearray(b"\x10ZmuSiC\x20")
    img.append(0xFF)                      # empty common section
    while len(img) % 2:                   # the table starts at an even offset
        img.append(0)
    bodies = [commands + b"\xFF" for _, commands in SCORE]
    img += len(SCORE).to_bytes(2, "big")
    pos = len(img) + 6 * len(SCORE)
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
