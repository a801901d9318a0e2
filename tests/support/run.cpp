/*
 * Calls run_program in this process with temporary files in place of the standard streams, then
 * turns the streams and the MIDI file into values a test can compare. The convert functions put
 * the song in a temporary directory and go through run_prepared, which applies set_up first and
 * the caller's changes second. The resulting bytes pass from chunks through track_events and
 * timed_events to event_lines, each building on the one before. The remaining helpers produce
 * expected texts, or write the bytes to disk again for outside readers run through the shell.
 */
#include "support/run.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "driver/program.h"
#include "text/catalogue.h"

namespace melkon::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "melkon-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so tmpl must be writable and is copied to path only
    // afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failed removal without a filesystem exception, which
    // must not leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string slurp(std::FILE* f) {
    // Pending output has to reach the file before the position moves back; reading to the end then
    // leaves the position there again.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

void set_up(Conversion& conv) {
    const char* fast = std::getenv("MELKON_FAST_TICKS");
    // The null test comes first because a string_view can't be built from a null pointer.
    if (fast == nullptr || std::string_view(fast) == "1") {
        conv.fast_ticks = true;
    } else if (std::string_view(fast) == "0") {
        conv.fast_ticks = false;
    } else {
        throw std::invalid_argument(std::string("MELKON_FAST_TICKS must be 0 or 1, not ") + fast);
    }
}

RunResult run_melkon(const std::vector<std::string>& args, const Bytes& stdin_data) {
    return run_prepared({}, args, stdin_data);
}

RunResult run_prepared(const std::function<void(Conversion&)>& prepare, const std::vector<std::string>& args,
                       const Bytes& stdin_data) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (!stdin_data.empty()) std::fwrite(stdin_data.data(), 1, stdin_data.size(), in);
    // Moves back to the first byte, so that the program reads the data just written; without data
    // it meets end of file at once.
    std::rewind(in);
    RunResult r;
    {
        Conversion conv;
        // The defaults go in before prepare runs, so whatever prepare sets wins, including
        // fast_ticks and the streams.
        set_up(conv);
        conv.con.in = in;
        conv.con.out = out;
        conv.con.err = err;
        if (prepare) prepare(conv);
        r.code = run_program(conv, args);
        if (conv.con.err != err) std::fclose(conv.con.err);  // -e opened its own file
    }
    r.out = slurp(out);
    r.err = slurp(err);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    return r;
}

RunResult convert_in(const TempDir& dir, const Bytes& zmd, const std::vector<std::string>& switches) {
    write_file(dir.file("song.ZMD"), zmd);
    std::vector<std::string> args = switches;
    args.push_back(dir.file("song.ZMD"));
    args.push_back("-o");
    args.push_back(dir.file("out.MID"));
    RunResult r = run_melkon(args);
    // A run that wrote no file leaves midi empty. Removing the file after reading keeps a later
    // failing run in the same directory from returning this run's output.
    if (std::filesystem::exists(dir.file("out.MID"))) {
        r.midi = read_file(dir.file("out.MID"));
        std::filesystem::remove(dir.file("out.MID"));
    }
    return r;
}

RunResult convert(const Bytes& zmd, const std::vector<std::string>& switches) {
    TempDir dir;
    return convert_in(dir, zmd, switches);
}

RunResult convert_with_fast_ticks(const Bytes& zmd, const std::vector<std::string>& switches, bool fast_ticks) {
    TempDir dir;
    write_file(dir.file("song.ZMD"), zmd);
    std::vector<std::string> args = switches;
    args.push_back(dir.file("song.ZMD"));
    args.push_back("-o");
    args.push_back(dir.file("out.MID"));
    // The lambda runs after set_up and so overrides the value taken from the environment.
    RunResult r = run_prepared([fast_ticks](Conversion& conv) { conv.fast_ticks = fast_ticks; }, args);
    if (std::filesystem::exists(dir.file("out.MID"))) r.midi = read_file(dir.file("out.MID"));
    return r;
}

