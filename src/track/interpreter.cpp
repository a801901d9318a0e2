// The track interpreter: the start of a track, the main loop over its
// commands, the note commands and their hand-over to the note engine, the
// commands that only leave records for the passes across tracks, and the end
// of a track.
#include "track/interpreter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "run/conversion.h"
#include "notes/note_engine.h"
#include "text/catalogue.h"
#include "track/command_table.h"
#include "writers/writers.h"

namespace melkon {

namespace {

// Number of the track in messages (the first track of the table is 1).
int track_number(const Track& tr) { return tr.args.track_index + 1; }

// How a track is played, from its channel code; info.channel is the number
// its progress line shows.
void classify(Track& tr, TrackInfo& info) {
    const uint8_t c = tr.args.channel_code;
    const Console& con = tr.conv.con;
    if (c >= 9 && c <= 24) {
        tr.st.channel = c - 9;
        info.play = TrackPlay::midi;
        info.channel = c - 8;
        return;
    }
    if (c <= 7) {
        info.play = tr.args.fm_tracks ? TrackPlay::fm : TrackPlay::fm_skipped;
        info.channel = c + 1;
        if (!tr.args.fm_tracks) {
            con.print_err(text::fm_skipped, c + 1);
            return;
        }
        tr.st.channel = c;
        return;
    }
    // Code 8 and 25 up drive sample playback, which a MIDI file cannot carry.
    info.play = TrackPlay::sample_skipped;
    info.channel = c == 8 ? 1 : c - 23;
    con.print_err(text::adpcm_skipped, info.channel);
}

void start_converted_track(Track& tr, TrackPlay kind) {
    Conversion& conv = tr.conv;
    TrackState& st = tr.st;
    reset_track_status(tr);
    if (kind == TrackPlay::fm) {
        conv.opm_mode = true;
        // FM tracks bend by up to an octave: registered parameter 0 = 12
        // semitones, written before anything else at time 0.
        const uint8_t status = static_cast<uint8_t>(0xB0 | st.channel);
        write_event3(tr.out(), conv.rs, 0, status, 101, 0);
        write_event3(tr.out(), conv.rs, 0, status, 100, 0);
        write_event3(tr.out(), conv.rs, 0, status, 6, 12);
        conv.con.print_err(text::opm_converting, st.channel + 1);
    } else {
        conv.opm_mode = false;
        conv.con.print_err(text::midi_converting, st.channel + 1);
    }

    if (!tr.args.name.empty())
        emit_meta(tr, 0x03, reinterpret_cast<const uint8_t*>(tr.args.name.data()), tr.args.name.size());
    reset_track_status(tr);

    const int32_t wait = tr.args.init_codes;
    if (wait >= 0) {
        const int32_t duration = static_cast<int32_t>(19u * static_cast<uint32_t>(wait));
        const size_t flag = static_cast<size_t>(st.channel) % conv.channel_setup_flags.size();
        if (conv.channel_setup_flags[flag]) {
            // Another track of this channel has set it up; keep the time.
            st.pending_delta = static_cast<int32_t>(static_cast<uint32_t>(st.pending_delta) + static_cast<uint32_t>(duration));
        } else {
            write_setup_sequence(tr, wait);
            conv.channel_setup_flags[flag] = true;
        }
        st.clock = static_cast<int32_t>(static_cast<uint32_t>(st.clock) + static_cast<uint32_t>(duration));
    }

    conv.cache.reset();
}

// After every command: a fade-out that reached 0 ends the track; a fade-in
// that passed full level is over.
[[gnu::always_inline]] inline bool fade_ended_track(TrackState& st) {
    Fade& f = st.fade;
    if (f.fade_dir == 0) return false;
    if (f.fade_dir == -1 && f.fade_level <= 0) return true;
    const bool model_16 = f.fade_target == FadeTarget::exclusive_model_16;
    const int16_t full = model_16 ? 100 : 127;
    if (f.fade_dir == 1 && f.fade_level > full) {
        f.fade_dir = 0;
        f.fade_acc = 0;
        f.fade_level = model_16 ? 100 : 128;
    }
    return false;
}

// The first time the command at st.pos is met: where and when, for --list.
void note_visit(Track& tr, TrackInfo& info) {
    TrackState& st = tr.st;
    const int64_t i = st.pos - st.start_pos;
    if (i < 0 || i >= static_cast<int64_t>(st.met.size()) || st.met[static_cast<size_t>(i)]) return;
    st.met[static_cast<size_t>(i)] = true;
    // A listing stops after so many commands; so does what it shows of them.
    if (static_cast<int64_t>(info.visits.size()) < tr.conv.limits.max_listed_commands)
        info.visits.push_back({st.pos, st.clock, st.velocity});
}

// Two forms: with `listing` (--list) each command's first visit is kept;
// without, the loop keeps nothing of it, not even a test.
template <bool listing>
void run_commands(Track& tr, TrackInfo& info) {
    Conversion& conv = tr.conv;
    TrackState& st = tr.st;
    const auto& table = dispatch_table();
    const int64_t image_end = static_cast<int64_t>(conv.image.size());
    int64_t commands = 0;
    while (st.pos < st.end_pos) {
        if (st.pos < 0 || st.pos >= image_end) {
            conv.con.print_err(text::track_outside, track_number(tr), static_cast<long long>(st.pos));
            return;
        }
        const uint8_t code = conv.image[static_cast<size_t>(st.pos)];
        if (code == 0xFF) return;  // the end of the track, left unconsumed

        ensure_room(tr, 0);
        ++st.order;
        if constexpr (listing) note_visit(tr, info);
        const Dispatch& e = table[code];
        const int64_t command_at = st.pos;
        conv.con.repeats->command_at = command_at;
        st.pos += 1;
        const int64_t next = operands_end(conv, st.pos, e);
        if (next < 0) {
            conv.con.print_err(text::track_data_ends, track_number(tr), code, static_cast<long long>(command_at));
            st.pos = command_at;
            return;
        }
        OperandReader op{conv.image.data() + st.pos, static_cast<size_t>(next - st.pos), code};
        st.pos = next;
        e.handler(tr, op);

        if (fade_ended_track(st)) {
            st.faded_out = true;
            return;
        }
        if (st.stopped) return;
        // A long track gives back the pages of a mapped input as it goes:
        // those it reads again come from the file.
        if ((commands & 0xFFFF) == 0xFFFF) conv.image.release();
        if (++commands > conv.limits.max_track_commands || st.ticks_played > conv.limits.max_track_ticks) {
            conv.con.print_err(text::track_too_long, track_number(tr), static_cast<long>(st.clock));
            return;
        }
        // All tracks of the run together, both passes of -j included.
        if (++conv.run_commands > conv.limits.max_run_commands ||
            conv.run_ticks + st.ticks_played > conv.limits.max_run_ticks) {
            conv.con.print_err(text::piece_too_long, track_number(tr), static_cast<long>(st.clock));
            return;
        }
        if (tr.out().total_size() > tr.args.output_room) {
            conv.con.print_err(text::file_too_large, track_number(tr), static_cast<long long>(tr.args.output_bound >> 20),
                               static_cast<long>(st.clock));
            return;
        }
    }
}

// Counts the track's messages while it lives (see MessageRepeats).
struct CountedMessages {
    Console& con;
    MessageRepeats repeats;
    explicit CountedMessages(Console& c) : con(c) { con.repeats = &repeats; }
    ~CountedMessages() { con.repeats = nullptr; }
    CountedMessages(const CountedMessages&) = delete;
    CountedMessages& operator=(const CountedMessages&) = delete;
};

void end_track(Track& tr, CountedMessages& counted) {
    TrackState& st = tr.st;
    if (st.tie_pending && st.keyoff_suppress == 0) release_notes(tr);
    // A track cut by its fade-out ends on its last event.
    if (st.faded_out) st.pending_delta = 0;
    write_var_len(tr.out(), st.pending_delta);
    st.pending_delta = 0;
    const uint8_t eot[] = {0xFF, 0x2F, 0x00};
    tr.out().insert(tr.out().end(), eot, eot + 3);
    tr.buf.finish();
    tr.conv.con.repeats = nullptr;
    for (const int64_t n : counted.repeats.held_back())
        tr.conv.con.print_err(text::same_message_more, static_cast<long long>(n));
    tr.conv.con.write_err(text::done);
}

// Clock += step; a step that moves time starts a new count of commands.
void advance_clock(TrackState& st) {
    st.clock = static_cast<int32_t>(static_cast<uint32_t>(st.clock) + st.step);
    st.ticks_played += st.step;
    if (st.step != 0) st.order = 0;
}

// The list is built whole and stored at once: the note engine soon reads
// it back eight bytes at a time, and a read that spans several recent small
// stores waits for them to reach the cache.
void single_key(KeyList& keys, uint8_t key) {
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t first8 = ~uint64_t{0xFF} | key;
        std::memcpy(keys.data(), &first8, 8);
        keys[8] = 0xFF;
    } else {
        keys = empty_keys;
        keys[0] = key;
    }
}

}  // namespace

