/*
 * Turns raw fuzz bytes into runs of the converter and aborts as soon as a run breaks a rule. An
 * input is cut into switch bits, one number, a signature, a dump and a payload; the payload
 * becomes one or more ZMD images, the bits and the number become command line switches. The run
 * goes through memory streams, files in a scratch directory or the in-memory entry point, under
 * reduced bounds, and its exit code and output are then checked. The encode functions reverse the
 * parse functions, so a change of byte layout has to be made on both sides.
 */
#include "fuzz_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>

#include "driver/memory_run.h"
#include "driver/program.h"

namespace melkon::fuzz {

namespace {

// Reads pieces off the front of the fuzz bytes; past the end everything is empty.
struct Reader {
    // The cursor and the count of bytes behind it move together; the bytes belong to the caller
    // and must outlive the reader.
    const uint8_t* p;
    size_t left;
    // Gives 0 once the bytes run out, so the parsers need no error path: a truncated input still
    // decodes, with zeros for the missing fields.
    uint8_t byte() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
    // A request larger than the rest is cut to the rest, so a length field taken from the fuzz
    // bytes can hold any value without reading past the end.
    Bytes take(size_t n) {
        if (n > left) n = left;
        Bytes b(p, p + n);
        p += n;
        left -= n;
        return b;
    }
};

// Counts for -l and -d: small ones as they are, then a few that test the bounds.
int64_t big_number(uint8_t n) {
    // The values 250 to 255 index this table, so it must keep exactly six entries: 252, for
    // example, gives entry 2, which is 65535.
    static const int64_t large[] = {255, 1000, 65535, 1 << 20, 1 << 27, 2147483647};
    if (n < 250) return n;
    return large[n - 250];
}

// The scratch directory is shared by the inputs of one process, so an empty piece has to delete
// the file that an earlier input may have left; otherwise a result would depend on what ran before
// it.
void write_or_remove(const char* name, const Bytes& data) {
    if (data.empty()) {
        unlink(name);
        return;
    }
    std::FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// The abort is how a broken rule reaches libFuzzer, which treats it as a crash and keeps the
// input. Callers rely on it not returning.
[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "\nfuzz finding: %s\n", what.c_str());
    std::abort();
}

}  // namespace

// The layout is two switch bytes, the number, a one-byte length with the signature, a two-byte
// length (high byte first) with the dump, and the payload as the rest. Any byte sequence is
// accepted, even an empty one.
FuzzInput parse_input(const uint8_t* data, size_t size) {
    Reader r{data, size};
    FuzzInput in;
    in.switch_bits[0] = r.byte();
    in.switch_bits[1] = r.byte();
    in.number = r.byte();
    in.signature = r.take(r.byte());
    // The high byte is read in a statement of its own because the order of the two reads matters:
    // 0x01 then 0x02 must give 258.
    const size_t m = static_cast<size_t>(r.byte()) << 8;
    in.dump = r.take(m | r.byte());
    in.payload = r.take(r.left);
    return in;
}

Bytes encode_input(const FuzzInput& in) {
    Bytes b{in.switch_bits[0], in.switch_bits[1], in.number};
    b.push_back(static_cast<uint8_t>(in.signature.size()));
    // The count is taken back from the length byte just written, so the two agree even when the
    // size did not fit: a signature of 300 bytes is stored as length 44 followed by its first 44
    // bytes.
    b.insert(b.end(), in.signature.begin(), in.signature.begin() + static_cast<std::ptrdiff_t>(b.back()));
    // The dump's length field has two bytes, so a longer dump is cut at 65535 and what follows
    // stays in step.
    const size_t m = in.dump.size() > 0xFFFF ? 0xFFFF : in.dump.size();
    b.push_back(static_cast<uint8_t>(m >> 8));
    b.push_back(static_cast<uint8_t>(m));
    b.insert(b.end(), in.dump.begin(), in.dump.begin() + static_cast<std::ptrdiff_t>(m));
    b.insert(b.end(), in.payload.begin(), in.payload.end());
    return b;
}

// Each bit turns on one switch, while the single number supplies the values of them all. With the
// number 251, for instance, -l and -d both get 1000 and -b gets 124. The top bit of the second
// byte adds no switch here; run_memory_and_check reads it.
std::vector<std::string> switches_for(const FuzzInput& in) {
    const uint8_t a = in.switch_bits[0], b = in.switch_bits[1], n = in.number;
    const std::string small = std::to_string(n % 128);
    std::vector<std::string> s;
    if (a & 0x01) s.push_back("-a");
    if (a & 0x02) s.push_back("-m");
    if (a & 0x04) s.push_back("-j");
    if (a & 0x08) s.push_back("-u");
    if (a & 0x10) s.push_back("-s");
    // The number's high bit chooses the switch without a value: 0x85 gives a bare -i, 0x05 gives
    // -i5. The same holds for -r.
    if (a & 0x20) s.push_back(n & 0x80 ? "-i" : "-i" + small);
    if (a & 0x40) s.push_back(n & 0x80 ? "-r" : "-r" + small);
    if (a & 0x80) s.push_back("-l" + std::to_string(big_number(n)));
    // The remainder is shifted by one so that the value lies in 1 to 127 and is not 0; -t below
    // stays in 1 to 4 the same way.
    if (b & 0x01) s.push_back("-b" + std::to_string(1 + n % 127));
    if (b & 0x02) s.push_back("-f" + small);
    if (b & 0x04) s.push_back("-d" + std::to_string(big_number(n)));
    if (b & 0x08) s.push_back("-x" + small);
    if (b & 0x10) s.push_back("-t" + std::to_string(1 + n % 4));
    if (b & 0x20) s.push_back("-k");
    // The diagnostics into a file of the working folder instead of the memory stream.
    if (b & 0x40) s.push_back("-esong.err");
    return s;
}

Structured parse_structured(const Bytes& payload) {
    Reader r{payload.data(), payload.size()};
    Structured s;
    s.version = r.byte();
    s.common = r.take(r.byte());
    // At most 15 tracks result, whatever the byte holds.
    const int n = r.byte() % 16;
    // Stopping when the bytes run out keeps a large count over a short payload from adding a row
    // of empty tracks.
    for (int k = 0; k < n && r.left > 0; ++k) {
        StructuredTrack t;
        t.channel_code = r.byte();
        t.raw = r.byte() & 1;
        const size_t len = static_cast<size_t>(r.byte()) << 8;
        t.commands = r.take(len | r.byte());
        s.tracks.push_back(std::move(t));
    }
    // Bytes after the last track are kept, so that an image can carry data behind its tracks.
    s.trailing = r.take(r.left);
    return s;
}

Bytes encode_structured(const Structured& s) {
    Bytes b{s.version, static_cast<uint8_t>(s.common.size())};
    // As with the signature, the count comes from the stored length byte, so only as many bytes
    // are copied as parse_structured will take back.
    b.insert(b.end(), s.common.begin(), s.common.begin() + b[1]);
    // The reader takes this byte modulo 16, so up to 15 tracks survive the round trip.
    b.push_back(static_cast<uint8_t>(s.tracks.size()));
    for (const StructuredTrack& t : s.tracks) {
        const size_t len = t.commands.size() > 0xFFFF ? 0xFFFF : t.commands.size();
        b.push_back(t.channel_code);
        b.push_back(t.raw ? 1 : 0);
        b.push_back(static_cast<uint8_t>(len >> 8));
        b.push_back(static_cast<uint8_t>(len));
        b.insert(b.end(), t.commands.begin(), t.commands.begin() + static_cast<std::ptrdiff_t>(len));
    }
    b.insert(b.end(), s.trailing.begin(), s.trailing.end());
    return b;
}

// Lays out the image as an eight-byte header ending in the version, the common commands and 0xFF,
// the track table, the track data and the trailing bytes. The table is written first, from sizes
// alone, so its arithmetic must match the loop that appends the tracks.
Bytes build_zmd(const Structured& s) {
    Bytes z{0x10, 'Z', 'm', 'u', 'S', 'i', 'C', s.version};
    z.insert(z.end(), s.common.begin(), s.common.end());
    const size_t end_mark = z.size();
    z.push_back(0xFF);
    // The table starts at the first even offset after the 0xFF.
    const size_t table = (end_mark + 2) & ~size_t{1};
    // Adds at most one zero byte. With no common commands the 0xFF is at offset 8 and the table at
    // 10, so offset 9 is filled; with one common byte the 0xFF is at 9 and nothing is added.
    z.resize(table, 0);
    const size_t n = s.tracks.size();
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(n));
    // Position of the first track's commands: past the two-byte count and six bytes per table
    // entry.
    size_t at = table + 2 + 6 * n;
    for (size_t k = 0; k < n; ++k) {
        const size_t field = table + 2 + 6 * k;
        // An offset counts from the end of its own four-byte field. With one track and the table
        // at 10, the field is at 12 and the commands at 18, so the stored offset is 2: just the
        // zero and the channel code lie between.
        const uint32_t offset = static_cast<uint32_t>(at - (field + 4));
        z.push_back(static_cast<uint8_t>(offset >> 24));
        z.push_back(static_cast<uint8_t>(offset >> 16));
        z.push_back(static_cast<uint8_t>(offset >> 8));
        z.push_back(static_cast<uint8_t>(offset));
        z.push_back(0);
        z.push_back(s.tracks[k].channel_code);
        // A raw track gets no closing 0xFF, so it is one byte shorter here and in the loop below;
        // if the two differed, every later offset would miss its track.
        at += s.tracks[k].commands.size() + (s.tracks[k].raw ? 0 : 1);
    }
    for (const StructuredTrack& t : s.tracks) {
        z.insert(z.end(), t.commands.begin(), t.commands.end());
        if (!t.raw) z.push_back(0xFF);
    }
    z.insert(z.end(), s.trailing.begin(), s.trailing.end());
    return z;
}

