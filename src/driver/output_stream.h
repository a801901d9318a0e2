// The output file written while the run goes on: each track's chunk goes to
// a temporary file beside the target while it is built, a window of bytes at
// a time, and the same memory serves the whole track and the next one, so a
// long piece is never held whole. The
// file is renamed into place only when complete; a run that fails removes
// it, and an existing file of the target's name stays as it was.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/background_writer.h"
#include "driver/interrupt.h"
#include "run/chunk_sink.h"
#include "run/image.h"

namespace melkon {

struct Conversion;

class OutputStream final : public ChunkSink, ChunkSpill {
public:
    // Streams only to a regular file on disk (or a name that does not exist
    // yet; not the caller's memory files),
    // and only where no pass that edits the tracks' chunks as a whole runs
    // (-k, -j); `enabled()` is false otherwise, and the run then writes the
    // file at its end as before.
    explicit OutputStream(const Conversion& conv);
    ~OutputStream() override;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    bool enabled() const { return enabled_; }

    void start(Conversion& conv, int32_t t, ChunkBytes& chunk) override;
    void take(Conversion& conv, int32_t t) override;
    void before_passes(Conversion& conv) override;
    const Image* bring_back(Conversion& conv, size_t m, bool last) override;
    void finished(Conversion& conv, size_t m) override;
    int64_t bytes_out() const override { return out_bytes_; }

    // After the passes: writes what is left, puts the head right and
    // renames the file into place (or writes the whole file as before when
    // nothing was streamed).
    void finish(Conversion& conv);

private:
    bool open(const Conversion& conv);
    bool write_at(const uint8_t* p, size_t n, int64_t at) { return write_at(fd_, file_end_, p, n, at); }
    bool write_at(int fd, int64_t& end, const uint8_t* p, size_t n, int64_t at);
    void write_finished(Conversion& conv);
    bool open_cut(const Conversion& conv);
    void read_back(Conversion& conv, size_t m);
    void copy_to_cut(int64_t from, int64_t n);
    void fail(int error) {
        if (error_ == 0) error_ = error;
        holding_ = true;
    }
    void shift_tail(int64_t from, int64_t to, int64_t end);
    void spill(ChunkBytes& full) override;
    // Every block handed to the writer is in the file (or its failure on record).
    void drain() {
        if (const int e = writer_.wait()) fail(e);
    }
    void take_spilled(Conversion& conv, int32_t t);
    bool write_rest(int fd, int64_t& end, const ChunkBytes& b, int64_t front, int64_t start);

    bool enabled_ = false;
    bool holding_ = false;     // chunks stay in memory from here on
    bool gathered_ = false;    // every chunk is in memory again
    int fd_ = -1;
    int error_ = 0;            // errno of a failed write
    std::string temp_, target_;
    // Each temporary file is listed for removal by a stop signal from just
    // before it is made until it is gone or has the output's name.
    std::unique_ptr<TemporaryFileGuard> guard_, cut_guard_;
    unsigned mode_ = 0;        // permissions of the file replaced, if any
    bool replaces_ = false;
    // With cue markers the file written while the run went on holds the
    // chunks before their cut; the cut chunks go to a second file in order,
    // which becomes the output.
    int cut_fd_ = -1;
    std::string cut_temp_;
    int64_t cut_end_ = 0;
    size_t next_cut_ = 0;            // the next chunk to go to the second file
    Image old_chunk_;                // the chunk being cut, mapped from the first file
    size_t cut_chunk_ = SIZE_MAX;    // the cut chunk that goes to the second file as it grows
    int64_t cut_chunk_at_ = 0;       // where it starts there
    std::vector<bool> done_;         // per chunk: no more edits come
    std::vector<int64_t> offset_;    // per chunk written: where it starts in the first file
    int64_t head_bytes_ = 0;   // MThd and the conductor chunk as written first
    int64_t file_end_ = 0;     // bytes in the file
    int64_t out_bytes_ = 0;    // bytes of track chunks written
    int32_t written_upto_ = 0; // chunks 1 .. this are in the file
    int64_t chunk_at_ = 0;     // where the chunk being built starts in the file
    // Where the windows of a growing chunk go: the first file while the
    // tracks are converted, the second while they are cut.
    int spill_fd_ = -1;
    int64_t* spill_end_ = &file_end_;
    // Writes the windows of the chunk being built while the next ones are
    // converted; the file is touched by nothing else until it is drained.
    BackgroundWriter writer_;
};

}  // namespace melkon