std::vector<Chunk> chunks(const Bytes& midi) {
    std::vector<Chunk> out;
    size_t p = 0;
    // A chunk needs its full 8-byte header; fewer bytes left at the end are ignored.
    while (p + 8 <= midi.size()) {
        Chunk c;
        c.tag.assign(midi.begin() + static_cast<std::ptrdiff_t>(p), midi.begin() + static_cast<std::ptrdiff_t>(p + 4));
        // The length is stored high byte first: 00 00 00 06 gives 6, so a chunk at 0 ends at 14.
        uint32_t len = (uint32_t(midi[p + 4]) << 24) | (uint32_t(midi[p + 5]) << 16) | (uint32_t(midi[p + 6]) << 8) |
                       midi[p + 7];
        // A length that runs past the file is cut to what is there. p still moves on by at least
        // 8, so the loop ends.
        size_t end = std::min(midi.size(), p + 8 + len);
        c.data.assign(midi.begin() + static_cast<std::ptrdiff_t>(p + 8), midi.begin() + static_cast<std::ptrdiff_t>(end));
        out.push_back(std::move(c));
        p = end;
    }
    return out;
}

Bytes track_events(const Bytes& midi, size_t t) {
    auto c = chunks(midi);
    // Chunk 0 is the file header, so track t is chunk t + 1; a track that doesn't exist gives no
    // bytes.
    if (t + 1 >= c.size()) return {};
    return c[t + 1].data;
}