// Walks the whole file as a strict reader would and returns the first problem found, or an empty
// string for a valid file. Each read is preceded by a bounds check, as the bytes may be
// arbitrarily broken.
std::string midi_problem(const Bytes& m) {
    auto be32 = [&](size_t p) {
        return (uint32_t(m[p]) << 24) | (uint32_t(m[p + 1]) << 16) | (uint32_t(m[p + 2]) << 8) | m[p + 3];
    };
    if (m.size() < 14) return "shorter than MThd";
    // Bytes 11 to 13 are compared with themselves and so match anything; the rest must be a
    // six-byte header of format 1 with a track count whose high byte is 0. The low count byte and
    // the division are checked separately.
    if (Bytes(m.begin(), m.begin() + 14) !=
        Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, m[11], m[12], m[13]})
        return "bad MThd";
    if (m[12] == 0 && m[13] == 0) return "division 0";
    if (m[12] & 0x80) return "SMPTE division";
    size_t p = 14;
    size_t tracks = 0;
    while (p < m.size()) {
        if (p + 8 > m.size() || Bytes(m.begin() + p, m.begin() + p + 4) != Bytes{'M', 'T', 'r', 'k'})
            return "bad chunk header at " + std::to_string(p);
        const size_t len = be32(p + 4);
        const size_t end = p + 8 + len;
        if (end > m.size()) return "chunk past the end of the file";
        ++tracks;
        size_t q = p + 8;
        // The last channel status, or 0 when none is in force. Meta and exclusive events reset it,
        // so a data byte right after one of them is reported.
        uint8_t running = 0;
        bool ended = false;
        // The bounds on the ticks of a track and of a run keep every time in
        // a chunk far below 0x0FFFFFFF, the largest delta of four bytes, to
        // which the writer clamps anything larger: a track whose times add up
        // to it has had a delta cut short.
        uint64_t time = 0;
        while (q < end) {
            if (ended) return "events after End of Track in chunk " + std::to_string(tracks);
            // Delta time: at most four bytes.
            int n = 0;
            uint32_t delta = 0;
            // Seven bits a byte, highest first, with the top bit set on every byte but the last:
            // 0x81 0x48 gives 1 * 128 + 72 = 200.
            for (;;) {
                if (q >= end) return "delta runs past the chunk";
                const uint8_t d = m[q++];
                if (++n > 4) return "delta time of more than four bytes";
                delta = (delta << 7) | (d & 0x7F);
                if (!(d & 0x80)) break;
            }
            time += delta;
            if (time >= 0x0FFFFFFF)
                return "delta times of chunk " + std::to_string(tracks) + " reach " + std::to_string(time) + " at " +
                       std::to_string(q);
            if (q >= end) return "event missing after delta";
            uint8_t status = m[q];
            if (status & 0x80) {
                ++q;
            } else {
                if (running == 0) return "data byte without a status in chunk " + std::to_string(tracks);
                // The byte at the cursor is already the first data byte, so the cursor stays where
                // it is.
                status = running;
            }
            // Reads a variable length at the cursor and moves the cursor past it. The value goes
            // out through the parameter, and the returned text is empty on success.
            auto length = [&](size_t& len_out) -> std::string {
                uint32_t v = 0;
                for (int i = 0;; ++i) {
                    if (i == 4) return "length of more than four bytes";
                    if (q >= end) return "length runs past the chunk";
                    const uint8_t d = m[q++];
                    v = (v << 7) | (d & 0x7F);
                    if (!(d & 0x80)) break;
                }
                len_out = v;
                return "";
            };
            if (status == 0xFF) {
                if (q >= end) return "meta type missing";
                const uint8_t type = m[q++];
                if (type & 0x80) return "meta type above 0x7F";
                size_t len2 = 0;
                if (auto e = length(len2); !e.empty()) return e;
                // The length is compared with what is left rather than added to the cursor first,
                // so a huge length cannot carry the sum past the limit unnoticed.
                if (len2 > end - q) return "meta event past the chunk";
                if (type == 0x2F) {
                    if (len2 != 0) return "End of Track with data";
                    ended = true;
                }
                q += len2;
                running = 0;
            } else if (status == 0xF0 || status == 0xF7) {
                size_t len2 = 0;
                if (auto e = length(len2); !e.empty()) return e;
                if (len2 > end - q) return "exclusive event past the chunk";
                q += len2;
                running = 0;
            } else if (status >= 0xF0) {
                return "system status in a track";
            } else {
                // Program change and channel pressure (0xC0 to 0xDF) have one data byte, the other
                // channel messages two.
                const size_t data = (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
                if (data > end - q) return "channel event past the chunk";
                for (size_t i = 0; i < data; ++i)
                    if (m[q + i] & 0x80)
                        return "data byte above 0x7F in chunk " + std::to_string(tracks) + " at " + std::to_string(q + i);
                q += data;
                running = status;
            }
        }
        if (!ended) return "no End of Track in chunk " + std::to_string(tracks);
        p = end;
    }
    // The header's count can be compared only after the walk. The low byte alone would let 256
    // extra chunks pass, hence the second test.
    if ((tracks & 0xFF) != m[11] || tracks > 255) return "chunk count differs from MThd";
    return "";
}

