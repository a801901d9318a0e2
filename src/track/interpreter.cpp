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

// How a track is played, from its channel code.
enum class TrackKind { midi, fm, skipped };

// Number of the track in messages (the first track of the table is 1).
int track_number(const Track& tr) { return tr.args.track_index + 1; }

// Bytes of the input itself, without the four 0xFF bytes after it.
int64_t data_size(const Conversion& conv) {
    const int64_t all = static_cast<int64_t>(conv.image.size());
    return (conv.image_size > 0 && conv.image_size <= all) ? conv.image_size : std::max<int64_t>(all - 4, 0);
}

TrackKind classify(Track& tr) {
    const uint8_t c = tr.args.channel_code;
    const Console& con = tr.conv.con;
    if (c >= 9 && c <= 24) {
        tr.st.channel = c - 9;
        return TrackKind::midi;
    }
    if (c <= 7) {
        if (!tr.args.fm_tracks) {
            con.print_err(text::fm_skipped, c + 1);
            return TrackKind::skipped;
        }
        tr.st.channel = c;
        return TrackKind::fm;
    }
    // Code 8 and 25 up drive sample playback, which a MIDI file cannot carry.
    con.print_err(text::adpcm_skipped, c == 8 ? 1 : c - 23);
    return TrackKind::skipped;
}

