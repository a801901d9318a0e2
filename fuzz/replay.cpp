// Replays fuzz inputs without libFuzzer, and turns one into a regression case.
//
//   replay SHAPE FILE|DIR...            runs each input as the target does and prints its
//                                       time (microseconds), exit code and output sizes
//   replay slowest N SHAPE FILE|DIR...  the same for all of them, then only the N slowest,
//                                       and the N with the largest MIDI output
//   replay export SHAPE FILE DIR        writes DIR/song.ZMD, DIR/args (one switch a line),
//                                       DIR/song.sig and DIR/X.MDD when the input has them
//
// SHAPE is raw, structured, memory, info or batch (the ZMD files as the
// targets build them; memory and info inputs export as structured ones); a
// batch is not exported.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.h"

using namespace melkon::fuzz;

namespace {

Bytes read_all(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_all(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool known_shape(const std::string& shape) {
    return shape == "raw" || shape == "structured" || shape == "memory" || shape == "info" || shape == "batch";
}

Bytes zmd_of(const std::string& shape, const FuzzInput& in) {
    return shape == "raw" ? in.payload : build_zmd(parse_structured(in.payload));  // memory: as structured
}

// The files named, with the files of each folder named in their place (sorted).
std::vector<std::string> inputs(char** first, char** last) {
    std::vector<std::string> v;
    for (char** a = first; a != last; ++a) {
        if (std::filesystem::is_directory(*a)) {
            std::vector<std::string> in_dir;
            for (const auto& e : std::filesystem::directory_iterator(*a))
                if (e.is_regular_file()) in_dir.push_back(e.path().string());
            std::sort(in_dir.begin(), in_dir.end());
            v.insert(v.end(), in_dir.begin(), in_dir.end());
        } else {
            v.emplace_back(*a);
        }
    }
    return v;
}

struct Replayed {
    std::string name;
    size_t input_bytes = 0;
    long long micros = 0;
    RunResult result;
};

Replayed replay_one(const std::string& shape, const std::string& name) {
    const Bytes data = read_all(name);
    const FuzzInput in = parse_input(data.data(), data.size());
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = shape == "batch"    ? run_batch_and_check(in, parse_batch(in.payload))
                         : shape == "memory" ? run_memory_and_check(in)
                         : shape == "info"   ? run_info_and_check(in, zmd_of(shape, in))
                                             : run_and_check(in, zmd_of(shape, in));
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    return {name, data.size(), static_cast<long long>(us.count()), r};
}

void print(const Replayed& r) {
    std::printf("%s: %lld us, exit %d, input %zu B, output %zu B, messages %zu B\n", r.name.c_str(), r.micros,
                r.result.code, r.input_bytes, r.result.output_bytes, r.result.message_bytes);
}

int usage() {
    std::fprintf(stderr,
                 "usage: replay raw|structured|memory|info|batch FILE|DIR...\n"
                 "       replay slowest N raw|structured|memory|info|batch FILE|DIR...\n"
                 "       replay export raw|structured FILE DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "export") == 0 && known_shape(argv[2]) && std::strcmp(argv[2], "batch") != 0) {
        const Bytes data = read_all(argv[3]);
        const FuzzInput in = parse_input(data.data(), data.size());
        const std::filesystem::path dir = argv[4];
        std::filesystem::create_directories(dir);
        write_all(dir / "song.ZMD", zmd_of(argv[2], in));
        std::string args;
        for (const std::string& s : switches_for(in)) args += s + "\n";
        write_all(dir / "args", Bytes(args.begin(), args.end()));
        if (!in.signature.empty()) write_all(dir / "song.sig", in.signature);
        if (!in.dump.empty()) write_all(dir / "X.MDD", in.dump);
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "slowest") == 0 && known_shape(argv[3])) {
        const size_t n = std::strtoul(argv[2], nullptr, 10);
        std::vector<Replayed> all;
        long long total = 0;
        for (const std::string& name : inputs(argv + 4, argv + argc)) {
            all.push_back(replay_one(argv[3], name));
            total += all.back().micros;
        }
        if (all.empty()) return 0;
        std::printf("%zu inputs, %lld us in all, %lld us on average\n", all.size(), total,
                    total / static_cast<long long>(all.size()));
        auto show = [&](const char* what, auto longer) {
            std::sort(all.begin(), all.end(), longer);
            std::printf("%s:\n", what);
            for (size_t i = 0; i < std::min(n, all.size()); ++i) print(all[i]);
        };
        show("slowest", [](const Replayed& a, const Replayed& b) { return a.micros > b.micros; });
        show("largest output", [](const Replayed& a, const Replayed& b) {
            return a.result.output_bytes + a.result.message_bytes > b.result.output_bytes + b.result.message_bytes;
        });
        return 0;
    }
    if (argc < 3 || !known_shape(argv[1])) return usage();
    for (const std::string& name : inputs(argv + 2, argv + argc)) print(replay_one(argv[1], name));
    return 0;
}