// Runs in a working directory of its own while it lives, so that the
// signature and dump files are found; libFuzzer's paths stay valid outside.
struct InWorkDirectory {
    // Descriptor of the directory to go back to. The working directory belongs to the whole
    // process, so the object has to outlive the run and every check that opens files by relative
    // name.
    int back = -1;
    InWorkDirectory() {
        static std::string dir;
        if (dir.empty()) {
            // In memory where the system has such a folder: the batch
            // target's files go there, and the sync of each MIDI file
            // written costs nothing.
            char tmpl[] = "/dev/shm/melkon-fuzz-XXXXXX";
            // The replacement is shorter than the array, and its size includes the closing zero,
            // so the path ends properly for mkdtemp, which then fills in the X letters in place.
            if (access("/dev/shm", W_OK) != 0) std::memcpy(tmpl, "/tmp/melkon-fuzz-XXXXXX", sizeof "/tmp/melkon-fuzz-XXXXXX");
            if (!mkdtemp(tmpl)) std::abort();
            dir = tmpl;
        }
        // Opened before the change of directory, as "." would otherwise name the scratch directory
        // and the destructor could not return.
        back = open(".", O_RDONLY | O_DIRECTORY);
        if (back < 0 || chdir(dir.c_str()) != 0) std::abort();
    }
    ~InWorkDirectory() {
        if (fchdir(back) != 0) std::abort();
        close(back);
    }
};

