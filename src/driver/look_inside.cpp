// --info and --list: a summary of the piece, as text or as one JSON object,
// and a listing of the commands of its tracks. Every figure comes from the
// conversion that would write the file: the finished chunks (notes, events,
// lengths, the tempo map, the time signatures) and what the conversion kept
// on the way (Conversion::info).
#include "driver/look_inside.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "conductor/common.h"
#include "driver/files.h"
#include "driver/program.h"
#include "smf/events.h"
#include "text/catalogue.h"
#include "text/cp932.h"
#include "track/command_table.h"

namespace melkon {

namespace {

// The result holds at most 511 characters: vsnprintf returns the length it wanted, so that is cut
// to the room in buf, and an encoding error (a negative return) gives an empty string. Text of
// unknown length, such as titles and names, is therefore joined to the result with + and never
// passed through here as an argument.
[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n < 0 ? std::string() : std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// Text of the music data (code page 932) as UTF-8.
std::string data_utf8(std::string_view cp932) { return well_formed_utf8(cp932_to_utf8(cp932)); }

// --- figures of the finished chunks

struct ChunkFigures {
    int64_t events = 0;  // without End of Track
    int64_t notes = 0;   // Note On with a velocity
    int64_t ticks = 0;   // the time of End of Track (or of the last event)
};

// One pass over the chunk. The time is taken before the test for End of Track, so silence written
// after the last note still counts towards ticks, while End of Track itself is left out of events.
ChunkFigures chunk_figures(const TrackBuffer& chunk) {
    ChunkFigures f;
    EventReader r = EventReader::of(chunk);
    MidiEvent e;
    while (r.next(e)) {
        f.ticks = e.time;
        if (e.kind == EventKind::end_of_track) break;
        f.events += 1;
        // A Note On with velocity 0 means Note Off in MIDI and is not counted. The velocity is the
        // event's last byte, so it is found by counting back from e.end.
        if (e.kind == EventKind::channel && (e.status & 0xF0) == 0x90 && e.end - e.body >= 2 &&
            chunk.bytes[static_cast<size_t>(e.end - 1)] != 0)
            f.notes += 1;
    }
    return f;
}

// The Set Tempo and Time Signature events of the conductor track.
struct Conductor {
    struct Tempo {
        int64_t tick;
        uint32_t us;  // per quarter note
    };
    struct Meter {
        int64_t tick;
        int32_t numerator, denominator;
    };
    std::vector<Tempo> tempos;
    std::vector<Meter> meters;
    // Ticks per quarter note in the written file. The constructor replaces this with the value in
    // the MIDI header, which summary_text prints beside conv.timebase as a separate figure.
    int32_t division = 48;

    explicit Conductor(const Conversion& conv) {
        const auto header = midi_header(conv);
        // The division is the last big-endian word of the 14-byte MThd. It is kept at 1 or more
        // because microseconds() divides by it.
        division = std::max((header[12] << 8) | header[13], 1);
        if (conv.chunks.empty()) return;
        const TrackBuffer& c = conv.chunks[0];
        EventReader r = EventReader::of(c);
        MidiEvent e;
        while (r.next(e)) {
            if (e.kind != EventKind::meta) continue;
            const uint8_t* b = c.bytes.data();
            const uint8_t type = b[e.body + 1];
            const int64_t len = e.end - e.body;
            // A whole Set Tempo event is FF 51 03 and three data bytes, hence at least 6. The data
            // is read backwards from the end, high byte first: 07 A1 20 gives 500000 microseconds,
            // which is 120 beats a minute.
            if (type == 0x51 && len >= 6) {
                const uint8_t* d = b + e.end - 3;
                tempos.push_back({e.time, (uint32_t{d[0]} << 16) | (uint32_t{d[1]} << 8) | d[2]});
            } else if (type == 0x58 && len >= 7) {
                const uint8_t* d = b + e.end - 4;
                // The denominator is stored as a power of two, so 6/8 comes as 6 and 3, and 1 << 3
                // is 8. The exponent is capped at 8 to bound the shift, and the numerator is at
                // least 1 so that position() never divides by a bar of no length.
                meters.push_back({e.time, std::max<int32_t>(d[0], 1), 1 << std::min<int>(d[1], 8)});
            }
        }
    }

    // Microseconds per quarter note in force at the start.
    uint32_t start_us() const {
        // A first tempo later than tick 0 does not apply at the start. Until then the MIDI default
        // of 500000 microseconds, 120 beats a minute, is in force.
        return !tempos.empty() && tempos.front().tick == 0 ? tempos.front().us : 500000;
    }

    // Microseconds from the start to `tick`, by the tempo map as written.
    int64_t microseconds(int64_t tick) const {
        // Adds up the stretches between tempo changes, which must be in time order, and rounds
        // once at the end so that the error does not grow with their number. With division 48,
        // 500000 from the start and 250000 from tick 96, tick 144 gives 1000000 + 250000 =
        // 1250000.
        long double us = 0;
        int64_t at = 0;
        uint32_t in_force = 500000;
        for (const Tempo& t : tempos) {
            if (t.tick >= tick) break;
            us += static_cast<long double>(t.tick - at) * in_force / division;
            at = t.tick;
            in_force = t.us;
        }
        us += static_cast<long double>(tick - at) * in_force / division;
        return static_cast<int64_t>(us + 0.5L);
    }

    // bar:beat:tick of a clock, from the time signatures (4/4 before the first).
    std::string position(int64_t tick) const {
        int64_t bar = 1, at = 0;
        int32_t num = 4, den = 4;
        // Captures den by reference, so each call uses the signature in force at that moment. The
        // floor of 1 covers a small division with a large denominator, where the quotient would be
        // 0.
        auto beat_ticks = [&] { return std::max<int64_t>(int64_t{division} * 4 / den, 1); };
        for (const Meter& m : meters) {
            if (m.tick > tick) break;
            // Measured before num and den change below, because the stretch up to m.tick still
            // belongs to the previous signature.
            const int64_t bar_ticks = beat_ticks() * num;
            // A signature takes effect at the start of the bar it falls in, or after.
            bar += (m.tick - at + bar_ticks - 1) / bar_ticks;
            at += (m.tick - at + bar_ticks - 1) / bar_ticks * bar_ticks;
            // The bar count was rounded up, so a bar cut short by a signature counts as a bar and
            // the next one begins at the signature itself. With division 48 in 4/4 a bar has 192
            // ticks; a 3/4 signature at tick 240 makes bar 3 begin there, and tick 300 reads
            // 3:2:012.
            if (at > m.tick) at = m.tick;
            num = m.numerator;
            den = m.denominator;
        }
        const int64_t beat = beat_ticks(), bar_ticks = beat * num, d = tick - at;
        return format("%lld:%lld:%03lld", static_cast<long long>(bar + d / bar_ticks),
                      static_cast<long long>(d % bar_ticks / beat + 1), static_cast<long long>(d % beat));
    }
};

// Converts microseconds per quarter note and drops needless zeros: 500000 gives 120.00, then 120.
// The decimal point stops the loop, so the zeros of 120 or 100 itself stay. A tempo of 0 is taken
// as 1 to avoid dividing by zero.
std::string beats_per_minute(uint32_t us) {
    std::string s = format("%.2f", 60000000.0 / std::max<uint32_t>(us, 1));
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string minutes_seconds(int64_t us) {
    // Rounding to milliseconds comes before the split into fields, so that a carry reaches the
    // minutes: 59999600 microseconds becomes 60000 ms and prints 1:00.000, not 0:60.000.
    const int64_t ms = (us + 500) / 1000;
    return format("%lld:%02lld.%03lld", static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
}

// A JSON number with three decimals, rounded as in minutes_seconds: 1250000 gives 1.250. It is
// built from integers, so the separator is a dot in any locale.
std::string seconds_json(int64_t us) { return format("%lld.%03lld", static_cast<long long>((us + 500) / 1000 / 1000),
                                                     static_cast<long long>((us + 500) / 1000 % 1000)); }

// One row for each effect a track can be reported to use: bit is tested against
// TrackInfo::effects, text goes into the text summary and key into the JSON object. The order of
// the rows is the order of output in both forms.
struct Effect {
    uint8_t bit;
    const char* text;
    const char* key;
};
constexpr Effect effects[] = {
    {uses_pitch_lfo, "pitch LFO", "pitch_lfo"},     {uses_controller_lfo, "controller LFO", "controller_lfo"},
    {uses_envelope, "envelope", "envelope"},        {uses_portamento, "portamento", "portamento"},
    {uses_auto_bend, "automatic bend", "auto_bend"}, {uses_fade, "fade", "fade"},
};

std::string play_text(const TrackInfo& t) {
    switch (t.play) {
    case TrackPlay::midi: return format("MIDI channel %d", t.channel);
    case TrackPlay::fm: return format("FM channel %d", t.channel);
    case TrackPlay::fm_skipped: return format("FM channel %d, skipped", t.channel);
    case TrackPlay::sample_skipped: return format("sample channel %d, skipped", t.channel);
    }
    // Reached only for a value outside the enumeration; play_key ends the same way.
    return {};
}

const char* play_key(TrackPlay p) {
    switch (p) {
    case TrackPlay::midi: return "midi";
    case TrackPlay::fm: return "fm";
    case TrackPlay::fm_skipped: return "fm_skipped";
    case TrackPlay::sample_skipped: return "sample_skipped";
    }
    return "";
}

// The summary's figures, worked out once for both forms.
struct Summary {
    Conductor conductor;
    // Entry i is chunk i + 1, as chunk 0 is the conductor. It thus lines up with
    // conv.info.tracks[i], while do_clock and loop_clock are indexed by the track number i + 1.
    std::vector<ChunkFigures> tracks;  // per ZMD track
    int64_t ticks = 0;
    // Microseconds per quarter note, so the fastest tempo is the smallest value and the slowest
    // the largest.
    uint32_t tempo_start = 500000, tempo_fast = 500000, tempo_slow = 500000;
    bool loop_section = false;
    int64_t cue_markers = 0;

    explicit Summary(const Conversion& conv) : conductor(conv) {
        for (size_t i = 1; i < conv.chunks.size(); ++i) tracks.push_back(chunk_figures(conv.chunks[i]));
        // The piece lasts as long as its longest chunk, and the conductor counts too: a tempo
        // change after the last note can make it the longest.
        ticks = conv.chunks.empty() ? 0 : chunk_figures(conv.chunks[0]).ticks;
        for (const ChunkFigures& f : tracks) ticks = std::max(ticks, f.ticks);
        // The start tempo seeds both extremes. When the first tempo event comes later than tick 0,
        // the range thus includes the default that plays before it.
        tempo_start = tempo_fast = tempo_slow = conductor.start_us();
        for (const Conductor::Tempo& t : conductor.tempos) {
            tempo_fast = std::min(tempo_fast, t.us);
            tempo_slow = std::max(tempo_slow, t.us);
        }
        for (const TrackInfo& t : conv.info.tracks) {
            loop_section = loop_section || t.has_do;
            cue_markers += t.cue_markers;
        }
    }
};

const std::string& track_name(const Conversion& conv, size_t i) {
    // The function returns a reference, so the empty name must outlive the call. The index is
    // 0-based here: i stands for track i + 1.
    static const std::string none;
    return i < conv.track_names.size() ? conv.track_names[i] : none;
}

const std::string& input_name(const Conversion& conv) { return conv.opt.input_name; }

}  // namespace

std::string json_string(std::string_view utf8) {
    const std::string s = well_formed_utf8(utf8);
    std::string o = "\"";
    for (const char ch : s) {
        // Where char is signed, a UTF-8 byte from 0x80 up would be negative and pass the test for
        // control characters below; the unsigned value prevents that.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            o += '\\';
            o += ch;
        } else if (c == '\n') {
            o += "\\n";
        } else if (c == '\t') {
            o += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            o += format("\\u%04x", c);
        } else {
            o += ch;
        }
    }
    return o + "\"";
}

// Needs a finished conversion, since it reads the chunks and conv.info without testing for
// failure; look_inside_piece calls it only when the run succeeded. A missing title, signature file
// or dump file shows as a dash.
std::string summary_text(const Conversion& conv) {
    const Summary s(conv);
    const PieceInfo& info = conv.info;
    std::string o;
    o += "file: " + input_name(conv) + "\n";
    o += "title: " + (info.title.empty() ? std::string("-") : data_utf8(info.title)) + "\n";
    o += format("time base: %d (%d ticks a quarter note)\n", conv.timebase, s.conductor.division);
    o += "tempo: " + beats_per_minute(s.tempo_start) + " at the start, " + beats_per_minute(s.tempo_slow) + " to " +
         beats_per_minute(s.tempo_fast) + "\n";
    o += format("length: %lld ticks, ", static_cast<long long>(s.ticks)) +
         minutes_seconds(s.conductor.microseconds(s.ticks)) + "\n";
    o += format("tracks: %d\n", conv.track_count);
    o += std::string("[do]...[loop]: ") + (s.loop_section ? "yes" : "no") + "\n";
    o += format("cue markers: %lld\n", static_cast<long long>(s.cue_markers));
    o += "signature file: " + (info.signature_file.empty() ? std::string("-") : info.signature_file) + "\n";
    o += "dump files:";
    if (info.dump_files.empty()) o += " -";
    for (const std::string& d : info.dump_files) o += " " + data_utf8(d);
    o += "\n";
    // Stops at the shorter of the two lists, so a track is shown only when it has both its info
    // and its finished chunk.
    for (size_t i = 0; i < info.tracks.size() && i < s.tracks.size(); ++i) {
        const TrackInfo& t = info.tracks[i];
        const ChunkFigures& f = s.tracks[i];
        o += format("track %zu: ", i + 1) + play_text(t);
        if (!track_name(conv, i).empty()) o += ", \"" + data_utf8(track_name(conv, i)) + "\"";
        o += format("; %lld note%s, %lld event%s, %lld ticks (", static_cast<long long>(f.notes), f.notes == 1 ? "" : "s",
                    static_cast<long long>(f.events), f.events == 1 ? "" : "s", static_cast<long long>(f.ticks)) +
             minutes_seconds(s.conductor.microseconds(f.ticks)) + ")";
        if (t.has_do) o += format("; [do] at %d", conv.do_clock[i + 1]);
        if (t.has_loop) o += format("; [loop] at %d", conv.loop_clock[i + 1]);
        std::string used;
        for (const Effect& e : effects)
            if (t.effects & e.bit) used += (used.empty() ? "" : ", ") + std::string(e.text);
        if (!used.empty()) o += "; " + used;
        o += format("; %lld warning%s\n", static_cast<long long>(t.warnings), t.warnings == 1 ? "" : "s");
    }
    return o;
}

// Gives an object even for a failed run. The figures appear only on success, because a conversion
// that stopped part-way may have left chunks and tables half filled; file, exit_code, error and
// messages are there either way.
std::string summary_json(const Conversion& conv, const MessageLog& messages, int exit_code) {
    std::string o = "{\"file\":" + json_string(input_name(conv));
    std::string error;
    std::string list;
    for (const MessageLog::Message& m : messages.messages()) {
        const char* kind = m.kind == text::Kind::error ? "error" : m.kind == text::Kind::warning ? "warning" : "progress";
        // The first message of kind error becomes the object's "error" member. It stays in the
        // messages list as well, with the others in the order they were written.
        if (m.kind == text::Kind::error && error.empty()) error = m.text;
        list += (list.empty() ? "" : ",") + std::string("{\"kind\":\"") + kind + "\",\"text\":" + json_string(m.text) + "}";
    }
    if (exit_code == exit_success) {
        const Summary s(conv);
        const PieceInfo& info = conv.info;
        o += ",\"title\":" + (info.title.empty() ? std::string("null") : json_string(data_utf8(info.title)));
        o += format(",\"timebase\":%d,\"division\":%d", conv.timebase, s.conductor.division);
        o += ",\"tempo\":{\"start\":" + beats_per_minute(s.tempo_start) + ",\"min\":" + beats_per_minute(s.tempo_slow) +
             ",\"max\":" + beats_per_minute(s.tempo_fast) + "}";
        o += format(",\"ticks\":%lld,\"seconds\":", static_cast<long long>(s.ticks)) +
             seconds_json(s.conductor.microseconds(s.ticks));
        o += format(",\"track_count\":%d,\"loop_section\":%s,\"cue_markers\":%lld", conv.track_count,
                    s.loop_section ? "true" : "false", static_cast<long long>(s.cue_markers));
        o += ",\"signature_file\":" + (info.signature_file.empty() ? std::string("null") : json_string(info.signature_file));
        o += ",\"dump_files\":[";
        for (size_t i = 0; i < info.dump_files.size(); ++i) o += (i ? "," : "") + json_string(data_utf8(info.dump_files[i]));
        o += "],\"tracks\":[";
        for (size_t i = 0; i < info.tracks.size() && i < s.tracks.size(); ++i) {
            const TrackInfo& t = info.tracks[i];
            const ChunkFigures& f = s.tracks[i];
            o += format("%s{\"number\":%zu,\"kind\":\"%s\",\"channel\":%d,\"name\":", i ? "," : "", i + 1,
                        play_key(t.play), t.channel);
            o += track_name(conv, i).empty() ? std::string("null") : json_string(data_utf8(track_name(conv, i)));
            o += format(",\"notes\":%lld,\"events\":%lld,\"ticks\":%lld,\"seconds\":", static_cast<long long>(f.notes),
                        static_cast<long long>(f.events), static_cast<long long>(f.ticks)) +
                 seconds_json(s.conductor.microseconds(f.ticks));
            // The member is always written, with null for a track without the mark, so that a
            // reader can tell "none" from a mark at clock 0.
            o += t.has_do ? format(",\"do_clock\":%d", conv.do_clock[i + 1]) : std::string(",\"do_clock\":null");
            o += t.has_loop ? format(",\"loop_clock\":%d", conv.loop_clock[i + 1]) : std::string(",\"loop_clock\":null");
            o += ",\"effects\":[";
            bool first = true;
            for (const Effect& e : effects) {
                if (!(t.effects & e.bit)) continue;
                o += (first ? "\"" : ",\"") + std::string(e.key) + "\"";
                first = false;
            }
            o += format("],\"warnings\":%lld}", static_cast<long long>(t.warnings));
        }
        o += "]";
    }
    o += format(",\"exit_code\":%d,\"error\":", exit_code) + (error.empty() ? std::string("null") : json_string(error));
    o += ",\"messages\":[" + list + "]}";
    return o;
}

namespace {

// --- the listing

std::string note_name(int key) {
    static constexpr const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Middle C, key 60, is C4: 60 / 12 - 1 = 4, and key 0 is C-1. The key must not be negative;
    // the callers pass values below 0x80.
    return format("%s%d", names[key % 12], key / 12 - 1);
}

std::string controller_name(int c) {
    switch (c) {
    case 0: return "0 (bank)";
    case 1: return "1 (modulation)";
    case 5: return "5 (portamento time)";
    case 6: return "6 (data entry)";
    case 7: return "7 (volume)";
    case 10: return "10 (pan)";
    case 11: return "11 (expression)";
    case 32: return "32 (bank LSB)";
    case 64: return "64 (damper)";
    case 65: return "65 (portamento)";
    case 91: return "91 (reverb)";
    case 93: return "93 (chorus)";
    case 94: return "94 (effect 4)";
    case 98: return "98 (NRPN LSB)";
    case 99: return "99 (NRPN MSB)";
    case 100: return "100 (RPN LSB)";
    case 101: return "101 (RPN MSB)";
    default: return format("%d", c);
    }
}

std::string hex_bytes(const uint8_t* p, int64_t n) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s += format(i ? " %02X" : "%02X", p[i]);
    return s;
}

// The operands of a command by its row's layout.
std::string operand_text(std::string_view layout, const uint8_t* p, int64_t n) {
    std::string o;
    int64_t i = 0;
    const auto add = [&](const std::string& label, const std::string& value) {
        if (!o.empty()) o += ' ';
        o += label.empty() ? value : label + " " + value;
    };
    while (!layout.empty() && i <= n) {
        const size_t sp = layout.find(' ');
        const std::string_view token = layout.substr(0, sp);
        layout = sp == std::string_view::npos ? std::string_view() : layout.substr(sp + 1);
        const size_t colon = token.find(':');
        std::string label(token.substr(0, colon));
        std::string_view form = token.substr(colon + 1);
        if (label == "_") label.clear();
        const char f = form.empty() ? 'x' : form[0];
        const bool rest = form.size() > 1 && form[1] == '*';
        int count = form.size() > 1 && form[1] >= '1' && form[1] <= '9' ? form[1] - '0' : 1;
        // The cap keeps the count within an int. For two-byte values the count is larger than
        // needed, and the bound on i in the loop below ends it.
        if (rest) count = static_cast<int>(std::min<int64_t>(n - i, 1 << 20));
        const int width = f == 'w' || f == 'S' ? 2 : 1;
        std::string values;
        // A value that would reach past the n operand bytes is not read, so a layout longer than
        // the data prints only the values that are there. A token left without values prints no
        // label either.
        for (int k = 0; k < count && i + width <= n; ++k, i += width) {
            const int b = p[i];
            // Words are big-endian: 01 2C is 300. Form S then reads the same 16 bits as signed, so
            // FF FE is -2.
            const int w = width == 2 ? (b << 8) | p[i + 1] : b;
            std::string v;
            switch (f) {
            case 'b': v = format("%d", b); break;
            case 's': v = format("%+d", static_cast<int8_t>(b)); break;
            case 'w': v = format("%d", w); break;
            case 'S': v = format("%+d", static_cast<int16_t>(w)); break;
            case 'k':
                // This continues the for loop, not the switch: the byte is stepped over and leaves
                // no trace in the output.
                if (b == 0xFF) continue;
                v = b < 0x80 ? note_name(b) : format("%02X", b);
                break;
            case 'g': v = b == 0xFF ? "tie" : format("%d", b); break;
            case 't': v = b == 0xD0 ? "tie" : b < 0x80 ? note_name(b) : format("%02X", b); break;
            case 'c': v = controller_name(b); break;
            default: v = format("%02X", b); break;
            }
            values += (values.empty() ? "" : " ") + v;
        }
        if (!values.empty()) add(label, values);
    }
    return o;
}

// The first visits of a track's commands, by offset.
const Visit* visit_at(const std::vector<Visit>& sorted, int64_t offset) {
    // Binary search, so the vector must be sorted by offset, which list_track does first. Null
    // means that the conversion did not record a visit at this offset. The pointer goes into the
    // caller's vector and holds only while that is unchanged.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), offset,
                               [](const Visit& v, int64_t o) { return v.offset < o; });
    return it != sorted.end() && it->offset == offset ? &*it : nullptr;
}

// Commands a listing may still show; a line that says so when it is cut.
struct ListBudget {
    int64_t left;
    bool take(std::string& o) {
        // left goes on falling below zero, which makes the closing line appear once: with 2 left,
        // two calls succeed, the third leaves -1 and adds the line, and later calls find a lower
        // value and stay silent.
        if (left-- > 0) return true;
        if (left == -1) o += "  ... the listing stops here: it shows at most this many commands of a piece\n";
        return false;
    }
};

// Walks the track's bytes from start to end in file order, without following jumps, and looks up
// in the visits when the conversion first came to each command. A command it did not reach is
// still listed, with a dash for its position. t is 1-based, as in track_start; info.tracks and the
// names count from 0.
void list_track(const Conversion& conv, const Conductor& conductor, size_t t, ListBudget& budget, std::string& o) {
    const TrackInfo& info = conv.info.tracks[t - 1];
    o += format("track %zu: ", t) + play_text(info);
    if (!track_name(conv, t - 1).empty()) o += ", \"" + data_utf8(track_name(conv, t - 1)) + "\"";
    o += "\n";
    std::vector<Visit> visits = info.visits;
    std::sort(visits.begin(), visits.end(), [](const Visit& a, const Visit& b) { return a.offset < b.offset; });
    const int64_t data_end = std::min<int64_t>(conv.image_size, static_cast<int64_t>(conv.image.size()));
    // The last track's end is the large constant set by read_track_table, so the end of the input
    // is what bounds it. data_end leaves out the four 0xFF bytes added after the input. An empty
    // track has its end at or before its start and lists nothing.
    const int64_t end = std::min<int64_t>(conv.track_end[t], data_end);
    // take() stands last in the condition so that it is called only when there is a command to
    // show. Otherwise the end of a track would use up budget, or announce a cut where nothing was
    // left out.
    for (int64_t p = conv.track_start[t]; p >= 0 && p < end && budget.take(o);) {
        const uint8_t code = conv.image[static_cast<size_t>(p)];
        const CommandEntry& e = command_table()[code];
        const Visit* v = visit_at(visits, p);
        o += format("  %06llX  %-12s  ", static_cast<unsigned long long>(p),
                    v ? conductor.position(v->clock).c_str() : "-");
        if (code == 0xFF) {
            o += "end\n";
            break;
        }
        const int64_t next = operands_end(conv, p + 1, e);
        // The operands run past the input, so what is left is shown as plain bytes. The next
        // command's place is unknown, and the walk ends.
        if (next < 0 || next > data_end) {
            o += "(cut off) " + hex_bytes(conv.image.data() + p, data_end - p) + "\n";
            break;
        }
        const uint8_t* ops = conv.image.data() + p + 1;
        const int64_t n = next - p - 1;
        // A byte without a command is recognised by its handler in the table; the name alone would
        // not say which byte it was, so its value is added.
        if (e.handler == not_a_command) {
            o += std::string(e.name) + " " + format("%02X", code) + "\n";
        } else if (code == 0xC0) {
            // The first operand selects the command within this group, so the name comes from
            // score_entry and not from the row of 0xC0.
            o += std::string(score_entry(ops[0]).name) + "\n";
        } else {
            o += e.name;
            std::string args;
            // Below 0x80 the code is itself the key, so it is not among the operands and is put
            // before them.
            if (code < 0x80) args = note_name(code) + " ";
            // Exclusive data ends with its 0xFF, which is no data; a skipped
            // block's bytes are not shown.
            const int64_t shown = code == 0xEA ? n - 1 : code == 0xF1 ? 2 : n;
            args += operand_text(e.operands, ops, shown);
            const bool note = code < 0x80 || code == 0xE0 || code == 0xE2 || code == 0xFE;
            // The velocity is the one recorded at the visit, not something read from the command's
            // bytes, so a note the conversion did not reach shows none.
            if (note && v) args += format(" velocity %d", v->velocity);
            if (!args.empty() && args != " ") o += " " + args;
            o += "\n";
        }
        p = next;
    }
}

void list_common(const Conversion& conv, ListBudget& budget, std::string& o) {
    o += "track 0: common section\n";
    const int64_t data_end = std::min<int64_t>(conv.image_size, static_cast<int64_t>(conv.image.size()));
    // The commands begin after the 8 header bytes that check_zmd_header reads, the last of which
    // is the version.
    for (int64_t p = 8; p < data_end && budget.take(o);) {
        const uint8_t code = conv.image[static_cast<size_t>(p)];
        o += format("  %06llX  ", static_cast<unsigned long long>(p));
        if (code == 0xFF) {
            o += "end\n";
            break;
        }
        const CommonCommandAt c = common_command_at(conv, p);
        if (c.end < 0) {
            o += "(cut off) " + hex_bytes(conv.image.data() + p, std::min<int64_t>(data_end - p, 64)) + "\n";
            break;
        }
        const uint8_t* ops = conv.image.data() + p + 1;
        o += c.name;
        if (c.name == "(not a command)") {
            o += format(" %02X", code);
        } else if (code == 0x05) {
            o += format(" %d", (ops[0] << 8) | ops[1]);
        } else if (code == 0x60 || code == 0x61 || code == 0x62 || code == 0x63 || code == 0x7F) {
            // c.end - p counts the code byte and the byte that ends the text, and neither is
            // shown: with p = 100 and c.end = 106 the text is the four bytes 101 to 104.
            o += " \"" + data_utf8(std::string_view(reinterpret_cast<const char*>(ops), static_cast<size_t>(c.end - p - 2))) + "\"";
        } else if (c.end - p > 1) {
            // At most 64 bytes are printed, as a block of data can be long; the dots tell that
            // there was more.
            o += " " + hex_bytes(ops, std::min<int64_t>(c.end - p - 1, 64));
            if (c.end - p - 1 > 64) o += " ...";
        }
        o += "\n";
        p = c.end;
    }
}

}  // namespace

// A negative track lists the common section and the whole set of tracks, 0 the common section
// alone, and a positive number that track alone.
std::string listing_text(const Conversion& conv, int32_t track) {
    const Conductor conductor(conv);
    std::string o = "file: " + input_name(conv) + "\n";
    // One budget for the whole listing, passed by reference: what the common section and the
    // earlier tracks use is no longer there for later ones.
    ListBudget budget{conv.limits.max_listed_commands};
    if (track <= 0) list_common(conv, budget, o);
    for (size_t t = 1; t <= conv.info.tracks.size() && t < conv.track_start.size(); ++t)
        if (track < 0 || static_cast<size_t>(track) == t) list_track(conv, conductor, t, budget, o);
    return o;
}

// Loads and converts the piece as a normal run would, then prints the summary or the listing and
// writes no MIDI file. The exit code is returned rather than thrown, so that the JSON form can
// report a failure as well.
int look_inside_piece(Conversion& conv) {
    Console& con = conv.con;
    const Options& opt = conv.opt;
    MessageLog log;
    // The console is lent a log that lives in this function, so the old pointer and encoding are
    // kept here and put back before returning.
    MessageLog* const outer = con.log;
    const bool outer_utf8 = con.utf8;
    if (opt.json) {
        // The messages go into the object, in UTF-8 whatever the locale.
        con.log = &log;
        con.utf8 = true;
    }
    int code = exit_success;
    // Two levels are needed because fatal() throws FatalError: one thrown from a handler of the
    // inner try is not caught by the handlers beside it. The outer try thus receives memory
    // failures and ordinary fatal errors alike and turns both into a code.
    try {
        try {
            open_input(conv);
            convert_image(conv);
            // The number of tracks is known only after the conversion has read the track table, so
            // the requested track cannot be checked earlier.
            if (opt.list && opt.list_track > conv.track_count)
                fatal(con, exit_error, text::list_no_track, static_cast<int>(opt.list_track), conv.track_count);
        } catch (const std::bad_alloc&) {
            fatal(con, exit_out_of_memory, text::malloc_failed);
        } catch (const std::length_error&) {
            fatal(con, exit_out_of_memory, text::realloc_failed);
        }
    } catch (const FatalError& e) {
        code = e.code;
    }
    con.log = outer;
    con.utf8 = outer_utf8;
    std::string result;
    if (opt.json)
        result = summary_json(conv, log, code) + "\n";
    else if (code == exit_success)
        result = opt.info ? summary_text(conv) : listing_text(conv, opt.list_track);
    // After a failure without JSON the result is empty; the messages have already gone out through
    // the console, and the code tells the rest.
    con.write_bytes(Stream::out, result);
    return code;
}

}  // namespace melkon
