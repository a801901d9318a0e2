// Benchmark: whole conversions of generated pieces, run in this process.
//
// Each workload is built in memory as a ZMD image at size N and 8N and
// converted in a child process of its own, so that the peak memory of one
// conversion is not hidden by another. For every run it reports the time,
// the time per tick rendered, the output bytes per second and the peak
// resident memory, and for each workload the ratio of the 8N time to the N
// time (about 8 when the work grows linearly).
//
//     melkon_bench [--scale S] [--only K] [--pairs P] [--save DIR]
//
//     melkon_bench --archive N [--jobs J] [--only-batch]
//
// --archive converts N generated songs (8-16 tracks, a few minutes, every
// effect on) with the melkon program: (a) one process per file, (b) one call
// with --jobs=1, (c) one call on all cores (or J threads), and gives the
// three times, the ratios a/c and b/c and the number of cores;
// --only-batch runs (c) alone.
//
// --scale multiplies every size N (1 = the full sizes, 0.01 for a quick
// look), --only runs workload K (1, 1b, 2, 3, 4 or 5) alone, --pairs runs
// P pairs (at least 5, the default) of each workload, --save keeps the MIDI
// files in DIR (wK-N.MID, wK-8N.MID) with the pieces they were made from
// (wK-N.ZMD, ...), so that a change meant to be faster can be checked to
// give the same bytes and a profiler can run the converter on the same piece.
//
// The figures are paired, so that a shared machine's drift between minutes
// weighs on both sides of a ratio alike: one pair is a run at N and a run at
// 8N, one right after the other in children of this process, and each runs
// beside a write-only reference (a child that writes as many bytes as that
// run's output with plain write calls of 1 MB, ending with fsync as the
// converter's write does). A ratio is the median over the pairs of the
// ratio within each pair; a row gives the run of median time of its size.
//
// The pieces and their MIDI files go to a scratch directory under TMPDIR
// (/tmp when it is not set). The write of each file ends with fsync, so on
// a disk the whole run also measures the disk; TMPDIR=/dev/shm (memory)
// leaves it out.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "driver/command_line.h"
#include "driver/program.h"
#include "driver/files.h"
#include "driver/output_stream.h"
#include "run/options.h"
#include "support/song_gen.h"
#include "support/zmd_builder.h"

extern char** environ;