// Shared by the stream runs and the in-memory runs, so both meet the same cuts. The run bounds are
// four times the track bounds (16384 against 4096 commands, 32768 against 8192 ticks).
Limits fuzz_limits() {
    // The program's bounds keep every run finite, but at full size an input
    // that reaches them writes hundreds of megabytes. These take the same
    // paths (the cuts, their warnings, the fatal errors past the byte
    // bounds) in a few milliseconds: a few seconds of music at most, where
    // the output of one tick is at most some ten bytes.
    Limits l;
    l.max_track_commands = 1 << 12;
    l.max_track_ticks = 1 << 13;
    l.max_run_commands = 1 << 14;
    l.max_run_ticks = 1 << 15;
    l.max_chunk_bytes = 1 << 19;
    l.max_file_bytes = 1 << 20;
    l.max_idle_commands = 1 << 10;
    l.max_loop_backs = 1 << 10;
    l.max_midi_bytes = 1 << 17;
    return l;
}

namespace {

// What one run of the program on in-memory streams gave back.
struct StreamRun {
    // The program's exit code, to be judged by the caller.
    int code = 0;
    std::string out;       // standard output
    size_t err_bytes = 0;  // the diagnostics, counted
};

// Runs the program on args with the fuzz bounds, standard input reading zmd
// (nothing when it is empty) and both output streams in memory.
StreamRun run_on_streams(const std::vector<std::string>& args, const Bytes& zmd) {
    // fmemopen wants at least one byte; an empty input reads from /dev/null.
    std::FILE* input = zmd.empty() ? std::fopen("/dev/null", "rb")
                                   : fmemopen(const_cast<uint8_t*>(zmd.data()), zmd.size(), "rb");
    char* out_data = nullptr;
    size_t out_size = 0;
    std::FILE* out = open_memstream(&out_data, &out_size);
    char* err_data = nullptr;
    size_t err_size = 0;
    std::FILE* err = open_memstream(&err_data, &err_size);
    if (!input || !out || !err) std::abort();
    StreamRun r;
    {
        // The conversion lives in an inner block so that it is destroyed while the streams it
        // points to are still open.
        Conversion conv;
        conv.limits = fuzz_limits();
        conv.con.in = input;
        conv.con.out = out;
        conv.con.err = err;
        r.code = run_program(conv, args);
        if (conv.con.err != err) std::fclose(conv.con.err);  // -e opened a file of its own
    }
    std::fclose(input);
    std::fclose(err);
    // Closing has to come before the buffer is read: open_memstream brings the pointer and the
    // size up to date on a flush or a close. The buffers stay the caller's to free.
    std::fclose(out);
    r.out.assign(out_data, out_size);
    r.err_bytes = err_size;
    std::free(out_data);
    std::free(err_data);
    return r;
}

}  // namespace

