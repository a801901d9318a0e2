#!/usr/bin/env python3
"""Reads Standard MIDI Files strictly and fails on any irregularity.

    check_midi.py FILE...          exit 0 when every file is sound
    check_midi.py --length FILE    also prints the playing time in seconds
    check_midi.py --notes FILE...  also fails when a note is left sounding

With --notes (before --length, when both are given), each track must end
every note it starts: each note-on of a key on a channel is followed by a
note-off of that key on that channel (a note-off of a key that does not
sound ends nothing and is let pass). Data can hold keys down on purpose, so
the check is asked for where the music ends its notes.

Two readers look at every file: a byte-level walk written here, which checks
what a lenient reader lets pass, and mido (when installed), which must read
the file without clipping and see the same tracks and events. The walk
checks the MThd chunk (length 6, format 0 or 1 as the track count allows,
track count equal to the MTrk chunks found, a division in ticks), that every
chunk lies inside the file and that nothing follows the last one, and in
every MTrk:

  - delta times of at most four bytes;
  - a status byte where running status cannot apply: at the start of a
    track and after a meta event or an exclusive message;
  - data bytes of channel messages at most 0x7F, and exclusive data at most
    0x7F apart from a closing F7;
  - no system common or real-time status bytes (F1-F6, F8-FE);
  - meta events inside the chunk, with the fixed lengths of the standard
    types (Set Tempo 3, End of Track 0, Time Signature 4, Key Signature 2
    with sharps/flats -7..7 and 0/1 for minor, ...);
  - exactly one End of Track, as the last event, ending the chunk exactly.

Every complaint is printed as "FILE: track N, offset X: what" on standard
error; the exit status is 1 when there was any.
"""
import sys

META_LENGTHS = {0x00: (0, 2), 0x20: (1,), 0x21: (1,), 0x2F: (0,), 0x51: (3,),
                0x54: (5,), 0x58: (4,), 0x59: (2,)}
CHANNEL_DATA = {0x8: 2, 0x9: 2, 0xA: 2, 0xB: 2, 0xC: 1, 0xD: 1, 0xE: 2}


class Bad(Exception):
    pass


def var_len(data, pos, end, what):
    value = 0
    for i in range(4):
        if pos >= end:
            raise Bad(f"{what} runs past the end of the chunk")
        b = data[pos]
        pos += 1
        value = (value << 7) | (b & 0x7F)
        if b < 0x80:
            return value, pos
        if i == 3:
            raise Bad(f"{what} is longer than four bytes")
    raise AssertionError


def walk_track(data, start, end, notes):
    """Returns (events, end_time, tempo changes [(tick, usec)])."""
    pos, status, time, events = start, None, 0, 0
    tempos = []
    seen_end = False
    sounding = {}  # (channel, key): note-ons not ended yet
    while pos < end:
        at = pos
        if seen_end:
            raise Bad(f"offset {at}: an event after End of Track")
        delta, pos = var_len(data, pos, end, "a delta time")
        time += delta
        if pos >= end:
            raise Bad(f"offset {at}: a delta time without an event")
        b = data[pos]
        if b < 0x80:
            if status is None:
                raise Bad(f"offset {pos}: data byte {b:02X} where a status byte is due")
        else:
            pos += 1
            status = b
        events += 1
        if status == 0xFF:
            if pos >= end:
                raise Bad(f"offset {at}: a meta event cut off")
            kind = data[pos]
            pos += 1
            if kind > 0x7F:
                raise Bad(f"offset {at}: meta type {kind:02X} above 7F")
            length, pos = var_len(data, pos, end, "a meta length")
            if pos + length > end:
                raise Bad(f"offset {at}: meta event FF {kind:02X} runs past the chunk")
            body = data[pos:pos + length]
            if kind in META_LENGTHS and length not in META_LENGTHS[kind]:
                raise Bad(f"offset {at}: meta event FF {kind:02X} has length {length}")
            if kind == 0x59 and not (-7 <= int.from_bytes(body[:1], "big", signed=True) <= 7 and body[1] in (0, 1)):
                raise Bad(f"offset {at}: key signature {body.hex(' ')}")
            if kind == 0x51:
                tempos.append((time, int.from_bytes(body, "big")))
            if kind == 0x2F:
                seen_end = True
            pos += length
            status = None
        elif status in (0xF0, 0xF7):
            length, pos = var_len(data, pos, end, "an exclusive length")
            if pos + length > end:
                raise Bad(f"offset {at}: exclusive message runs past the chunk")
            body = data[pos:pos + length]
            for i, x in enumerate(body):
                if x > 0x7F and not (x == 0xF7 and i == length - 1):
                    raise Bad(f"offset {at}: exclusive data byte {x:02X}")
            pos += length
            status = None
        elif status >= 0xF0:
            raise Bad(f"offset {at}: status {status:02X} does not belong in a MIDI file")
        else:
            n = CHANNEL_DATA[status >> 4]
            if pos + n > end:
                raise Bad(f"offset {at}: channel message {status:02X} cut off")
            for x in data[pos:pos + n]:
                if x > 0x7F:
                    raise Bad(f"offset {at}: data byte {x:02X} in a channel message {status:02X}")
            if status >> 4 in (0x8, 0x9):
                note = (status & 0x0F, data[pos])
                if status >> 4 == 0x9 and data[pos + 1] > 0:
                    sounding[note] = sounding.get(note, 0) + 1
                elif sounding.get(note, 0) > 0:
                    sounding[note] -= 1
            pos += n
    if not seen_end:
        raise Bad("no End of Track")
    left = sorted(note for note, n in sounding.items() if n > 0)
    if notes and left:
        raise Bad("notes left sounding at End of Track: " +
                  ", ".join(f"key {k:02X} on channel {c + 1}" for c, k in left))
    return events, time, tempos


