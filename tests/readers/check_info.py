#!/usr/bin/env python3
"""Compares the JSON summary of melkon --json with the MIDI file of the same
conversion, read back with mido.

    check_info.py SUMMARY.json FILE.MID

Exits 1 with the differences on standard error when a figure differs."""
import json
import sys

import mido

summary = json.load(open(sys.argv[1], encoding="utf-8"))
mid = mido.MidiFile(sys.argv[2], clip=True)
problems = []


def same(what, got, want):
    if got != want:
        problems.append("%s: the summary says %r, the file %r" % (what, got, want))


def figures(track):
    notes = events = ticks = 0
    for msg in track:
        ticks += msg.time
        if msg.type == "end_of_track":
            break
        events += 1
        if msg.type == "note_on" and msg.velocity > 0:
            notes += 1
    return notes, events, ticks


same("division", summary["division"], mid.ticks_per_beat)
same("tracks", len(summary["tracks"]), len(mid.tracks) - 1)
longest = max(figures(t)[2] for t in mid.tracks)
same("ticks", summary["ticks"], longest)
tempos = []
tick = 0
for msg in mid.tracks[0]:
    tick += msg.time
    if msg.type == "set_tempo":
        tempos.append((tick, msg.tempo))
start = tempos[0][1] if tempos and tempos[0][0] == 0 else 500000
bpm = lambda us: round(mido.tempo2bpm(us), 2)
same("tempo at the start", summary["tempo"]["start"], bpm(start))
same("slowest tempo", summary["tempo"]["min"], bpm(max([start] + [t for _, t in tempos])))
same("fastest tempo", summary["tempo"]["max"], bpm(min([start] + [t for _, t in tempos])))
if abs(summary["seconds"] - mid.length) > 0.002:
    problems.append("seconds: the summary says %r, the file %r" % (summary["seconds"], mid.length))
for t, track in zip(summary["tracks"], mid.tracks[1:]):
    notes, events, ticks = figures(track)
    same("track %d notes" % t["number"], t["notes"], notes)
    same("track %d events" % t["number"], t["events"], events)
    same("track %d ticks" % t["number"], t["ticks"], ticks)
for m in summary["messages"]:
    if m["kind"] not in ("progress", "warning", "error"):
        problems.append("message of no known kind: %r" % m)
if problems:
    sys.stderr.write("\n".join(problems) + "\n")
    sys.exit(1)