// Converts one image from standard input to standard output. The signature is stored under the
// name that "-g song" refers to, and whatever the run prints is handed to check_result as MIDI
// data.
RunResult run_and_check(const FuzzInput& in, const Bytes& zmd) {
    InWorkDirectory here;
    write_or_remove("song.sig", in.signature);
    write_or_remove("X.MDD", in.dump);

    std::vector<std::string> args = switches_for(in);
    args.insert(args.end(), {"-g", "song", "-c", "-"});

    const StreamRun run = run_on_streams(args, zmd);
    RunResult result;
    result.code = run.code;
    result.output_bytes = run.out.size();
    result.message_bytes = run.err_bytes;
    check_result(result.code, Bytes(run.out.begin(), run.out.end()));
    return result;
}

std::vector<Bytes> parse_batch(const Bytes& payload) {
    Reader r{payload.data(), payload.size()};
    // Two to four files, so that there is more than one to convert at a time.
    const int n = 2 + r.byte() % 3;
    std::vector<Bytes> zmds;
    for (int k = 0; k < n; ++k) {
        size_t len = r.left;
        // Every file but the last has a two-byte length in front; the last takes what remains, so
        // no payload bytes are left unused.
        if (k + 1 < n) {
            len = static_cast<size_t>(r.byte()) << 8;
            len |= r.byte();
        }
        zmds.push_back(build_zmd(parse_structured(r.take(len))));
    }
    return zmds;
}

