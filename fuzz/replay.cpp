// Replays fuzz inputs without libFuzzer, and turns one into a regression case.
//
//   replay raw|structured FILE...        runs each file as the target does, with its time
//   replay export raw|structured FILE DIR
//                                        writes DIR/song.ZMD, DIR/args (one switch a line),
//                                        DIR/song.sig and DIR/X.MDD when the input has them
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_input.h"

using namespace melkon::fuzz;

namespace {

Bytes read_all(const char* name) {
    std::ifstream f(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_all(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes zmd_of(const std::string& shape, const FuzzInput& in) {
    return shape == "raw" ? in.payload : build_zmd(parse_structured(in.payload));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "export") == 0) {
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
    if (argc < 3) {
        std::fprintf(stderr, "usage: replay raw|structured FILE... | replay export raw|structured FILE DIR\n");
        return 2;
    }
    const std::string shape = argv[1];
    for (int i = 2; i < argc; ++i) {
        const Bytes data = read_all(argv[i]);
        const FuzzInput in = parse_input(data.data(), data.size());
        const auto start = std::chrono::steady_clock::now();
        run_and_check(in, zmd_of(shape, in));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %lld ms\n", argv[i], static_cast<long long>(ms));
    }
    return 0;
}
