#include "driver/memory_run.h"

#include <cstdio>
#include <cstdlib>

#include "driver/files.h"
#include "driver/look_inside.h"
#include "driver/program.h"
#include "run/conversion.h"
#include "text/catalogue.h"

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

}  // namespace

MemoryResult run_in_memory(const MemoryRequest& request) {
    MemoryFiles files;
    for (const NamedFile& f : request.files) files.inputs[f.name] = f.data;
    // The messages go to the log; standard output keeps only the MIDI data of -c.
    Capture out, err;  // err only in case a write passes the log by
    MessageLog log;
    Bytes in_data = request.standard_input;
    std::FILE* in = fmemopen(in_data.empty() ? static_cast<void*>(&files.empty_file) : in_data.data(),
                             in_data.size(), "rb");
    MemoryResult r;
    if (!in || !out.f || !err.f) {
        if (in) std::fclose(in);
        r.code = exit_out_of_memory;
        return r;
    }
    std::string error_name;
    bool to_stdout = false;
    {
        Conversion conv;
        conv.memory = &files;
        conv.limits = request.limits;
        conv.con.in = in;
        conv.con.out = out.f;
        conv.con.err = err.f;
        conv.con.log = &log;
        conv.con.utf8 = request.utf8;
        conv.con.error_file_in_memory = true;
        r.code = run_program(conv, request.args);
        // The temporary stream of -e stays empty: its messages are in the log.
        if (conv.con.err != err.f) std::fclose(conv.con.err);
        error_name = conv.opt.error_name;
        const std::string& name = conv.opt.output_name;
        to_stdout = !name.empty() && name[0] == '-' && !conv.chunks.empty();
        r.midi_name = to_stdout ? derive_output_name(conv.opt.input_name, "") : name;
        auto it = files.outputs.find(name);
        if (r.code == exit_success && it != files.outputs.end()) r.midi = it->second;
        r.summary_json = summary_json(conv, log, r.code);
    }
    std::fclose(in);
    r.out = log.text(Stream::out);
    r.err = log.text(Stream::err) + err.take();
    r.messages = log.messages();
    if (!error_name.empty()) {
        // -e: everything after the banner, which went out before the file was made.
        std::string_view text = r.err;
        if (text.starts_with(text::banner)) text.remove_prefix(text::banner.size());
        files.outputs[error_name] = Bytes(text.begin(), text.end());
    }
    if (r.code == exit_success && to_stdout) {
        // -c: the MIDI data went to standard output.
        const std::string data = out.take();
        r.midi.assign(data.begin(), data.end());
    }
    for (auto& [n, data] : files.outputs) r.written.push_back({n, std::move(data)});
    return r;
}

}  // namespace melkon