namespace {

using melkon::test::Bytes;
using melkon::test::be16;
using melkon::test::cat;
using melkon::test::chord;
using melkon::test::long_note;
using melkon::test::note;
using melkon::test::rest;
using melkon::test::ZmdBuilder;

constexpr int tracks = 16;

void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// A generated piece: the image and the switches it is converted with.
struct Piece {
    Bytes zmd;
    std::vector<std::string> switches;
    int64_t ticks = -1;  // ticks the tracks play, summed; -1: taken from the output
};

// 1. Notes, chords and ties with every effect running: pitch LFO,
// controller LFO, pressure envelope and automatic bend. `ticks` per track.
Piece long_song(int64_t ticks) {
    // Effect set-up: both LFOs rendered by the converter (mode 1), the
    // pitch LFO with depth 64 at speed 8, the expression LFO around 64 with
    // depth 32 at speed 12, a pressure envelope, and an automatic bend that
    // rises 2.5 units a tick after 16 ticks.
    const Bytes setup = cat({{0x99, 0x01, 0x01}, {0xE6}, be16(64), {0xD6}, be16(8), be16(12),
                             {0x9A, 0x0B, 0x60, 0x40}, {0xAE, 0x20},
                             {0xE3, 0x10, 0x20, 0x30, 0x40, 0x30, 0x20, 0x10, 0x00},
                             {0xE1, 0, 0, 0, 0}, be16(2), be16(0x80), be16(16), {0x01}});
    // One bar of 672 ticks: a note, a tie into the next note, a strummed
    // chord (which ends the automatic bend, so the flags bring it back), a
    // long note and a rest.
    const Bytes bar = cat({note(60, 48, 40), note(62, 48, 0xFF), note(62, 48, 40),
                           chord(96, 90, 2, {60, 64, 67}), {0xC7, 0x0F}, long_note(65, 384, 380), rest(48, 0)});
    const int64_t bars = std::max<int64_t>(1, ticks / 672);
    ZmdBuilder b;
    for (int t = 0; t < tracks; ++t) {
        Bytes c = setup;
        c.reserve(setup.size() + static_cast<size_t>(bars) * bar.size());
        for (int64_t i = 0; i < bars; ++i) append(c, bar);
        b.track(static_cast<uint8_t>(9 + t), std::move(c));
    }
    return {b.build(), {}, int64_t{tracks} * bars * 672};
}

// 1b. The same song with the effects thinned to every eighth tick (-b8),
// as a piece converted for a smaller file would be: the tick loop runs as
// before, but most ticks write nothing.
Piece long_song_thinned(int64_t ticks) {
    Piece p = long_song(ticks);
    p.switches = {"-b8"};
    return p;
}

// 2. `records` tempo commands spread over the tracks, between notes.
Piece tempo_records(int64_t records) {
    const int64_t per_track = std::max<int64_t>(1, records / tracks);
    ZmdBuilder b;
    for (int t = 0; t < tracks; ++t) {
        Bytes c;
        for (int64_t i = 0; i < per_track; ++i) {
            // Tempo, timer and change commands in turn, at a different place
            // in each track so that the merge interleaves them.
            const uint8_t cmd = static_cast<uint8_t>(0x91 + (i % 5 == 4 ? 3 : 0));
            append(c, cat({{cmd}, be16(static_cast<int>(100 + (i + t) % 60))}));
            append(c, note(48 + t, static_cast<int>(5 + (t + i) % 7), 4));
        }
        b.track(static_cast<uint8_t>(9 + t), std::move(c));
    }
    return {b.build(), {}};
}

// 3. `records` synchronisation records: the first track signals the other
// fifteen once per round, and each of them waits for it once per round.
Piece sync_records(int64_t records) {
    const int64_t rounds = std::max<int64_t>(1, records / (2 * (tracks - 1)));
    ZmdBuilder b;
    Bytes lead;
    for (int64_t r = 0; r < rounds; ++r) {
        append(lead, note(60, 48, 40));
        for (int t = 1; t < tracks; ++t) append(lead, {0xAF, static_cast<uint8_t>(t)});
    }
    b.track(9, std::move(lead));
    for (int t = 1; t < tracks; ++t) {
        Bytes c;
        for (int64_t r = 0; r < rounds; ++r) {
            append(c, {0x83});
            append(c, note(48 + t, 12 + t, 10));
        }
        b.track(static_cast<uint8_t>(9 + t), std::move(c));
    }
    return {b.build(), {}};
}

// 4. A "[@]" span over `events` events in every track: notes of one tick
// and control changes, cut out after the conversion.
Piece cue_span(int64_t events) {
    ZmdBuilder b;
    for (int t = 0; t < tracks; ++t) {
        Bytes c;
        c.reserve(static_cast<size_t>(events) * 3 + 64);
        append(c, note(60, 4, 2));
        if (t == 0) append(c, {0xC0, 0x0C});
        // A note gives two events, a control change one: three per group.
        for (int64_t i = 0; i < events / 3; ++i) {
            append(c, note(40 + static_cast<int>(i % 40), 1, 1));
            append(c, {0xB5, static_cast<uint8_t>(1 + i % 8), static_cast<uint8_t>(i % 128)});
        }
        if (t == 0) append(c, {0xC0, 0x0C});
        append(c, note(72, 8, 4));
        b.track(static_cast<uint8_t>(9 + t), std::move(c));
    }
    // Most of this time is cut out again: count the ticks played.
    return {b.build(), {}, int64_t{tracks} * (4 + events / 3 + 8)};
}

// 5. A [do]...[loop] section played `passes` times, then faded out.
Piece unrolled_loop(int64_t passes) {
    ZmdBuilder b;
    for (int t = 0; t < tracks; ++t) {
        Bytes c = note(48 + t, 24, 20);
        append(c, {0xC0, 0x09});
        append(c, cat({note(60 + t % 12, 12, 10), note(64, 12, 0xFF), note(64, 12, 10), rest(12, 0)}));
        append(c, {0xC0, 0x0A});
        b.track(static_cast<uint8_t>(9 + t), std::move(c));
    }
    return {b.build(), {"-l" + std::to_string(passes), "-f10", "-d96"}};
}

struct Workload {
    const char* id;     // "1" ... "5" as in the list of workloads, "1b" the thinned song
    const char* name;
    const char* unit;   // what N counts
    int64_t n;          // N at scale 1
    std::function<Piece(int64_t)> make;
};

// What a child reports to the parent.
struct Measure {
    int code = -1;
    double seconds = 0;
    int64_t output_bytes = 0;
    int64_t ticks = 0;       // ticks of the output tracks, summed over tracks
    int64_t peak_kb = 0;     // peak resident memory of the conversion
    double convert_seconds = 0;   // tracks and the passes over them
    double convert_user = 0, convert_system = 0;  // the processor time of that part, in the program and in the kernel
    double write_seconds = 0;     // the rest of the file written, renamed into place (and the run's memory freed)
};

// Sum of the delta times of every MTrk after the conductor track: the
// ticks that the tracks' conversions rendered into the file.
int64_t rendered_ticks(const Bytes& midi) {
    int64_t total = 0;
    size_t p = 14;
    while (p + 8 <= midi.size()) {
        const size_t len = (size_t{midi[p + 4]} << 24) | (size_t{midi[p + 5]} << 16) | (size_t{midi[p + 6]} << 8) |
                           midi[p + 7];
        const size_t end = std::min(midi.size(), p + 8 + len);
        const bool conductor = (p == 14);
        size_t q = p + 8;
        uint8_t status = 0;
        while (q < end) {
            uint32_t delta = 0;
            for (int i = 0; i < 4 && q < end; ++i) {
                const uint8_t c = midi[q++];
                delta = (delta << 7) | (c & 0x7F);
                if (!(c & 0x80)) break;
            }
            if (!conductor) total += delta;
            if (q >= end) break;
            if (midi[q] & 0x80) status = midi[q++];
            if (status == 0xFF || status == 0xF0 || status == 0xF7) {
                if (status == 0xFF) ++q;
                uint32_t n = 0;
                for (int i = 0; i < 4 && q < end; ++i) {
                    const uint8_t c = midi[q++];
                    n = (n << 7) | (c & 0x7F);
                    if (!(c & 0x80)) break;
                }
                q += n;
            } else {
                q += (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
            }
        }
        p = end;
    }
    return total;
}

int64_t peak_kb_now() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Lets the peak resident memory start again from the current size, so that
// building the input does not count (Linux; elsewhere the peak includes it).
void reset_peak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

Bytes read_whole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Processor time used so far, in the program and in the kernel (where the
// page faults of fresh memory are served).
struct CpuTimes {
    double user = 0, system = 0;
};
CpuTimes cpu_now() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return {static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) / 1e6,
            static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1e6};
}

// Moves a file to the directory that keeps it, by a copy where the two lie
// on different file systems (the scratch directory may be in /dev/shm).
void move_file(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) return;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(from);
}

