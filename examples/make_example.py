#!/usr/bin/env python3
"""Builds examples/example.ZMD, "Harbour Lights": a 36-bar piece in C major
for five MIDI channels — lead (flute), a counter-line (clarinet), chords
(strings), bass and drums — followed by an endless coda that the converter
plays twice and then fades out.

    bars  1-4   intro          C  Am  F  G          chords, bass, hi-hats
    bars  5-20  verse, twice   C  G  Am Em F  C | 1: Dm G  | 2: F G  C
                               (a repeat with two endings)
    bars 21-28  bridge         Am F  C  G  Am F  G  G   faster, with vibrato
    bars 29-32  coda           C  Am F  G           a [do]...[loop] section

The score below is written in a small text notation, one string per bar:

    E5/8   key E5 (C4 = middle C = 60) for an eighth note; /1 /2 /4 /8 /16
    G5/2.  a dotted half note
    A5/2~  a half note tied to the next note (gate 0xFF)
    r/4    a rest
    [C4 E4 G4]/2     a chord; [..]/2~ ties it to the next chord;
                     [..]/2s3 strums it upwards, three clocks between keys
    B4/2^D5@24       portamento: B4 glides up to D5, starting 24 clocks
                     into the note and arriving at its end (command 0xE0)

Times are ZMD clocks, 192 per whole note (48 per quarter note). Besides the
notes the tracks use a tempo change (0x91), program (0xA0), velocity (0xB9),
volume (0xB6), panning (0xB4), the pitch-bend range (0xA8), the pitch LFO
(0x99 mode, 0xD6 speed, 0xE8 delay, 0xE6 depth, 0xBB on and off), a repeat
with two endings (0xC1 0xCF n ... 0xC3 1 ... 0xC3 2 ... 0xC2) whose offsets
are computed here, and the [do]...[loop] section (0xC0 0x09 ... 0xC0 0x0A).
The common section holds the title and the first tempo; example.sig, written
beside the song, names the tracks and gives the copyright and the time and
key signatures.
"""
import pathlib
import re

WHOLE = 192
TIE = 0xFF
TITLE = "Harbour Lights"
FIRST_TEMPO = 96
BRIDGE_TEMPO = 108
CODA_TEMPO = 100

NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def key(name):
    """'C4' is 60, 'F#3' is 54, 'Bb2' is 46."""
    m = re.fullmatch(r"([A-G])([#b]?)(-?\d)", name)
    if not m:
        raise ValueError(f"bad key name {name!r}")
    k = NAMES[m.group(1)] + {"#": 1, "b": -1, "": 0}[m.group(2)] + 12 * (int(m.group(3)) + 1)
    if not 0 <= k <= 127:
        raise ValueError(f"key {name!r} out of range")
    return k


def length(text):
    """'/4' is 48 clocks, '/2.' is 144."""
    m = re.fullmatch(r"/(\d+)(\.?)", text)
    if not m:
        raise ValueError(f"bad length {text!r}")
    clocks = WHOLE // int(m.group(1))
    return clocks * 3 // 2 if m.group(2) else clocks


def gate_of(step):
    return step * 7 // 8


def be16(v):
    return (v & 0xFFFF).to_bytes(2, "big")


TOKEN = re.compile(
    r"(?P<chord>\[[^\]]+\])(?P<clen>/\d+\.?)(?P<ctie>~?)(?:s(?P<strum>\d+))?"
    r"|(?P<rest>r)(?P<rlen>/\d+\.?)"
    r"|(?P<note>[A-G][#b]?-?\d)(?P<nlen>/\d+\.?)(?P<ntie>~?)(?:\^(?P<to>[A-G][#b]?-?\d)@(?P<after>\d+))?"
)


