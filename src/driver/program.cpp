// The program's steps: one run from the command line to the written file.
#include "driver/program.h"

#include <unistd.h>

#include <new>
#include <stdexcept>
#include <utility>

#include "conductor/common.h"
#include "passes/cue_points.h"
#include "conductor/signature.h"
#include "driver/auto_unroll.h"
#include "driver/batch.h"
#include "driver/container.h"
#include "driver/command_line.h"
#include "driver/files.h"
#include "driver/look_inside.h"
#include "driver/output_stream.h"
#include "passes/loop_points.h"
#include "passes/sync.h"
#include "passes/tempo_merge.h"
#include "text/catalogue.h"
#include "track/interpreter.h"

namespace melkon {

static void print_mode_lines(Conversion& conv) {
    const Options& o = conv.opt;
    // With the MIDI data on standard output the mode lines go to the
    // diagnostics stream, so that they cannot corrupt the file.
    // So do they when standard output carries a summary or a listing.
    const bool to_err = (!o.output_name.empty() && o.output_name[0] == '-') || o.info || o.list;
    std::FILE* f = to_err ? conv.con.err : conv.con.out;
    auto line = [&](std::string_view t) {
        conv.con.write(f, t);
        conv.con.write(f, "\n");
    };
    if (o.timer_a) line(text::mode_timer_a);
    if (o.fm_tracks) line(text::mode_fm_tracks);
    if (o.init_codes >= 0) line(text::mode_init_codes);
    if (o.auto_unroll) line(text::mode_auto_unroll);
}

void convert_one_track(Conversion& conv, int32_t t, int32_t unroll, int32_t fade_delay) {
    const Options& o = conv.opt;
    TrackArgs a;
    a.start = conv.track_start[t];
    a.end = conv.track_end[t];
    a.track_index = t - 1;
    a.channel_code = conv.channel_code[t];
    a.init_codes = o.init_codes;
    a.unroll = unroll;
    a.keyoff_mode = o.keyoff_mode;
    a.initial_delay = conv.initial_delay;
    a.fade_speed = o.fade_speed;
    a.fade_delay = fade_delay;
    a.bend_interval = o.bend_interval;
    a.running_status = o.running_status;
    a.name = conv.track_names[static_cast<size_t>(t - 1)];
    a.fm_tracks = o.fm_tracks;
    a.output_bound = midi_bytes_bound(conv.limits, o.loop_count);
    // The chunks already written out count as they did in memory.
    int64_t others = conv.sink ? conv.sink->bytes_out() : 0;
    for (size_t c = 0; c < conv.chunks.size(); ++c)
        if (c != static_cast<size_t>(t)) others += static_cast<int64_t>(conv.chunks[c].bytes.size());
    a.output_room = a.output_bound - others;
    const size_t i = static_cast<size_t>(t);
    const int64_t warnings = conv.con.warnings;
    ConvertedTrack done = convert_track(conv, a);
    if (i - 1 < conv.info.tracks.size()) {
        conv.info.tracks[i - 1] = std::move(done.info);
        conv.info.tracks[i - 1].warnings = conv.con.warnings - warnings;
    }
    conv.chunks[i] = std::move(done.chunk);
    conv.do_clock[i] = done.do_clock;
    conv.loop_clock[i] = done.loop_clock;
    // The next track reads other bytes of the input, or the same again from
    // the file: a large input is not held whole.
    conv.image.release();
    // Each chunk is bounded on its own; the tracks together are bounded too,
    // so that a file of many tracks cannot take all memory.
    int64_t total = conv.sink ? conv.sink->bytes_out() : 0;
    for (const TrackBuffer& c : conv.chunks) total += static_cast<int64_t>(c.bytes.size());
    if (total > conv.limits.max_file_bytes) fatal(conv.con, exit_out_of_memory, text::realloc_failed);
    if (conv.sink) conv.sink->take(conv, t);
}

void convert_all_tracks(Conversion& conv) {
    conv.channel_setup_flags.fill(false);
    for (int32_t t = 1; t <= conv.track_count; ++t) convert_one_track(conv, t, conv.opt.loop_count, conv.opt.fade_delay);
}

void convert_image(Conversion& conv) {
    check_header(conv);
    apply_loop_switch(conv);
    print_mode_lines(conv);

    conv.track_names = {};
    conv.waveforms = {};
    conv.tempo_records.clear();
    conv.sync_records.clear();
    conv.cue_records.clear();
    conv.loop_sections.clear();
    conv.signatures.clear();
    conv.copyright_text.clear();
    conv.info = {};
    conv.timebase = 192;
    conv.initial_delay = conv.opt.exclusive_wait;
    conv.run_commands = conv.run_ticks = 0;

    read_signature_file(conv);

    conv.chunks.assign(1, TrackBuffer(conv.opt.buffer_kb));
    makecommon(conv);
    conv.image.release();

    read_track_table(conv);
    conv.chunks.resize(static_cast<size_t>(conv.track_count) + 1);
    conv.do_clock.assign(static_cast<size_t>(conv.track_count) + 1, 0);
    conv.loop_clock.assign(static_cast<size_t>(conv.track_count) + 1, 0);
    conv.info.tracks.assign(static_cast<size_t>(conv.track_count), TrackInfo{});
    convert_all_tracks(conv);
    if (conv.sink) conv.sink->before_passes(conv);

    if (!conv.sync_records.empty()) {
        conv.con.write_err(text::setting_sync);
        resolve_sync(conv);
    }
    if (conv.opt.auto_unroll) auto_unroll_rerun(conv);
    if (!conv.tempo_records.empty()) merge_tempo_map(conv);
    // Before the cue cuts, so that a cut moves the loop points with the music.
    if (conv.opt.loop_points) write_loop_points(conv);
    if (!conv.cue_records.empty()) process_cue_points(conv);
}

std::array<uint8_t, 14> midi_header(const Conversion& conv) {
    std::array<uint8_t, 14> h{};
    write_mthd(h.data(), static_cast<int>(conv.chunks.size()), conv.timebase / 4);
    return h;
}

// A chunk is written as its length field says, never past its bytes.
static std::span<const uint8_t> chunk_bytes(const TrackBuffer& c) {
    size_t n = static_cast<size_t>(c.length()) + 8;
    if (n > c.bytes.size()) n = c.bytes.size();
    return {c.bytes.data(), n};
}

FilePieces file_pieces(const Conversion& conv, const std::array<uint8_t, 14>& header) {
    // The header, then each chunk: one write each, no copy of the file.
    FilePieces pieces{std::span<const uint8_t>(header)};
    for (const TrackBuffer& c : conv.chunks) pieces.push_back(chunk_bytes(c));
    return pieces;
}

Bytes midi_file(const Conversion& conv) {
    const auto header = midi_header(conv);
    Bytes out(header.begin(), header.end());
    for (const TrackBuffer& c : conv.chunks) {
        auto b = chunk_bytes(c);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

void convert_and_write(Conversion& conv) {
    OutputStream stream(conv);
    struct Attach {
        Conversion& conv;
        Attach(Conversion& c, OutputStream& s) : conv(c) {
            if (s.enabled()) conv.sink = &s;
        }
        ~Attach() {
            // A run that failed half-way may leave a chunk that still
            // spills to the stream, which ends with this call.
            for (TrackBuffer& c : conv.chunks) c.bytes.stop_spilling();
            conv.sink = nullptr;
        }
    } attach{conv, stream};
    convert_image(conv);
    stream.finish(conv);
}

int convert_file(Conversion& conv) {
    Console& con = conv.con;
    if (conv.opt.info || conv.opt.list) return look_inside_piece(conv);
    try {
        try {
            open_input(conv);
            convert_and_write(conv);
            con.write_err(text::completed);
            return exit_success;
        } catch (const std::bad_alloc&) {
            fatal(con, exit_out_of_memory, text::malloc_failed);
        } catch (const std::length_error&) {
            fatal(con, exit_out_of_memory, text::realloc_failed);
        }
    } catch (const FatalError& e) {
        return e.code;
    }
}

int run_program(Conversion& conv, const std::vector<std::string>& args) {
    Console& con = conv.con;
    // However the run ends, what the two streams hold is sent out before it
    // returns: the in-process callers read or close the streams next.
    struct FlushAtEnd {
        const Console& con;
        ~FlushAtEnd() { con.flush(); }
    } flush_at_end{con};
    PendingErrorFiles pending;
    try {
        try {
            con.write_err(text::banner);
            parse_arguments(args, conv.opt, con, pending);
            if (conv.opt.inputs.empty()) {
                open_error_files(pending, con);
                fatal(con, exit_error, text::no_input);
            }
            // Every name is checked before any file is made.
            std::vector<std::string> error_names;
            for (const auto& f : pending.files) error_names.push_back(f.name);
            const bool batch = is_batch(conv.opt);
            std::vector<BatchFile> files;
            if (batch) {
                files = plan_batch(conv.opt, con);
            } else {
                const std::string& in = conv.opt.input_name;
                const std::string read = resolve_input(in);
                const std::string& given = conv.opt.output_name;
                const bool to_stdout = !given.empty() && given[0] == '-';
                // MIDI data on a terminal is of no use to anyone and can upset it.
                if (to_stdout && !con.log && con.out && isatty(fileno(con.out)))
                    fatal(con, exit_error, text::stdout_is_terminal);
                files.push_back({in, to_stdout ? "-" : (in == "-" && given.empty()) ? "" : derive_output_name(read, given), in});
            }
            check_file_names(conv.opt, files, error_names, con);
            open_error_files(pending, con);
            if (batch) return run_batch(conv.opt, conv.limits, conv.fast_ticks, con, files, conv.memory);
        } catch (const std::bad_alloc&) {
            fatal(con, exit_out_of_memory, text::malloc_failed);
        } catch (const std::length_error&) {
            fatal(con, exit_out_of_memory, text::realloc_failed);
        }
    } catch (const FatalError& e) {
        drop_error_files(pending, con);
        return e.code;
    }
    return convert_file(conv);
}

}  // namespace melkon