// Runs in the child: builds the piece, converts it, measures.
Measure convert_once(const Workload& w, int64_t size, const std::string& dir, const std::string& keep) {
    Measure m;
    const std::string in = dir + "/bench.ZMD", out = dir + "/bench.MID";
    std::vector<std::string> args;
    {
        Piece p = w.make(size);
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(p.zmd.data()), static_cast<std::streamsize>(p.zmd.size()));
        args = p.switches;
        m.ticks = p.ticks;
    }
    args.push_back(in);
    args.push_back("-o");
    args.push_back(out);
    std::FILE* null_out = std::fopen("/dev/null", "w");
    std::FILE* null_in = std::fopen("/dev/null", "r");
    reset_peak();
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    auto t1 = t0, t2 = t0;
    CpuTimes c1, c2;
    {
        // The steps of Conversion::run, timed one by one.
        melkon::Conversion conv;
        conv.con.in = null_in;
        conv.con.out = null_out;
        conv.con.err = null_out;
        // The larger pieces play more ticks and commands than the bounds
        // that stop runaway data let through (no real piece comes near
        // them); they are lifted here so that the whole work is measured.
        conv.limits.max_track_ticks = conv.limits.max_track_commands = int64_t{1} << 28;
        conv.limits.max_run_ticks = conv.limits.max_run_commands = int64_t{1} << 31;
        conv.limits.max_midi_bytes = int64_t{1} << 40;
        try {
            melkon::parse_command_line(args, conv.opt, conv.con);
            melkon::open_input(conv);
            c1 = cpu_now();
            t1 = clock::now();
            // As the program runs: the finished tracks go to the file
            // while the next ones are converted, so converting includes
            // their writes; the write is what is left at the end.
            melkon::OutputStream stream(conv);
            if (stream.enabled()) conv.sink = &stream;
            melkon::convert_image(conv);
            t2 = clock::now();
            c2 = cpu_now();
            stream.finish(conv);
            conv.sink = nullptr;
            m.code = 0;
        } catch (const melkon::FatalError& e) {
            m.code = e.code;
        } catch (const std::bad_alloc&) {
            m.code = 10;
        }
    }
    const auto t4 = clock::now();
    m.peak_kb = peak_kb_now();
    m.seconds = std::chrono::duration<double>(t4 - t0).count();
    m.convert_seconds = std::chrono::duration<double>(t2 - t1).count();
    m.convert_user = c2.user - c1.user;
    m.convert_system = c2.system - c1.system;
    m.write_seconds = std::chrono::duration<double>(t4 - t2).count();
    std::fclose(null_out);
    std::fclose(null_in);
    Bytes midi = read_whole(out);
    m.output_bytes = static_cast<int64_t>(midi.size());
    if (m.ticks < 0) m.ticks = rendered_ticks(midi);
    if (keep.empty()) {
        std::filesystem::remove(in);
        std::filesystem::remove(out);
    } else {
        move_file(out, keep);
        move_file(in, keep.substr(0, keep.size() - 4) + ".ZMD");
    }
    return m;
}