def walk(data, notes=False):
    if data[:4] != b"MThd":
        raise Bad("no MThd at the start")
    if len(data) < 14 or int.from_bytes(data[4:8], "big") != 6:
        raise Bad("MThd length is not 6")
    fmt, ntracks, division = (int.from_bytes(data[i:i + 2], "big") for i in (8, 10, 12))
    if fmt not in (0, 1) or (fmt == 0 and ntracks != 1):
        raise Bad(f"format {fmt} with {ntracks} tracks")
    if division == 0 or division & 0x8000:
        raise Bad(f"division {division:04X} is not in ticks")
    pos, tracks = 14, []
    while pos < len(data):
        if pos + 8 > len(data):
            raise Bad(f"offset {pos}: {len(data) - pos} stray bytes after the last chunk")
        tag, length = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "big")
        if tag != b"MTrk":
            raise Bad(f"offset {pos}: chunk {tag!r} where MTrk is due")
        if pos + 8 + length > len(data):
            raise Bad(f"offset {pos}: chunk length {length} runs past the file")
        try:
            tracks.append(walk_track(data, pos + 8, pos + 8 + length, notes))
        except Bad as e:
            raise Bad(f"track {len(tracks)}, {e}")
        pos += 8 + length
    if len(tracks) != ntracks:
        raise Bad(f"MThd counts {ntracks} tracks, the file holds {len(tracks)}")
    return division, tracks


def seconds(division, tracks):
    """Playing time: to the latest End of Track, through track 0's tempo map."""
    last = max(t[1] for t in tracks)
    tempos = sorted(t for tr in tracks for t in tr[2])
    total, tick, usec = 0.0, 0, 500000
    for when, value in tempos:
        if when > last:
            break
        total += (when - tick) * usec / division / 1e6
        tick, usec = when, value
    return total + (last - tick) * usec / division / 1e6


def with_mido(path, tracks):
    try:
        import mido
    except ImportError:
        return
    try:
        mf = mido.MidiFile(path, clip=False)
    except Exception as e:  # mido reports damage with several exception types
        raise Bad(f"mido: {type(e).__name__}: {e}")
    if len(mf.tracks) != len(tracks):
        raise Bad(f"mido sees {len(mf.tracks)} tracks, the walk {len(tracks)}")
    for i, (track, walked) in enumerate(zip(mf.tracks, tracks)):
        if len(track) != walked[0]:
            raise Bad(f"track {i}: mido sees {len(track)} events, the walk {walked[0]}")
        if not track or track[-1].type != "end_of_track":
            raise Bad(f"track {i}: mido finds no End of Track at the end")


def main(argv):
    notes = argv[:1] == ["--notes"]
    if notes:
        argv = argv[1:]
    want_length = argv[:1] == ["--length"]
    files = argv[1:] if want_length else argv
    if not files:
        print(__doc__, file=sys.stderr)
        return 2
    failed = False
    for path in files:
        try:
            with open(path, "rb") as f:
                data = f.read()
            division, tracks = walk(data, notes)
            with_mido(path, tracks)
            if want_length:
                print(f"{seconds(division, tracks):.3f}")
        except (Bad, OSError) as e:
            print(f"{path}: {e}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
