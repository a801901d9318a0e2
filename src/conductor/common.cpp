// The common command section: the settings that hold for the whole piece and
// the data the driver sends before the music starts, turned into the
// conductor track.
#include "conductor/common.h"

#include <algorithm>
#include <array>
#include <string>

#include "conductor/mdd.h"
#include "conductor/signature.h"
#include "run/conversion.h"
#include "run/operand_reader.h"
#include "text/catalogue.h"

namespace melkon {

namespace {

constexpr int32_t max_var_len = 0x0FFFFFFF;  // the largest length or time a MIDI file can state

// The section being interpreted. pos is the next byte; every handler checks
// that its operands lie inside the data (before the four 0xFF end marks of
// the image) and reports false when they do not, which ends the section.
struct Section {
    Conversion& conv;
    ChunkBytes& out;          // the conductor track's bytes; the end is the write position
    int64_t pos = 8;          // next byte to interpret
    int64_t code_pos = 8;     // offset of the current command's code byte
    int32_t wait = 0;         // clocks before each exclusive message
    int64_t common_time = 0;  // sum of the waits written

    int64_t data_end() const { return std::min<int64_t>(conv.image_size, static_cast<int64_t>(conv.image.size())); }
    bool has(int64_t n) const { return n >= 0 && pos + n <= data_end(); }
    // Past the image every byte reads as an end mark.
    uint8_t byte_at(int64_t p) const {
        return p < static_cast<int64_t>(conv.image.size()) ? conv.image[static_cast<size_t>(p)] : uint8_t{0xFF};
    }
    uint8_t u8() { return byte_at(pos++); }
    uint16_t u16() {
        uint16_t v = read_be16(conv.image.data() + pos);
        pos += 2;
        return v;
    }
    // The NUL-terminated string at pos, without its NUL; false when the
    // data ends before the NUL.
    bool str(std::string& s) {
        const auto first = conv.image.begin() + static_cast<std::ptrdiff_t>(pos);
        const auto last = conv.image.begin() + static_cast<std::ptrdiff_t>(data_end());
        const auto nul = std::find(first, last, uint8_t{0});
        if (nul == last) return false;
        s.assign(first, nul);
        pos += static_cast<int64_t>(s.size()) + 1;
        return true;
    }
};

void write_length(const Section& c, int64_t n) {
    if (n > max_var_len) fatal(c.conv.con, exit_out_of_memory, text::realloc_failed);
    write_var_len(c.out, static_cast<int32_t>(n));
}

// 00 FF type length bytes.
void write_meta_text(Section& c, uint8_t type, const std::string& s) {
    c.out.push_back(0x00);
    c.out.push_back(0xFF);
    c.out.push_back(type);
    write_length(c, static_cast<int64_t>(s.size()));
    c.out.insert(c.out.end(), s.begin(), s.end());
}

// A handler runs with c.pos past the command's fixed operands, which it reads
// from op; what follows them (strings, counted data) it reads from c.pos, and
// it returns false when that runs past the data.
using CommonHandler = bool (*)(Section& c, OperandReader& op);

bool cmd_nothing(Section&, OperandReader&) { return true; }

// Blocks of 56 bytes that a MIDI file has no use for.
bool cmd_skip_block(Section&, OperandReader& op) {
    op.skip(56);
    return true;
}

bool cmd_tempo(Section& c, OperandReader& op) {
    const int32_t tempo = op.word();
    if (tempo < 30 || tempo > 300) fatal(c.conv.con, exit_error, text::illegal_tempo);
    write_tempo_event(c.out, 0, tempo, c.conv.opt.round_tempo);
    return true;
}

// One or more exclusive messages in L bytes. Each becomes F0, a length and
// the message's bytes after its F0 through its F7; a message stored without
// its F0 still gets one.
bool cmd_exclusive_block(Section& c, OperandReader& op) {
    int32_t left = op.word();
    // The block must lie in the data. The scan looks at most one byte past
    // it, which is at worst the first end mark.
    if (!c.has(left)) return false;
    do {
        const int64_t s = c.pos;
        write_var_len(c.out, c.wait);
        c.common_time += c.wait;
        int32_t f = 0;
        if (c.byte_at(c.pos) == 0xF0) {
            ++c.pos;
            f = 1;
        }
        c.out.push_back(0xF0);
        const int64_t d = c.pos;
        while (c.byte_at(c.pos) != 0xF7 && c.pos - s < left) ++c.pos;
        if (c.byte_at(c.pos) == 0xF7) ++c.pos;
        const int32_t n = static_cast<int32_t>(c.pos - d);
        write_var_len(c.out, n);
        c.out.insert(c.out.end(), c.conv.image.begin() + static_cast<std::ptrdiff_t>(d),
                     c.conv.image.begin() + static_cast<std::ptrdiff_t>(c.pos));
        left = left - n - f;
    } while (left > 0);
    return true;
}

bool cmd_adpcm_config(Section& c, OperandReader& op) {
    op.skip(19);
    const uint16_t v = op.word();
    std::string s;
    if (v != 0 && !c.str(s)) return false;
    c.conv.con.write_err(text::skip_adpcm_config);
    return true;
}

bool cmd_timebase(Section& c, OperandReader& op) {
    const uint8_t m = op.byte();
    op.skip(2);
    const uint8_t h = op.byte();
    const uint8_t l = op.byte();
    c.conv.timebase = (m == 1) ? ((h << 8) | l) : m;
    return true;
}

// A user waveform: n points under registration number r (8-31).
bool cmd_waveform(Section& c, OperandReader& op) {
    const uint16_t n = op.word();
    const uint8_t r = op.byte();
    const uint8_t t = op.byte();
    const uint16_t p = op.word();
    if (r > 31) fatal(c.conv.con, exit_error, text::waveform_number_large, static_cast<int>(r));
    if (r < 8) fatal(c.conv.con, exit_error, text::waveform_number_reserved, static_cast<int>(r));
    if (!c.has(int64_t{2} * n)) return false;
    Waveform& w = c.conv.waveforms[r];
    w.length = n;
    w.loop_type = t;
    w.loop_point = p;
    w.points.resize(n);
    for (int16_t& point : w.points) point = static_cast<int16_t>(c.u16());
    return true;
}

bool cmd_adpcm_list(Section& c, OperandReader&) {
    std::string s;
    if (!c.str(s)) return false;
    c.conv.con.write_err(text::skip_adpcm_list);
    return true;
}

bool cmd_text(Section& c, OperandReader&) {
    std::string s;
    if (!c.str(s)) return false;
    write_meta_text(c, 0x01, s);
    return true;
}

// The messages of a dump file, 10 clocks apart when no wait is set.
bool cmd_dump_file(Section& c, OperandReader&) {
    std::string name;
    if (!c.str(name)) return false;
    c.conv.info.dump_files.push_back(name);
    c.common_time += load_mdd_file(c.conv, name, c.wait != 0 ? c.wait : 10);
    return true;
}

bool cmd_adpcm_block(Section& c, OperandReader&) {
    std::string s;
    if (!c.str(s)) return false;
    c.conv.con.write_err(text::skip_adpcm_block);
    return true;
}

bool cmd_title(Section& c, OperandReader&) {
    std::string s;
    if (!c.str(s)) return false;
    c.conv.con.print_err(text::title, c.conv.con.data_text(s).c_str());
    c.conv.info.title = s;
    write_meta_text(c, 0x03, s);
    return true;
}

bool cmd_undefined(Section& c, OperandReader& op) {
    c.conv.con.print_err(text::undefined_common, static_cast<long>(c.code_pos), static_cast<unsigned>(op.code));
    return true;
}

// What follows a command's fixed operands.
enum class Tail : uint8_t {
    none,
    string,     // a NUL-terminated string
    counted,    // as many bytes as the first operand word says
    points,     // two bytes for each of the first operand word's points
    config,     // a string when the word at operand 19 is not 0
};

struct CommonRow {
    uint8_t code;
    std::string_view name;  // as a listing of the section shows it
    CommonHandler handler;
    uint8_t fixed;          // operand bytes that always follow the code
    Tail tail = Tail::none;
};

// clang-format off
constexpr CommonRow common_rows[] = {
    {0x04, "skipped block", cmd_skip_block, 56},
    {0x05, "tempo", cmd_tempo, 2},                         // tempo word
    {0x15, "no operation", cmd_nothing, 0},
    {0x18, "exclusive block", cmd_exclusive_block, 2, Tail::counted},  // byte count, then the messages
    {0x1B, "skipped block", cmd_skip_block, 56},
    {0x40, "ADPCM configuration", cmd_adpcm_config, 21, Tail::config},  // 19 bytes, a word, a string when the word is not 0
    {0x42, "time base", cmd_timebase, 5},                  // m, 2 bytes, h, l
    {0x4A, "waveform", cmd_waveform, 6, Tail::points},     // count, number, type, loop point, then the points
    {0x60, "ADPCM list", cmd_adpcm_list, 0, Tail::string},
    {0x61, "text", cmd_text, 0, Tail::string},
    {0x62, "dump file", cmd_dump_file, 0, Tail::string},   // a file name
    {0x63, "ADPCM block", cmd_adpcm_block, 0, Tail::string},
    {0x7F, "title", cmd_title, 0, Tail::string},
};
// clang-format on

struct CommonCommand {
    std::string_view name = "(not a command)";
    CommonHandler handler = cmd_undefined;
    uint8_t fixed = 0;
    Tail tail = Tail::none;
};

constexpr std::array<CommonCommand, 256> make_common_table() {
    std::array<CommonCommand, 256> t{};
    for (const CommonRow& r : common_rows) t[r.code] = {r.name, r.handler, r.fixed, r.tail};
    return t;
}

constexpr std::array<CommonCommand, 256> common_table = make_common_table();

// The time at which every track's music begins: after the exclusive data and
// the channel set-up sequence, on the next multiple of the time base.
int32_t start_of_music(int64_t common_time, int32_t init_codes, int32_t timebase) {
    int64_t c = common_time;
    if (init_codes > 0) c += 19 * init_codes;
    const int64_t g = c % timebase;
    const int64_t start = common_time + (g != 0 ? timebase - g : 0);
    return static_cast<int32_t>(std::min<int64_t>(start, max_var_len));
}

}  // namespace

CommonCommandAt common_command_at(const Conversion& conv, int64_t pos) {
    const int64_t data_end = std::min<int64_t>(conv.image_size, static_cast<int64_t>(conv.image.size()));
    const CommonCommand& cmd = common_table[conv.image[static_cast<size_t>(pos)]];
    CommonCommandAt at{cmd.name, cmd.fixed, -1};
    const int64_t ops = pos + 1;
    int64_t end = ops + cmd.fixed;
    if (end > data_end) return at;
    const auto word = [&](int64_t p) { return int64_t{read_be16(conv.image.data() + p)}; };
    bool string = cmd.tail == Tail::string;
    switch (cmd.tail) {
    case Tail::none:
    case Tail::string: break;
    case Tail::counted: end += word(ops); break;
    case Tail::points: end += 2 * word(ops); break;
    case Tail::config: string = word(ops + 19) != 0; break;
    }
    if (string) {
        const auto first = conv.image.begin() + static_cast<std::ptrdiff_t>(end);
        const auto last = conv.image.begin() + static_cast<std::ptrdiff_t>(data_end);
        const auto nul = std::find(first, last, uint8_t{0});
        if (nul == last) return at;
        end = (nul - conv.image.begin()) + 1;
    }
    if (end > data_end) return at;
    at.end = end;
    return at;
}

uint32_t tempo_microseconds(int32_t tempo, bool round_tempo) {
    if (round_tempo) return static_cast<uint32_t>((600000000 / tempo + 5) / 10);
    return static_cast<uint32_t>(60000000 / tempo);
}

int write_tempo_event(ChunkBytes& dest, int32_t delta, int32_t tempo, bool round_tempo) {
    int n = write_var_len(dest, delta);
    const uint32_t us = tempo_microseconds(tempo, round_tempo);
    const uint8_t ev[] = {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                          static_cast<uint8_t>(us)};
    dest.insert(dest.end(), ev, ev + 6);
    return n + 6;
}

void makecommon(Conversion& conv) {
    TrackBuffer& t0 = conv.chunks[0];
    t0.bytes.resize(8);  // "MTrk" and the length field, filled at the end
    // The conductor track carries no channel events; what it does carry is
    // written byte by byte.
    conv.rs.reset(0xFF);

    Section c{conv, t0.bytes};
    c.wait = conv.initial_delay;
    for (;;) {
        if (static_cast<int64_t>(c.out.size()) > conv.limits.max_chunk_bytes) fatal(conv.con, exit_out_of_memory, text::realloc_failed);
        if (c.pos >= c.data_end() || c.byte_at(c.pos) == 0xFF) {
            conv.common_end = c.pos;
            break;
        }
        c.code_pos = c.pos;
        const uint8_t code = c.u8();
        const CommonCommand& cmd = common_table[code];
        bool complete = c.has(cmd.fixed);
        if (complete) {
            OperandReader op{c.conv.image.data() + c.pos, cmd.fixed, code};
            c.pos += cmd.fixed;
            complete = cmd.handler(c, op);
        }
        if (!complete) {
            // A command cut off by the end of the data: the data's end, where
            // its first end mark lies, ends the section.
            conv.common_end = c.data_end();
            break;
        }
    }

    if (!conv.copyright_text.empty()) {
        Bytes notice{0x00, 0xFF, 0x02};
        write_var_len(notice, static_cast<int32_t>(conv.copyright_text.size()));
        notice.insert(notice.end(), conv.copyright_text.begin(), conv.copyright_text.end());
        c.out.insert(c.out.begin() + 8, notice.begin(), notice.end());
    }

    // A time base below 4 leaves no ticks per quarter note for the file.
    if (conv.timebase < 4) fatal(conv.con, exit_error, text::timebase_too_small, static_cast<int>(conv.timebase));
    conv.initial_delay = start_of_music(c.common_time, conv.opt.init_codes, conv.timebase);

    write_signature_events(c.out, conv.signatures, conv.timebase);
    const uint8_t eot[] = {0x00, 0xFF, 0x2F, 0x00};
    c.out.insert(c.out.end(), eot, eot + 4);
    t0.finish();
}

}  // namespace melkon