ConvertedTrack convert_track(Conversion& conv, const TrackArgs& args) {
    // The memory of a chunk already written out, when there is one: its
    // pages are in place, so the new chunk does not fault them in again.
    ConvertedTrack result{conv.spare_chunk.capacity() != 0 ? TrackBuffer(std::move(conv.spare_chunk))
                                                           : TrackBuffer(conv.opt.buffer_kb),
                          0, 0, {}};
    if (conv.sink) conv.sink->start(conv, args.track_index + 1, result.chunk.bytes);
    Track tr{conv, args, result.chunk, {}};
    TrackState& st = tr.st;
    st.pos = st.start_pos = args.start;
    st.end_pos = args.end;
    st.clock = st.pending_delta = args.initial_delay;
    st.fade.fade_wait = args.fade_delay;
    st.channel = args.channel_code;
    conv.notes.sounding_keys.fill(0xFF);
    CountedMessages counted(conv.con);

    TrackInfo& info = result.info;
    classify(tr, info);
    if (info.play == TrackPlay::fm_skipped || info.play == TrackPlay::sample_skipped) {
        st.pos = st.end_pos;
    } else {
        start_converted_track(tr, info.play);
        if (conv.opt.list) {
            const int64_t end = std::min<int64_t>(st.end_pos, static_cast<int64_t>(conv.image.size()));
            st.met.assign(static_cast<size_t>(std::max<int64_t>(end - st.start_pos, 0)), false);
        }
        if (conv.opt.list)
            run_commands<true>(tr, info);
        else
            run_commands<false>(tr, info);
        conv.run_ticks += st.ticks_played;
    }
    end_track(tr, counted);
    result.do_clock = st.do_clock;
    result.loop_clock = st.loop_clock;
    info.effects = st.effects_used;
    info.has_do = st.repeat.do_pos != 0;
    info.has_loop = st.repeat.loop_pass != 0;
    info.cue_markers = st.cue_markers;
    return result;
}