Bytes encode_batch(const std::vector<Structured>& files) {
    // Reverses the 2 + n of parse_batch and therefore needs two to four files: three files are
    // stored as 1.
    Bytes b{static_cast<uint8_t>(files.size() - 2)};
    for (size_t k = 0; k < files.size(); ++k) {
        const Bytes one = encode_structured(files[k]);
        if (k + 1 < files.size()) {
            b.push_back(static_cast<uint8_t>(one.size() >> 8));
            b.push_back(static_cast<uint8_t>(one.size()));
        }
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

RunResult run_batch_and_check(const FuzzInput& in, const std::vector<Bytes>& zmds) {
    InWorkDirectory here;
    write_or_remove("song.sig", in.signature);
    write_or_remove("X.MDD", in.dump);
    std::vector<std::string> args = switches_for(in);
    // Two to four threads, from the number: 7 gives --jobs=3.
    args.insert(args.end(), {"-g", "song", "--jobs=" + std::to_string(2 + in.number % 3)});
    for (size_t k = 0; k < zmds.size(); ++k) {
        const std::string name = "in" + std::to_string(k + 1);
        // An empty file still has to exist to be converted (and fail).
        std::FILE* f = std::fopen((name + ".ZMD").c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(zmds[k].data(), 1, zmds[k].size(), f);
        std::fclose(f);
        // A result left by an earlier input would otherwise be taken for this run's output in the
        // check below.
        unlink((name + ".MID").c_str());
        args.push_back(name + ".ZMD");
    }
    const StreamRun run = run_on_streams(args, {});
    RunResult result;
    result.code = run.code;
    result.message_bytes = run.err_bytes;
    if (result.code != 0 && result.code != 1 && result.code != 4 && result.code != 10)
        finding("exit code " + std::to_string(result.code));
    for (size_t k = 0; k < zmds.size(); ++k) {
        const std::string name = "in" + std::to_string(k + 1) + ".MID";
        std::FILE* f = std::fopen(name.c_str(), "rb");
        if (!f) {
            // A missing result is a finding only when the batch claims success; after a failure
            // some files may rightly be absent.
            if (result.code == 0) finding("a batch that succeeded wrote no " + name);
            continue;
        }
        Bytes midi;
        uint8_t buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) midi.insert(midi.end(), buf, buf + n);
        std::fclose(f);
        unlink(name.c_str());
        result.output_bytes += midi.size();
        // Checked whatever the exit code, because one failed file does not excuse a broken MIDI
        // file from another.
        const std::string problem = midi_problem(midi);
        if (!problem.empty()) finding(name + " is an invalid MIDI file: " + problem);
    }
    return result;
}

// Needs no scratch directory for its inputs, since they travel inside the request. The number's
// high bit decides whether the image comes as standard input or as a named file.
RunResult run_memory_and_check(const FuzzInput& in) {
    MemoryRequest request;
    request.args = switches_for(in);
    request.args.insert(request.args.end(), {"-g", "song"});
    const Bytes zmd = build_zmd(parse_structured(in.payload));
    if (in.number & 0x80) {
        request.args.insert(request.args.end(), {"-c", "-"});
        request.standard_input = zmd;
    } else {
        request.args.push_back("song.ZMD");
        request.files.push_back({"song.ZMD", zmd});
    }
    if (!in.signature.empty()) request.files.push_back({"song.sig", in.signature});
    if (!in.dump.empty()) request.files.push_back({"X.MDD", in.dump});
    request.utf8 = in.switch_bits[1] & 0x80;
    request.limits = fuzz_limits();
    const MemoryResult r = run_in_memory(request);
    check_result(r.code, r.midi);
    // Stricter than check_result, which looks for an MThd after a failure: here the MIDI data has
    // a place of its own, apart from the printed text, so it must be empty.
    if (r.code != exit_success && !r.midi.empty()) finding("MIDI data after a failed run");
    RunResult result;
    result.code = r.code;
    result.output_bytes = r.midi.size() + r.out.size();
    result.message_bytes = r.err.size();
    return result;
}

namespace {

// A strict reader of one JSON text (RFC 8259): one value and nothing but
// white space after it, strings of well-formed UTF-8 without control
// characters, numbers in JSON's own form. Depth is bounded by the text.
struct JsonReader {
    // Held by reference, so the text must outlive the reader.
    const std::string& t;
    size_t p = 0;
    std::string error;

    // Keeps the first message, which has the position where reading went wrong, and returns false
    // so that callers can pass the failure straight up.
    bool fail(const char* what) {
        if (error.empty()) error = std::string(what) + " at " + std::to_string(p);
        return false;
    }
    void space() {
        while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r')) ++p;
    }
    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        if (t.compare(p, n, word) != 0) return fail("unknown word");
        p += n;
        return true;
    }
    bool digits() {
        const size_t from = p;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
        return p > from || fail("digit expected");
    }
    // Called from value() with at least one character left. A leading zero ends the whole part, so
    // "01" reads as 0 and the 1 is rejected by whoever expects a comma, a bracket or the end.
    bool number() {
        if (t[p] == '-') ++p;
        if (p < t.size() && t[p] == '0') {
            ++p;
        } else if (!digits()) {
            return false;
        }
        // The comma operator steps over the point before asking for digits, so "1." fails for want
        // of a digit.
        if (p < t.size() && t[p] == '.' && (++p, !digits())) return false;
        if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
            ++p;
            if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
            if (!digits()) return false;
        }
        return true;
    }
    bool string() {
        ++p;  // the opening quote
        while (p < t.size()) {
            const auto c = static_cast<unsigned char>(t[p]);
            if (c == '"') {
                ++p;
                return true;
            }
            if (c < 0x20) return fail("control character in a string");
            if (c == '\\') {
                // A backslash as the last character leaves the loop and is reported as a string
                // without its end.
                if (++p >= t.size()) break;
                const char e = t[p];
                if (e == 'u') {
                    for (int i = 1; i <= 4; ++i)
                        if (p + i >= t.size() || !std::isxdigit(static_cast<unsigned char>(t[p + i])))
                            return fail("bad \\u escape");
                    // Skips the letter u and its four hexadecimal digits; the backslash was passed
                    // above.
                    p += 5;
                    continue;
                }
                if (!std::strchr("\"\\/bfnrt", e)) return fail("bad escape");
                ++p;
                continue;
            }
            // UTF-8: the length from the lead byte, continuation bytes after it.
            const int n = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
            // Covers stray continuation bytes, the leads 0xC0 and 0xC1, which could only start
            // overlong forms, and everything above 0xF4.
            if (n < 0) return fail("byte that starts no UTF-8 character");
            for (int i = 1; i <= n; ++i)
                if (p + i >= t.size() || (static_cast<unsigned char>(t[p + i]) & 0xC0) != 0x80)
                    return fail("broken UTF-8 character");
            p += 1 + n;
        }
        return fail("string without its end");
    }
    // Recurses once per nested array or object and leaves the cursor just behind the value; white
    // space after it is the caller's to skip.
    bool value() {
        space();
        if (p >= t.size()) return fail("value expected");
        switch (t[p]) {
        case '{': {
            ++p;
            space();
            if (p < t.size() && t[p] == '}') return ++p, true;
            for (;;) {
                space();
                if (p >= t.size() || t[p] != '"') return fail("key expected");
                if (!string()) return false;
                space();
                if (p >= t.size() || t[p] != ':') return fail("':' expected");
                ++p;
                if (!value()) return false;
                space();
                if (p < t.size() && t[p] == ',') {
                    ++p;
                    // Going round again demands another key, so a trailing comma is an error:
                    // {"a":1,} gives "key expected at 7".
                    continue;
                }
                if (p < t.size() && t[p] == '}') return ++p, true;
                return fail("',' or '}' expected");
            }
        }
        case '[': {
            ++p;
            space();
            if (p < t.size() && t[p] == ']') return ++p, true;
            for (;;) {
                // A closing bracket after a comma lands in number(), so [1,] gives "digit expected
                // at 3".
                if (!value()) return false;
                space();
                if (p < t.size() && t[p] == ',') {
                    ++p;
                    continue;
                }
                if (p < t.size() && t[p] == ']') return ++p, true;
                return fail("',' or ']' expected");
            }
        }
        case '"': return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        // Anything that starts no other value is tried as a number and fails there if it has no
        // digit.
        default: return number();
        }
    }
};

}  // namespace