// One measurement in a fresh child process.
Measure measure(const Workload& w, int64_t size, const std::string& dir, const std::string& keep) {
    int fd[2];
    if (pipe(fd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        Measure m = convert_once(w, size, dir, keep);
        ssize_t wrote = write(fd[1], &m, sizeof m);
        _exit(wrote == static_cast<ssize_t>(sizeof m) ? 0 : 1);
    }
    close(fd[1]);
    Measure m;
    ssize_t got = read(fd[0], &m, sizeof m);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof m)) m = {};
    return m;
}

// The write-only reference: `bytes` bytes written to a fresh file in `dir`
// with write calls of 1 MB from one buffer, then fsync, in a child process
// of its own; the time from opening the file to closing it.
double write_reference(int64_t bytes, const std::string& dir) {
    int fd[2];
    if (pipe(fd) != 0) return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const std::string path = dir + "/reference.bin";
        std::vector<unsigned char> block(size_t{1} << 20, 0x5A);
        using clock = std::chrono::steady_clock;
        const auto t0 = clock::now();
        const int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool ok = f >= 0;
        for (int64_t left = bytes; ok && left > 0;) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
            const ssize_t w = write(f, block.data(), n);
            ok = w > 0;
            left -= w;
        }
        if (ok) ok = fsync(f) == 0 || errno == EINVAL;
        if (f >= 0) ok = close(f) == 0 && ok;
        const double seconds = ok ? std::chrono::duration<double>(clock::now() - t0).count() : 0.0;
        unlink(path.c_str());
        ssize_t wrote = write(fd[1], &seconds, sizeof seconds);
        _exit(wrote == static_cast<ssize_t>(sizeof seconds) ? 0 : 1);
    }
    close(fd[1]);
    double seconds = 0;
    if (read(fd[0], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds)) seconds = 0;
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

void print_row(const char* label, int64_t size, const Measure& m) {
    const double mb_out = static_cast<double>(m.output_bytes) / 1e6;
    const double peak_mb = static_cast<double>(m.peak_kb) / 1024.0;
    const double limit_mb = 3.0 * static_cast<double>(m.output_bytes) / (1024.0 * 1024.0) + 32.0;
    std::printf("  %-3s %11lld  exit %d  %8.3f s  %8.2f ns/tick  %8.1f Mtick/s  %9.1f MB out  %8.1f MB/s  peak %8.1f MB "
                "(limit %.1f)  [convert %.3f (%.1f Mtick/s; user %.3f, system %.3f), write %.3f]\n",
                label, static_cast<long long>(size), m.code, m.seconds,
                m.ticks > 0 ? m.seconds * 1e9 / static_cast<double>(m.ticks) : 0.0,
                static_cast<double>(m.ticks) / m.seconds / 1e6, mb_out, mb_out / m.seconds, peak_mb, limit_mb,
                m.convert_seconds, m.convert_seconds > 0 ? static_cast<double>(m.ticks) / m.convert_seconds / 1e6 : 0.0,
                m.convert_user, m.convert_system, m.write_seconds);
}