void start_converted_track(Track& tr, TrackKind kind) {
    Conversion& conv = tr.conv;
    TrackState& st = tr.st;
    reset_track_status(tr);
    if (kind == TrackKind::fm) {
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

// Offset just past the operands of the command whose byte was at st.pos - 1,
// or -1 when they do not lie inside the image (or, for exclusive data, when
// the data ends before the message's own 0xFF).
int64_t operands_end(const Track& tr, const CommandEntry& e) {
    const Bytes& img = tr.conv.image;
    const int64_t size = static_cast<int64_t>(img.size());
    const int64_t p = tr.st.pos;
    switch (e.kind) {
    case Operands::fixed:
        return p + e.size <= size ? p + e.size : -1;
    case Operands::counted: {
        if (p + 2 > size) return -1;
        const int64_t end = p + 2 + read_be16(img.data() + p);
        return end <= size ? end : -1;
    }
    case Operands::until_ff: {
        const int64_t limit = data_size(tr.conv);
        for (int64_t q = p; q < limit; ++q)
            if (img[static_cast<size_t>(q)] == 0xFF) return q + 1;
        return -1;
    }
    }
    return -1;
}

// After every command: a fade-out that reached 0 ends the track; a fade-in
// that passed full level is over.
bool fade_ended_track(TrackState& st) {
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

void run_commands(Track& tr) {
    Conversion& conv = tr.conv;
    TrackState& st = tr.st;
    const auto& table = command_table();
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
        const CommandEntry& e = table[code];
        const int64_t command_at = st.pos;
        conv.con.repeats->command_at = command_at;
        st.pos += 1;
        if (operands_end(tr, e) < 0) {
            conv.con.print_err(text::track_data_ends, track_number(tr), code, static_cast<long long>(command_at));
            st.pos = command_at;
            return;
        }
        e.handler(tr, code);

        if (fade_ended_track(st)) {
            st.faded_out = true;
            return;
        }
        if (st.stopped) return;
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
        if (static_cast<int64_t>(tr.out().size()) > tr.args.output_room) {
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
    ConvertedTrack result{TrackBuffer(conv.opt.buffer_kb)};
    Track tr{conv, args, result.chunk, {}};
    TrackState& st = tr.st;
    st.pos = st.start_pos = args.start;
    st.end_pos = args.end;
    st.clock = st.pending_delta = args.initial_delay;
    st.fade.fade_wait = args.fade_delay;
    st.channel = args.channel_code;
    conv.notes.sounding_keys.fill(0xFF);
    CountedMessages counted(conv.con);

    const TrackKind kind = classify(tr);
    if (kind == TrackKind::skipped) {
        st.pos = st.end_pos;
    } else {
        start_converted_track(tr, kind);
        run_commands(tr);
        conv.run_ticks += st.ticks_played;
    }
    end_track(tr, counted);
    result.do_clock = st.do_clock;
    result.loop_clock = st.loop_clock;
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

void note_command(Track& tr, uint8_t code) {
    TrackState& st = tr.st;
    const int32_t keyoff_mode = tr.args.keyoff_mode;
    uint8_t strum = 0;
    bool cap_gate = true;
    bool long_tie = false;
    switch (code) {
    case 0xD0:  // wait: the keys stay as they are
        st.step = operand_byte(tr);
        st.pos += 1;
        st.gate = st.step;
        cap_gate = false;
        tr.conv.notes.wait_marker = 'w';
        break;
    case 0xE0: {  // a note with its own portamento
        single_key(st.new_keys, operand_byte(tr));
        st.step = operand_word(tr);
        st.gate = operand_word(tr);
        st.bend_settings.delay = operand_word(tr);
        st.bend_settings.speed = static_cast<int16_t>(operand_word(tr));
        st.bend_settings.fraction = operand_byte(tr);
        st.bend_settings.mode = static_cast<int8_t>(operand_byte(tr));
        st.glide_applied = 0;
        break;
    }
    case 0xE2:  // chord: up to 8 keys, 0xFF-padded
        st.step = operand_word(tr);
        st.gate = operand_word(tr);
        strum = operand_byte(tr);
        for (size_t i = 0; i < 8; ++i) st.new_keys[i] = operand_byte(tr);
        st.new_keys[8] = 0xFF;
        break;
    case 0xFE: {  // long note; key 0xD0 is a long tie, which leaves the keys as they are
        const uint8_t key = operand_byte(tr);
        long_tie = key == 0xD0;
        if (!long_tie) single_key(st.new_keys, key);
        st.step = operand_word(tr);
        st.gate = operand_word(tr);
        break;
    }
    default: {  // 0x00-0x7F a key, 0x80 a rest: one-byte step and gate
        single_key(st.new_keys, code);
        // (The order of these reads and stores is kept for speed: see the
        // tick loop notes in docs/DEVELOPING.md.)
        const uint8_t step = operand_byte(tr);
        const uint8_t g = operand_byte(tr);
        st.step = step;
        st.gate = g == 0xFF ? 0xFFFF : g;
        cap_gate = g != 0xFF;
        if (code == 0x80) tr.conv.notes.wait_marker = 'r';
        break;
    }
    }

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

    if (code != 0xE0) {
        // Without an automatic bend in force the portamento speed of a
        // previous note does not carry over.
        if (st.bend_settings.mode != 2 && st.bend_settings.mode != -2) {
            // (Stored only when it changes: see the tick loop notes in
            // docs/DEVELOPING.md.)
            if (st.bend_settings.speed != 0) st.bend_settings.speed = 0;
            if (code == 0xE2) st.bend_settings.mode = 0;
        }
    }

    play_note(tr, strum);

    if (code == 0xE0) st.bend_settings.mode = 0;
}

void release_value_command(Track& tr, uint8_t) {
    TrackState& st = tr.st;
    st.release_value = operand_byte(tr);
    if (tr.args.keyoff_mode < 0)
        st.keyoff_suppress = st.release_value;
    else
        print_label(tr, text::label_at_r);
}

void release_notes_command(Track& tr, uint8_t) { release_notes(tr); }

// --- records for the passes across tracks

void sync_wait_command(Track& tr, uint8_t) {
    TrackState& st = tr.st;
    // The position is that of the next event's delta time.
    tr.conv.sync_records.push_back({.kind = SyncKind::wait,
                                    .track = tr.args.track_index,
                                    .clock = st.clock,
                                    .order = st.order,
                                    .position = static_cast<int32_t>(tr.out().size()),
                                    .pending = st.pending_delta});
    st.pending_delta = 0;
}

void sync_signal_command(Track& tr, uint8_t) {
    TrackState& st = tr.st;
    const uint8_t target = operand_byte(tr);
    tr.conv.sync_records.push_back({.kind = SyncKind::signal,
                                    .track = tr.args.track_index,
                                    .clock = st.clock,
                                    .order = st.order,
                                    .target = target});
}

void tempo_command(Track& tr, uint8_t code) {
    TrackState& st = tr.st;
    const int32_t u = operand_word(tr);
    int32_t value = u;
    TempoKind kind = TempoKind::tempo;
    switch (code) {
    case 0x90: kind = TempoKind::timer; break;
    case 0x91: kind = TempoKind::tempo; break;
    case 0x92: kind = TempoKind::timer_change; break;                // raised
    case 0x93: kind = TempoKind::timer_change; value = -u; break;    // lowered
    case 0x94: kind = TempoKind::tempo_change; break;                // raised
    default: kind = TempoKind::tempo_change; value = -u; break;      // 0x95 lowered
    }
    tr.conv.tempo_records.push_back({value, st.clock, kind, tr.args.track_index, st.order});
}

// --- commands that are only reported

void reported_command(Track& tr, uint8_t code) {
    std::string_view label;
    switch (code) {
    case 0x82: label = text::label_at_o; break;
    case 0x9B: label = text::label_y2; break;
    case 0xA1: label = text::label_mxdrv; break;
    case 0xA5: label = text::label_y15; break;
    case 0xBA: label = text::label_old_switch; break;
    case 0xCE: label = text::label_j; break;
    case 0xCF: label = text::label_cf; break;
    case 0xD5: case 0xD7: case 0xD8: label = text::label_qmn; break;
    case 0xE9: label = text::label_old_s; break;
    default: label = text::label_adpcm; break;  // 0xA2, 0xA9, 0xB7, 0xB8
    }
    tr.st.pos += command_table()[code].size;
    print_label(tr, label);
}

void not_a_command(Track& tr, uint8_t code) { tr.conv.con.print_err(text::label_byte, static_cast<unsigned>(code)); }

void no_operation(Track&, uint8_t) {}

void skip_block_command(Track& tr, uint8_t) {
    const uint16_t n = operand_word(tr);
    tr.st.pos += n;
}

}  // namespace melkon