std::string json_problem(const std::string& text) {
    JsonReader r{text, 0, {}};
    if (!r.value()) return r.error;
    r.space();
    // A second value or stray output behind a complete object is a problem too, so the cursor must
    // have reached the end.
    if (r.p != text.size()) return "text after the value at " + std::to_string(r.p);
    return "";
}

RunResult run_info_and_check(const FuzzInput& in, const Bytes& zmd) {
    InWorkDirectory here;
    write_or_remove("song.sig", in.signature);
    write_or_remove("X.MDD", in.dump);
    // The mode from the number's low bits; the listing of one track takes
    // the number's high bits.
    static const char* const modes[][2] = {{"--info", nullptr}, {"--json", nullptr}, {"--info", "--json"},
                                           {"--list", nullptr}, {"--list=N", nullptr}, {"--list", "--json"}};
    // The number 100, for example, picks entry 4 (100 % 6), and the line below turns it into
    // --list=16 (100 / 6 % 20).
    const auto& mode = modes[in.number % 6];
    std::vector<std::string> args = switches_for(in);
    for (const char* m : mode) {
        if (!m) continue;
        std::string a = m;
        if (a == "--list=N") a = "--list=" + std::to_string(in.number / 6 % 20);
        args.push_back(a);
    }
    // The option can be in either place of the pair, and the second may be null, so it is tested
    // before it is compared.
    const bool json = std::string(mode[0]) == "--json" || (mode[1] && std::string(mode[1]) == "--json");
    args.insert(args.end(), {"-g", "song", "-"});

    const StreamRun run = run_on_streams(args, zmd);
    const std::string& text = run.out;
    RunResult result;
    result.code = run.code;
    result.output_bytes = text.size();
    result.message_bytes = run.err_bytes;
    if (result.code != exit_success && result.code != exit_error && result.code != exit_read_error &&
        result.code != exit_out_of_memory)
        finding("exit code " + std::to_string(result.code));
    // Names from the data may hold "MThd"; a MIDI file would start with it.
    if (text.rfind("MThd", 0) == 0) finding("MIDI data instead of the summary or the listing");
    // With --json the answer is one JSON object, a failed run's as well; a
    // build without the option rejects it with the usage text.
    if (json && (result.code == exit_success || (!text.empty() && text[0] == '{'))) {
        const std::string problem = json_problem(text);
        if (!problem.empty()) finding("invalid JSON: " + problem);
    }
    return result;
}

// Common check of the single-file runs. One of four exit codes is accepted; success demands a
// valid MIDI file, and failure demands that no MThd appears anywhere in the output, not just at
// its start.
void check_result(int code, const Bytes& midi) {
    if (code != exit_success && code != exit_error && code != exit_read_error && code != exit_out_of_memory)
        finding("exit code " + std::to_string(code));
    // A failed run may print the usage text, never MIDI data.
    static const Bytes mthd{'M', 'T', 'h', 'd'};
    if (code != exit_success && std::search(midi.begin(), midi.end(), mthd.begin(), mthd.end()) != midi.end())
        finding("MIDI data after a failed run");
    if (code == exit_success) {
        const std::string problem = midi_problem(midi);
        if (!problem.empty()) finding("invalid MIDI file: " + problem);
    }
}

}  // namespace melkon::fuzz