// Runs the melkon program with args, its output streams thrown away;
// returns its exit code (-1 when it could not be run).
int run_program_file(const std::vector<std::string>& args) {
    std::vector<std::string> all = {MELKON_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, MELKON_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// FNV-1a of a file's bytes, so that the three runs' files can be compared
// without keeping all of them (an archive's MIDI files take gigabytes).
uint64_t file_hash(const std::string& path) {
    const Bytes b = read_whole(path);
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
    return b.empty() ? 0 : h;
}

// The archive: `songs` generated songs of two and a half minutes each,
// converted with -b8 (the effects every 8th clock, for files of a common
// size) (a) by one process per file, (b) in one call with --jobs=1 and (c)
// in one call on `jobs` threads (0: all cores). The three sets of files
// must agree; each set is removed once it has been compared.
int archive(int songs, int jobs, bool only_batch, const std::string& scratch) {
    namespace fs = std::filesystem;
    const std::string in = scratch + "/archive", out = scratch + "/out";
    fs::create_directories(in);
    std::vector<std::string> names;
    for (int i = 0; i < songs; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "disk%02d/SONG%04d.ZMD", i / 100, i);
        fs::create_directories(in + "/" + std::string(name).substr(0, 6));
        const Bytes zmd = melkon::test::generated_song(static_cast<uint32_t>(i), 48);
        std::ofstream f(in + "/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(zmd.data()), static_cast<std::streamsize>(zmd.size()));
        names.push_back(name);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("archive: %d generated songs (8-16 tracks, 48 bars, every effect, -b8), %u cores\n", songs, cores);
    std::fflush(stdout);
    using clock = std::chrono::steady_clock;
    auto seconds_of = [](clock::time_point t0) { return std::chrono::duration<double>(clock::now() - t0).count(); };
    int failures = 0;
    std::vector<uint64_t> first;  // the hashes of the first set
    // Found under the archive's directory, each file keeps its path below it.
    auto compare_and_remove = [&](const char* label) {
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string mid = names[i].substr(0, names[i].size() - 4) + ".MID";
            const uint64_t h = file_hash(out + "/" + mid);
            if (first.size() < names.size()) first.push_back(h);
            if (h == 0 || h != first[i]) {
                if (failures < 10) std::printf("  %s: %s is missing or differs\n", label, mid.c_str());
                ++failures;
            }
        }
        fs::remove_all(out);
    };
    double a = 0, b = 0;
    if (!only_batch) {
        fs::create_directories(out);
        auto t0 = clock::now();
        for (const std::string& n : names) {
            fs::create_directories(out + "/" + n.substr(0, 6));
            if (run_program_file({"-b8", in + "/" + n, "-o", out + "/" + n.substr(0, n.size() - 4)}) != 0) ++failures;
        }
        a = seconds_of(t0);
        std::printf("  (a) one process per file:   %8.3f s\n", a);
        compare_and_remove("(a)");
        fs::create_directories(out);
        t0 = clock::now();
        if (run_program_file({"-b8", in, "-o", out, "--jobs=1"}) != 0) ++failures;
        b = seconds_of(t0);
        std::printf("  (b) one call, --jobs=1:     %8.3f s\n", b);
        compare_and_remove("(b)");
    }
    fs::create_directories(out);
    const std::string jobs_arg = jobs > 0 ? "--jobs=" + std::to_string(jobs) : "";
    std::vector<std::string> args = {"-b8", in, "-o", out};
    if (!jobs_arg.empty()) args.push_back(jobs_arg);
    auto t0 = clock::now();
    if (run_program_file(args) != 0) ++failures;
    const double c = seconds_of(t0);
    std::printf("  (c) one call, %s: %8.3f s\n", jobs > 0 ? jobs_arg.c_str() : "all cores", c);
    if (!only_batch) {
        compare_and_remove("(c)");
        std::printf("  a/c %.2f, b/c %.2f\n", c > 0 ? a / c : 0.0, c > 0 ? b / c : 0.0);
    }
    fs::remove_all(out);
    std::fflush(stdout);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1.0;
    std::string only;
    int pairs = 5;
    std::string save;  // a directory that keeps the MIDI files produced
    int archive_songs = 0;  // --archive N: only the archive, of N songs
    int archive_jobs = 0;
    bool only_batch = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--archive" && i + 1 < argc) {
            archive_songs = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        if (a == "--jobs" && i + 1 < argc) {
            archive_jobs = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        if (a == "--only-batch") {
            only_batch = true;
            continue;
        }
        if (a == "--scale" && i + 1 < argc) scale = std::atof(argv[++i]);
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--pairs" && i + 1 < argc) pairs = std::max(5, std::atoi(argv[++i]));
        else if (a == "--save" && i + 1 < argc) save = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: melkon_bench [--scale S] [--only K] [--pairs P] [--save DIR]\n"
                         "       melkon_bench --archive N [--jobs J] [--only-batch]\n");
            return 2;
        }
    }
    const std::vector<Workload> workloads = {
        {"1", "long song, all effects", "ticks per track", 500000, long_song},
        {"1b", "long song, all effects thinned to every 8th tick (-b8)", "ticks per track", 500000, long_song_thinned},
        {"2", "tempo merge", "tempo records", 100000, tempo_records},
        {"3", "synchronisation", "sync records", 10000, sync_records},
        {"4", "cue cut", "events per track", 1000000, cue_span},
        {"5", "unrolled loop with fade-out", "passes", 1000, unrolled_loop},
    };
    if (!save.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(save, ec);
        if (ec) {
            std::fprintf(stderr, "melkon_bench: cannot make %s: %s\n", save.c_str(), ec.message().c_str());
            return 1;
        }
    }
    std::string dir = (std::filesystem::temp_directory_path() / "melkon-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("scratch directory %s\n", dir.c_str());
    int failures = 0;
    if (archive_songs > 0) {
        failures = archive(archive_songs, archive_jobs, only_batch, dir);
        std::filesystem::remove_all(dir);
        return failures == 0 ? 0 : 1;
    }
    for (size_t k = 0; k < workloads.size(); ++k) {
        const Workload& w = workloads[k];
        if (!only.empty() && only != w.id) continue;
        const int64_t n = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(w.n) * scale));
        std::printf("%s. %s (N = %lld %s)\n", w.id, w.name, static_cast<long long>(n), w.unit);
        // P pairs: N then 8N, each followed by its write-only reference.
        std::vector<Measure> runs[2];
        std::vector<double> reference[2];
        for (int r = 0; r < pairs; ++r) {
            for (int s = 0; s < 2; ++s) {
                const int64_t size = s == 0 ? n : 8 * n;
                const std::string keep =
                    save.empty() || r > 0 ? "" : save + "/w" + w.id + (s == 0 ? "-N" : "-8N") + ".MID";
                runs[s].push_back(measure(w, size, dir, keep));
                reference[s].push_back(write_reference(runs[s].back().output_bytes, dir));
            }
        }
        std::vector<double> whole, converting, to_reference[2];
        for (int r = 0; r < pairs; ++r) {
            whole.push_back(ratio(runs[1][r].seconds, runs[0][r].seconds));
            converting.push_back(ratio(runs[1][r].convert_seconds, runs[0][r].convert_seconds));
            for (int s = 0; s < 2; ++s) to_reference[s].push_back(ratio(runs[s][r].seconds, reference[s][r]));
        }
        for (int s = 0; s < 2; ++s) {
            // The run of median time (the lower middle one of an even count).
            std::vector<Measure> sorted = runs[s];
            std::sort(sorted.begin(), sorted.end(), [](const Measure& x, const Measure& y) { return x.seconds < y.seconds; });
            const Measure& m = sorted[(sorted.size() - 1) / 2];
            print_row(s == 0 ? "N" : "8N", s == 0 ? n : 8 * n, m);
            std::printf("      write-only reference %.3f s; melkon / reference %.2f (median of %d pairs)\n",
                        median(reference[s]), median(to_reference[s]), pairs);
            for (const Measure& x : runs[s])
                if (x.code != 0) ++failures;
        }
        const auto [low, high] = std::minmax_element(whole.begin(), whole.end());
        // The whole run, and converting alone: the file's write ends with
        // fsync, whose time depends on the disk more than on the converter.
        std::printf("  ratio 8N/N: %.2f (median of %d pairs, %.2f-%.2f; converting %.2f)\n", median(whole), pairs,
                    *low, *high, median(converting));
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