void release_notes(Track& tr) {
    TrackState& st = tr.st;
    // Only a list that wrote key-offs takes the pending time; otherwise it
    // carries on to the next event.
    auto release = [&](KeyList& keys) {
        if (release_keys(tr, keys.data(), nullptr, st.pending_delta) > 0) st.pending_delta = 0;
        keys[0] = 0xFF;
    };
    const bool held = st.held_keys[0] != 0xFF;
    if (st.new_keys[0] == 0x80) {
        if (held) release(st.held_keys);
    } else if (!held) {
        release(st.last_keys);
        st.new_keys[0] = 0xFF;
    } else {
        if (st.new_keys[0] != 0xFF) release(st.new_keys);
        release(st.held_keys);
    }
}

// --- note commands

namespace {

enum class NoteForm { plain, portamento, chord };

// What every note command does once its keys, step and gate are stored.
// cap_gate: -r may shorten the gate; long_tie: 0xFE with key 0xD0.
inline void play_stored_note(Track& tr, NoteForm form, uint8_t strum, bool cap_gate, bool long_tie) {
    TrackState& st = tr.st;
    const int32_t keyoff_mode = tr.args.keyoff_mode;
    advance_clock(st);
    // With -r, a nonzero @R shortens the gates (not of a tie written as 0xFF).
    if (cap_gate && keyoff_mode > 0 && st.release_value != 0 && st.gate > keyoff_mode)
        st.gate = static_cast<uint16_t>(keyoff_mode);

    if (long_tie) {
        // A long tie: inside a tie only time passes; otherwise the last keys
        // are played again, tied on.
        if (st.tie_pending) {
            st.pending_delta = static_cast<int32_t>(static_cast<uint32_t>(st.pending_delta) + st.step);
            return;
        }
        std::copy_n(st.last_keys.begin(), 8, st.new_keys.begin());
        st.gate = 0xFFFF;
    }

    if (form != NoteForm::portamento) {
        // Without an automatic bend in force the portamento speed of a
        // previous note does not carry over.
        if (st.bend_settings.mode != 2 && st.bend_settings.mode != -2) {
            // (Stored only when it changes: see the tick loop notes in
            // docs/DEVELOPING.md.)
            if (st.bend_settings.speed != 0) st.bend_settings.speed = 0;
            if (form == NoteForm::chord) st.bend_settings.mode = 0;
        }
    }

    play_note(tr, strum);

    if (form == NoteForm::portamento) st.bend_settings.mode = 0;
}

// 0x00-0x7F a key, 0x80 a rest: one-byte step and gate.
inline void short_note(Track& tr, OperandReader& op) {
    TrackState& st = tr.st;
    single_key(st.new_keys, op.code);
    // (The order of these reads and stores is kept for speed: see the tick
    // loop notes in docs/DEVELOPING.md.)
    const uint8_t step = op.byte();
    const uint8_t g = op.byte();
    st.step = step;
    st.gate = g == 0xFF ? 0xFFFF : g;
    play_stored_note(tr, NoteForm::plain, 0, g != 0xFF, false);
}

}  // namespace

void note_command(Track& tr, OperandReader& op) { short_note(tr, op); }

