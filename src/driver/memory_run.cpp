#include "driver/memory_run.h"

#include <cstdio>
#include <cstdlib>

#include "driver/files.h"
#include "driver/program.h"
#include "run/conversion.h"

namespace melkon {

namespace {

// A stream that collects what is written to it; the text is taken when it closes.
struct Capture {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = nullptr;

    Capture() : f(open_memstream(&data, &size)) {}
    ~Capture() {
        if (f) std::fclose(f);
        std::free(data);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::string take() {
        if (f) std::fclose(f);
        f = nullptr;
        return data ? std::string(data, size) : std::string();
    }
};

std::string read_back(std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

}  // namespace

MemoryResult run_in_memory(const MemoryRequest& request) {
    MemoryFiles files;
    for (const NamedFile& f : request.files) files.inputs[f.name] = f.data;
    Capture out, err;
    Bytes in_data = request.standard_input;
    std::FILE* in = fmemopen(in_data.empty() ? static_cast<void*>(&files.empty_file) : in_data.data(),
                             in_data.size(), "rb");
    MemoryResult r;
    if (!in || !out.f || !err.f) {
        if (in) std::fclose(in);
        r.code = exit_out_of_memory;
        return r;
    }
    std::string error_file;
    bool to_stdout = false;
    {
        Conversion conv;
        conv.memory = &files;
        conv.limits = request.limits;
        conv.con.in = in;
        conv.con.out = out.f;
        conv.con.err = err.f;
        conv.con.utf8 = request.utf8;
        conv.con.error_file_in_memory = true;
        r.code = run_program(conv, request.args);
        if (conv.con.err != err.f) {
            // -e: its file's text follows what went to the diagnostics before it.
            error_file = read_back(conv.con.err);
            std::fclose(conv.con.err);
            files.outputs[conv.opt.error_name] = Bytes(error_file.begin(), error_file.end());
        }
        const std::string& name = conv.opt.output_name;
        to_stdout = !name.empty() && name[0] == '-' && !conv.chunks.empty();
        r.midi_name = to_stdout ? derive_output_name(conv.opt.input_name, "") : name;
        auto it = files.outputs.find(name);
        if (r.code == exit_success && it != files.outputs.end()) r.midi = it->second;
    }
    std::fclose(in);
    r.out = out.take();
    r.err = err.take() + error_file;
    if (r.code == exit_success && to_stdout) {
        // -c: the MIDI data went to standard output.
        r.midi.assign(r.out.begin(), r.out.end());
        r.out.clear();
    }
    for (auto& [n, data] : files.outputs) r.written.push_back({n, std::move(data)});
    return r;
}

}  // namespace melkon