def bar(text, expect=WHOLE):
    """Assembles one bar of the notation; checks that it fills the bar."""
    out = bytearray()
    total = 0
    for word in re.findall(r"\[[^\]]*\]\S*|\S+", text):
        m = TOKEN.fullmatch(word)
        if not m:
            raise ValueError(f"bad token {word!r} in {text!r}")
        if m.group("chord"):
            keys = [key(k) for k in m.group("chord")[1:-1].split()]
            step = length(m.group("clen"))
            gate = 0xFFFF if m.group("ctie") else gate_of(step)
            pad = keys + [0xFF] * (8 - len(keys))
            out += bytes([0xE2]) + be16(step) + be16(gate) + bytes([int(m.group("strum") or 0)] + pad)
        elif m.group("rest"):
            step = length(m.group("rlen"))
            out += bytes([0x80, step, step])
        else:
            k, step = key(m.group("note")), length(m.group("nlen"))
            if m.group("to"):
                # The glide adds speed + fraction/256 bend units per clock, from
                # the delay to the end of the note; 683 units make a semitone
                # with the bend range of 12 that the track sets.
                delay = int(m.group("after"))
                units = (key(m.group("to")) - k) * 683
                ticks = step - delay
                speed, fraction = divmod(units * 256 // ticks, 256)
                out += (bytes([0xE0, k]) + be16(step) + be16(step - 2) + be16(delay)
                        + be16(speed) + bytes([fraction, 1]))
            else:
                gate = TIE if m.group("ntie") else gate_of(step)
                out += bytes([k, step, gate])
        total += step
    if total != expect:
        raise ValueError(f"bar {text!r} lasts {total} clocks, not {expect}")
    return bytes(out)


def bars(*texts):
    return b"".join(bar(t) for t in texts)


def repeat_with_endings(body, first, second):
    """|: body |1 first :| |2 second :| played twice.

    0xC3 k d skips d bytes when ending k is not for this pass; 0xC2 d goes
    back d bytes from just after its operand to the 0xCF byte of the start.
    """
    ending1 = bytes([0xC3, 1]) + be16(len(first)) + first
    ending2 = bytes([0xC3, 2]) + be16(len(second)) + second
    back = 2 + len(body) + len(ending1) + len(ending2) + 3
    return bytes([0xC1, 0xCF, 2]) + body + ending1 + ending2 + bytes([0xC2]) + be16(back)


DO, LOOP = bytes([0xC0, 0x09]), bytes([0xC0, 0x0A])


def tempo(bpm):
    return bytes([0x91]) + be16(bpm)


def program(p):
    """Program numbers start at 1."""
    return bytes([0xA0, p])


def velocity(v):
    return bytes([0xB9, v])


def volume(v):
    return bytes([0xB6, 127 - v])


def pan(p):
    return bytes([0xB4, p])


def bend_range(semitones):
    return bytes([0xA8, semitones])


def vibrato(depth, speed, delay):
    """Software pitch LFO, triangle, depth in 1/64 semitones (mode 1)."""
    return (bytes([0x99, 1, 0xFF]) + bytes([0xD6]) + be16(speed) + be16(0)
            + bytes([0xE8]) + be16(delay) + be16(0xFFFF) + bytes([0xE6]) + be16(depth)
            + bytes([0xBB, 1]))


VIBRATO_OFF = bytes([0xBB, 0])
REST_BAR = "r/1"

# ---------------------------------------------------------------- the lead
LEAD = b"".join([
    program(74), velocity(100), volume(110), pan(64), bend_range(12),
    bars(REST_BAR, REST_BAR, REST_BAR, "r/2 r/4 G4/8 B4/8"),
    repeat_with_endings(
        bars("E5/8 D5/8 C5/4 E5/4 G5/4",
             "D5/2~ D5/4 B4/4",
             "C5/4 E5/4 A5/4 G5/4",
             "G5/2 E5/2",
             "F5/4 A5/4 C6/4 A5/4",
             "G5/2. E5/4"),
        bars("F5/4 E5/4 D5/4 F5/4",
             "B4/2^D5@24 r/4 G4/8 B4/8"),
        bars("A5/4 G5/4 F5/4 D5/4",
             "C5/1"),
    ),
    tempo(BRIDGE_TEMPO), vibrato(14, 4, 24),
    bars("A5/2 G5/4 E5/4",
         "F5/2. C5/4",
         "E5/2 G5/2",
         "D5/1",
         "C6/2 B5/4 A5/4",
         "A5/2 F5/2",
         "G5/4 A5/4 B5/4 D6/4",
         "D6/2~ D6/4 r/4"),
    VIBRATO_OFF, tempo(CODA_TEMPO),
    DO,
    bars("G5/8 E5/8 C5/8 E5/8 G5/4 C6/4",
         "A5/4 E5/4 A5/4 C6/4",
         "F5/8 G5/8 A5/4 C6/4 A5/4",
         "G5/2 B4/4 D5/4"),
    LOOP,
])

# ---------------------------------------------------------- the counter-line
COUNTER = b"".join([
    program(72), velocity(76), volume(90), pan(40),
    bars(REST_BAR, REST_BAR, REST_BAR, REST_BAR),
    repeat_with_endings(
        bars("r/2 G4/4 E4/4",
             "B4/2 G4/2",
             "A4/2 C5/2",
             "B4/2 G4/2",
             "A4/2 F4/2",
             "E4/2 G4/2"),
        bars("A4/2 F4/2",
             "G4/2 B4/4 r/4"),
        bars("C5/2 B4/2",
             "G4/2 E4/4 r/4"),
    ),
    bars("C5/2 E5/2",
         "C5/2 A4/2",
         "G4/2 C5/2",
         "B4/2 G4/2",
         "E5/2 D5/4 C5/4",
         "C5/2 A4/2",
         "B4/2 D5/2",
         "B4/1"),
    DO,
    bars("E4/2 G4/2",
         "E4/2 C5/2",
         "C5/2 A4/2",
         "B4/2 G4/2"),
    LOOP,
])

# --------------------------------------------------------------- the chords
C, Am, F, G, Dm, Em = ("C4 E4 G4", "A3 C4 E4", "F3 A3 C4", "G3 B3 D4", "D4 F4 A4", "E4 G4 B4")


def whole(ch, tie=""):
    return f"[{ch}]/1{tie}"


def halves(ch):
    return f"[{ch}]/2s3 [{ch}]/2s3"


def quarters(ch):
    return " ".join(f"[{ch}]/4" for _ in range(4))


CHORDS = b"".join([
    program(49), velocity(70), volume(96), pan(88),
    # Am tied into F in its second inversion: A and C keep sounding, E moves to F.
    bars(whole(C), whole(Am, "~"), "[A3 C4 F4]/1", whole(G)),
    repeat_with_endings(
        bars(halves(C), halves(G), halves(Am), halves(Em), halves(F), halves(C)),
        bars(halves(Dm), halves(G)),
        bars(f"[{F}]/2s3 [{G}]/2s3", "[C4 E4 G4 C5]/1"),
    ),
    bars(whole(Am, "~"), whole(F), whole(C), whole(G, "~"),
         whole(Am, "~"), whole(F), whole(G, "~"), whole(G)),
    DO,
    bars(quarters(C), quarters(Am), quarters(F), quarters(G)),
    LOOP,
])

# ----------------------------------------------------------------- the bass


def walk(root, fifth):
    return f"{root}/4 {root[:-1]}{int(root[-1]) + 1}/4 {root}/4 {fifth}/4"


BASS = b"".join([
    program(34), velocity(96), volume(110), pan(64),
    bars("C3/1", "A2/1", "F2/1", "G2/2 D3/2"),
    repeat_with_endings(
        bars(walk("C3", "G2"), walk("G2", "D3"), walk("A2", "E3"),
             walk("E2", "B2"), walk("F2", "C3"), walk("C3", "G2")),
        bars(walk("D3", "A2"), "G2/2 G2/4 B2/4"),
        bars("F2/2 G2/2", "C2/2. r/4"),
    ),
    bars("A2/2. E2/4", "F2/2. C3/4", "C3/2. G2/4", "G2/2. D3/4",
         "A2/2 A2/2", "F2/2 F2/2", "G2/2 G2/2", "G2/4 G2/4 A2/4 B2/4"),
    DO,
    bars(walk("C3", "G2"), walk("A2", "E3"), walk("F2", "C3"), walk("G2", "D3")),
    LOOP,
])

# ---------------------------------------------------------------- the drums
KICK, SNARE, HAT, OPEN_HAT, CRASH = "C2", "D2", "F#2", "A#2", "C#3"


def beat(fill=False, crash=False):
    words = []
    for b in range(4):
        down = KICK if b % 2 == 0 else SNARE
        words.append(f"[{down} {CRASH if crash and b == 0 else HAT}]/8")
        words.append(f"{HAT}/8" if not (fill and b == 3) else f"{SNARE}/8")
    return " ".join(words)


def crash_beat():
    return beat(crash=True)


HATS = " ".join(f"{HAT}/8" for _ in range(8))

DRUMS = b"".join([
    velocity(88), volume(100),
    bars(HATS, HATS, HATS, beat(fill=True)),
    repeat_with_endings(
        bars(crash_beat(), beat(), beat(), beat(), beat(), beat(fill=True)),
        bars(beat(), beat(fill=True)),
        bars(beat(fill=True), f"[{KICK} {CRASH}]/2 r/2"),
    ),
    bars(crash_beat(), beat(), beat(), beat(fill=True),
         beat(), beat(), beat(), f"{SNARE}/8 " * 7 + f"{SNARE}/8"),
    DO,
    bars(crash_beat(), beat(), beat(), beat(fill=True)),
    LOOP,
])

# (MIDI channel 1-16, commands)
SCORE = [(1, LEAD), (2, COUNTER), (3, CHORDS), (4, BASS), (10, DRUMS)]


def common_section():
    return (bytes([0x7F]) + TITLE.encode("ascii") + b"\0"
            + bytes([0x05]) + be16(FIRST_TEMPO)
            + b"\xFF")


def build():
    img = bytearray(b"\x10ZmuSiC\x20")
    img += common_section()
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


# The signature file beside the song: track names, copyright, time and key
# signatures. Its keys are kanji, so it is stored in Shift-JIS.
SIGNATURE = """* Harbour Lights
楽:Lead flute
楽:Clarinet
楽:Strings
楽:Bass
楽:Drums
著:(c) 2026 the melkon authors
拍:4/4
調:C, 21=Am, 29=C
"""


if __name__ == "__main__":
    out = pathlib.Path(__file__).with_name("example.ZMD")
    out.write_bytes(build())
    print(out)
    sig = out.with_suffix(".sig")
    sig.write_bytes(SIGNATURE.encode("cp932"))
    print(sig)