std::vector<TimedEvent> timed_events(const Bytes& ev) {
    std::vector<TimedEvent> out;
    size_t p = 0;
    int64_t now = 0;
    uint8_t status = 0;
    // Reads a variable-length number, seven bits a byte, high bit set on all but the last: 81 48
    // gives 1 * 128 + 72 = 200. Returns false when the data ends first or four bytes bring no last
    // one.
    auto var_len = [&](uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4 && p < ev.size(); ++i) {
            uint8_t b = ev[p++];
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return false;
    };
    while (p < ev.size()) {
        uint32_t delta = 0;
        if (!var_len(delta) || p >= ev.size()) break;
        now += delta;
        TimedEvent e;
        e.time = now;
        // A byte below 0x80 here is already data, so p stays and the previous status applies:
        // after 90 3C 7F, the bytes 3C 00 become the event 90 3C 00.
        if (ev[p] & 0x80) status = ev[p++];
        e.bytes.push_back(status);
        size_t body = 0;
        if (status == 0xFF) {
            if (p >= ev.size()) break;
            e.bytes.push_back(ev[p++]);
            // Remembers where the length begins, so that its bytes are copied into the event as
            // they were written; body then counts only the payload after them.
            size_t at = p;
            uint32_t len = 0;
            if (!var_len(len)) break;
            e.bytes.insert(e.bytes.end(), ev.begin() + static_cast<std::ptrdiff_t>(at), ev.begin() + static_cast<std::ptrdiff_t>(p));
            body = len;
        } else if (status == 0xF0 || status == 0xF7) {
            size_t at = p;
            uint32_t len = 0;
            if (!var_len(len)) break;
            e.bytes.insert(e.bytes.end(), ev.begin() + static_cast<std::ptrdiff_t>(at), ev.begin() + static_cast<std::ptrdiff_t>(p));
            body = len;
        } else {
            // Program change (Cx) and channel pressure (Dx) carry one data byte, the other channel
            // messages two.
            body = (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
        }
        // Checked before copying, so an event cut short is dropped whole and the events before it
        // are kept.
        if (p + body > ev.size()) break;
        e.bytes.insert(e.bytes.end(), ev.begin() + static_cast<std::ptrdiff_t>(p), ev.begin() + static_cast<std::ptrdiff_t>(p + body));
        p += body;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::string> event_lines(const Bytes& midi, size_t t) {
    std::vector<std::string> out;
    for (const TimedEvent& e : timed_events(track_events(midi, t))) {
        // Skipping a meta event loses no time, since each event carries its absolute tick.
        if (e.bytes[0] == 0xFF) continue;
        out.push_back(at(e.time, hex(e.bytes)));
    }
    return out;
}

std::string at(int tick, const std::string& bytes) { return std::to_string(tick) + ": " + bytes; }

std::string progress(const RunResult& r) {
    std::string s = r.err;
    if (s.rfind(text::banner, 0) == 0) s.erase(0, text::banner.size());
    const std::string done(text::completed);
    // The size test must come first: with a shorter s the unsigned subtraction would wrap round.
    if (s.size() >= done.size() && s.compare(s.size() - done.size(), done.size(), done) == 0)
        s.erase(s.size() - done.size());
    return s;
}

// Formats twice, once to measure and once to write. The first pass uses up its argument list,
// hence the copy. fmt must be null-terminated, because only its data pointer reaches vsnprintf; a
// formatting error gives an empty string.
std::string formatted(std::string_view fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt.data(), ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::vsnprintf(out.data(), out.size() + 1, fmt.data(), again);
    va_end(again);
    return out;
}

std::string fill(std::string_view fmt, const std::string& s) {
    std::string t(fmt);
    const size_t pos = t.find("%s");
    if (pos != std::string::npos) t.replace(pos, 2, s);
    return t;
}

std::string banner() { return std::string(text::banner); }
std::string completed() { return std::string(text::completed); }

std::string usage_text() {
    std::string s;
    for (auto l : {text::usage1, text::usage2, text::usage3, text::usage4, text::usage5, text::usage6, text::usage7,
                   text::usage8, text::usage9, text::usage10, text::usage11, text::usage12, text::usage13,
                   text::usage14, text::usage15, text::usage16, text::usage17})
        s += std::string(l) + "\n";
    return s;
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string hex(const melkon::ChunkBytes& b) { return hex(Bytes(b.begin(), b.end())); }

std::string hex(const Bytes& b) {
    std::string s;
    char tmp[4];
    // The space goes before every byte but the first, so there is none at the end and empty input
    // gives an empty string.
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(tmp, sizeof tmp, "%02X", b[i]);
        if (i) s += ' ';
        s += tmp;
    }
    return s;
}

// Tokens are split at white space and read in base 16. One that doesn't start as a number makes
// stoul throw, and a value above FF keeps its low eight bits.
Bytes unhex(const std::string& s) {
    Bytes b;
    std::istringstream in(s);
    std::string tok;
    while (in >> tok) b.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    return b;
}

static bool have(const char* cmd) {
    std::string probe = std::string("command -v ") + cmd + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

std::string check_with_readers(const Bytes& midi, Notes notes) {
    TempDir dir;
    std::string f = dir.file("check.mid");
    write_file(f, midi);
    std::string problems;
    if (have("midicsv")) {
        std::string cmd = "midicsv '" + f + "' '" + dir.file("out.csv") + "' 2>'" + dir.file("midicsv.err") + "'";
        int rc = std::system(cmd.c_str());
        Bytes e = read_file(dir.file("midicsv.err"));
        // Anything midicsv writes to its error stream counts as a complaint, even with exit status
        // 0; the two checks below go by exit status alone.
        if (rc != 0 || !e.empty()) problems += "midicsv: " + std::string(e.begin(), e.end()) + "\n";
    }
    // Tries the import itself, as Python may be installed without mido; either one missing skips
    // this check.
    if (std::system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1") == 0) {
        // With clip=False mido raises an error for a data byte above 127, where clipping would
        // quietly lower it to 127.
        std::string cmd = "/usr/bin/python3 -c 'import mido,sys; mido.MidiFile(sys.argv[1], clip=False)' '" + f + "' 2>'" +
                          dir.file("mido.err") + "'";
        int rc = std::system(cmd.c_str());
        Bytes e = read_file(dir.file("mido.err"));
        if (rc != 0) problems += "mido: " + std::string(e.begin(), e.end()) + "\n";
    }
    // The strict walk of tests/readers/check_midi.py: chunk lengths, data
    // bytes, status bytes after meta and exclusive events, End of Track,
    // and with Notes::must_end the notes each track leaves sounding.
    const std::string checker =
        (std::filesystem::path(__FILE__).parent_path().parent_path() / "readers" / "check_midi.py").string();
    if (std::filesystem::exists(checker) && std::filesystem::exists("/usr/bin/python3")) {
        // Both branches of the choice end in the quote that opens the file name, so the option
        // stays outside the quotes.
        std::string cmd = "/usr/bin/python3 '" + checker + "' " + (notes == Notes::must_end ? "--notes '" : "'") + f +
                          "' 2>'" + dir.file("strict.err") + "'";
        int rc = std::system(cmd.c_str());
        Bytes e = read_file(dir.file("strict.err"));
        if (rc != 0) problems += "check_midi: " + std::string(e.begin(), e.end()) + "\n";
    }
    return problems;
}

}  // namespace melkon::test