void rest_command(Track& tr, OperandReader& op) {
    tr.conv.notes.wait_marker = 'r';
    short_note(tr, op);
}

// The keys stay as they are.
void wait_command(Track& tr, OperandReader& op) {
    TrackState& st = tr.st;
    st.step = op.byte();
    op.skip(1);
    st.gate = st.step;
    tr.conv.notes.wait_marker = 'w';
    play_stored_note(tr, NoteForm::plain, 0, false, false);
}

// A note with its own portamento.
void portamento_note_command(Track& tr, OperandReader& op) {
    TrackState& st = tr.st;
    single_key(st.new_keys, op.byte());
    st.step = op.word();
    st.gate = op.word();
    st.bend_settings.delay = op.word();
    st.bend_settings.speed = static_cast<int16_t>(op.word());
    st.bend_settings.fraction = op.byte();
    st.bend_settings.mode = static_cast<int8_t>(op.byte());
    st.glide_applied = 0;
    st.effects_used |= uses_portamento;
    play_stored_note(tr, NoteForm::portamento, 0, true, false);
}

// Up to 8 keys, 0xFF-padded, each one strum later than the one before.
void chord_command(Track& tr, OperandReader& op) {
    TrackState& st = tr.st;
    st.step = op.word();
    st.gate = op.word();
    const uint8_t strum = op.byte();
    for (size_t i = 0; i < 8; ++i) st.new_keys[i] = op.byte();
    st.new_keys[8] = 0xFF;
    play_stored_note(tr, NoteForm::chord, strum, true, false);
}

// A long note; key 0xD0 is a long tie, which leaves the keys as they are.
void long_note_command(Track& tr, OperandReader& op) {
    TrackState& st = tr.st;
    const uint8_t key = op.byte();
    const bool long_tie = key == 0xD0;
    if (!long_tie) single_key(st.new_keys, key);
    st.step = op.word();
    st.gate = op.word();
    play_stored_note(tr, NoteForm::plain, 0, true, long_tie);
}

void release_value_command(Track& tr, OperandReader& op) {
    TrackState& st = tr.st;
    st.release_value = op.byte();
    if (tr.args.keyoff_mode < 0)
        st.keyoff_suppress = st.release_value;
    else
        print_label(tr, text::label_at_r);
}

void release_notes_command(Track& tr, OperandReader&) { release_notes(tr); }

// --- records for the passes across tracks

void sync_wait_command(Track& tr, OperandReader&) {
    TrackState& st = tr.st;
    // The position is that of the next event's delta time.
    tr.conv.sync_records.push_back({.kind = SyncKind::wait,
                                    .track = tr.args.track_index,
                                    .clock = st.clock,
                                    .order = st.order,
                                    .position = static_cast<int32_t>(tr.out().total_size()),
                                    .pending = st.pending_delta});
    st.pending_delta = 0;
}

void sync_signal_command(Track& tr, OperandReader& op) {
    TrackState& st = tr.st;
    const uint8_t target = op.byte();
    tr.conv.sync_records.push_back({.kind = SyncKind::signal,
                                    .track = tr.args.track_index,
                                    .clock = st.clock,
                                    .order = st.order,
                                    .target = target});
}

namespace {

void tempo_record(Track& tr, TempoKind kind, int32_t value) {
    tr.conv.tempo_records.push_back({value, tr.st.clock, kind, tr.args.track_index, tr.st.order});
}

}  // namespace

void timer_command(Track& tr, OperandReader& op) { tempo_record(tr, TempoKind::timer, op.word()); }
void tempo_command(Track& tr, OperandReader& op) { tempo_record(tr, TempoKind::tempo, op.word()); }
void timer_up_command(Track& tr, OperandReader& op) { tempo_record(tr, TempoKind::timer_change, op.word()); }
void timer_down_command(Track& tr, OperandReader& op) {
    tempo_record(tr, TempoKind::timer_change, -int32_t{op.word()});
}
void tempo_up_command(Track& tr, OperandReader& op) { tempo_record(tr, TempoKind::tempo_change, op.word()); }
void tempo_down_command(Track& tr, OperandReader& op) {
    tempo_record(tr, TempoKind::tempo_change, -int32_t{op.word()});
}

// --- commands that are only reported

void report_command(Track& tr, OperandReader& op, const text::Text& label) {
    op.skip(op.size);
    print_label(tr, label);
}

void not_a_command(Track& tr, OperandReader& op) {
    tr.conv.con.print_err(text::label_byte, static_cast<unsigned>(op.code));
}

void no_operation(Track&, OperandReader&) {}

// The block itself is passed over with the operands.
void skip_block_command(Track&, OperandReader& op) { op.skip(op.size); }

}  // namespace melkon
