// One conversion set up by hand, for tests that call convert_track or a
// command handler directly: the image is the given bytes plus the four 0xFF
// bytes, and the diagnostics go to a temporary file.
#pragma once
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "run/conversion.h"
#include "support/run.h"
#include "track/command_table.h"
#include "track/interpreter.h"

namespace melkon::test {

struct TrackUnit {
    Conversion conv;
    TrackArgs args;

    explicit TrackUnit(const Bytes& data = {}) {
        set_up(conv);
        Bytes image = data;
        image.insert(image.end(), 4, 0xFF);
        conv.image = std::move(image);
        conv.image_size = static_cast<int64_t>(data.size());
        conv.con.err = std::tmpfile();
        args.end = INT64_MAX;
    }
    ~TrackUnit() { std::fclose(conv.con.err); }
    TrackUnit(const TrackUnit&) = delete;
    TrackUnit& operator=(const TrackUnit&) = delete;

    // Converts the track at args.start; returns the chunk's events (after the
    // 8-byte header) as hex.
    std::string convert() {
        const ConvertedTrack done = convert_track(conv, args);
        chunk = Bytes(done.chunk.bytes.begin(), done.chunk.bytes.end());
        return hex(Bytes(done.chunk.bytes.begin() + 8, done.chunk.bytes.end()));
    }
    // Everything written to the diagnostics stream so far.
    std::string errors() const {
        std::FILE* f = conv.con.err;
        std::fflush(f);
        long end = std::ftell(f);
        std::rewind(f);
        std::string s(static_cast<size_t>(end), '\0');
        size_t n = std::fread(s.data(), 1, s.size(), f);
        s.resize(n);
        std::fseek(f, 0, SEEK_END);
        return s;
    }

    Bytes chunk;  // the last chunk converted, header included
};

// Runs the commands from tr.st.pos up to `end` straight through their
// handlers, one after the other, as the interpreter dispatches them (without
// its checks of time and limits); expects every handler to read exactly the
// operand bytes of its row and the commands to stay inside the image.
inline void run_handlers(Track& tr, int64_t end) {
    while (tr.st.pos < end) {
        const uint8_t code = tr.conv.image[static_cast<size_t>(tr.st.pos)];
        const CommandEntry& e = command_table()[code];
        const int64_t next = operands_end(tr.conv, tr.st.pos + 1, e);
        if (next < 0) {
            ADD_FAILURE() << "operands of " << int{code} << " run past the image";
            return;
        }
        OperandReader op{tr.conv.image.data() + tr.st.pos + 1, static_cast<size_t>(next - tr.st.pos - 1), code};
        tr.st.pos = next;
        e.handler(tr, op);
        EXPECT_EQ(op.read, op.size) << "operands read by " << e.name;
    }
}

}  // namespace melkon::test
