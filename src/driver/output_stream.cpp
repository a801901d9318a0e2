#include "driver/output_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "driver/files.h"
#include "driver/program.h"
#include "run/conversion.h"
#include "text/catalogue.h"

namespace melkon {

// The bytes of a chunk that go into the file: as many as its length field
// says, never more than it holds.
static size_t written_size(const TrackBuffer& c) {
    if (c.bytes.size() < 8) return c.bytes.size();
    return std::min<size_t>(static_cast<size_t>(c.length()) + 8, c.bytes.size());
}

// Reads back the chunk written at offset at: its header, then as many bytes
// as its length field gives (n, the header included). False when the file
// does not give them all.
static bool read_chunk(int fd, int64_t at, TrackBuffer& c, size_t& n) {
    uint8_t head[8] = {};
    n = 8;
    if (read_all_at(fd, head, 8, at) != 0) return false;
    n = static_cast<size_t>(read_be32(head + 4)) + 8;
    c.bytes.resize(n);
    return read_all_at(fd, c.bytes.data(), n, at) == 0;
}

// The size of the chunk written at `at`, header included, from its length
// field; 0 when the file does not give the field.
static int64_t chunk_size_at(int fd, int64_t at) {
    uint8_t head[8];
    if (read_all_at(fd, head, 8, at) != 0) return 0;
    return int64_t{read_be32(head + 4)} + 8;
}

// What stands for a chunk that could not be read back: an empty track (the
// run then ends with the failure of the write).
static void empty_track(TrackBuffer& c) {
    const uint8_t empty[] = {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00};
    c.bytes.assign(empty, empty + sizeof empty);
}

OutputStream::OutputStream(const Conversion& conv) {
    const Options& o = conv.opt;
    const std::string& name = o.output_name;
    // Standard output, and the passes that rework every track's chunk after
    // all of them are built (the loop points of -k, the re-run of -j), keep
    // the whole file in memory until its end.
    if (name.empty() || name[0] == '-' || o.loop_points || o.auto_unroll || conv.memory) return;
    struct stat st {};
    if (stat(name.c_str(), &st) == 0) {
        // A device or a pipe is written directly, at the end as before.
        if (!S_ISREG(st.st_mode)) return;
        replaces_ = true;
        mode_ = st.st_mode & 07777;
    }
    enabled_ = true;
}

OutputStream::~OutputStream() {
    writer_.wait();
    if (fd_ >= 0) {
        close(fd_);
        std::remove(temp_.c_str());
    }
    if (cut_fd_ >= 0) {
        close(cut_fd_);
        std::remove(cut_temp_.c_str());
    }
}

bool OutputStream::open(const Conversion& conv) {
    // The same places as the file written at the end: a link is followed to
    // the file it names, and the new file is made beside it.
    const std::string& name = conv.opt.output_name;
    target_ = name;
    if (replaces_) {
        if (char* real = realpath(name.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    temp_ = target_ + ".tmp" + std::to_string(getpid());
    guard_ = std::make_unique<TemporaryFileGuard>(temp_);
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    guard_->made(temp_);
    if (fd_ < 0) {
        guard_.reset();
        return false;
    }
    if (replaces_) fchmod(fd_, mode_);
    // The header and the conductor track as they stand; the tempo merge may
    // change the conductor track at the end (see finish).
    const auto header = midi_header(conv);
    const TrackBuffer& c0 = conv.chunks[0];
    if (!write_at(header.data(), header.size(), 0) || !write_at(c0.bytes.data(), written_size(c0), 14)) return true;
    head_bytes_ = file_end_;
    return true;
}

bool OutputStream::write_at(int fd, int64_t& end, const uint8_t* p, size_t n, int64_t at) {
    if (const int e = write_all_at(fd, p, n, at)) {
        fail(e);
        return false;
    }
    end = std::max(end, at + static_cast<int64_t>(n));
    return true;
}

void OutputStream::start(Conversion& conv, int32_t t, ChunkBytes& chunk) {
    // Only the chunk that comes next in the file, while nothing holds the
    // chunks in memory; a chunk built while a wait or signal is on record
    // stays in memory, for the synchronisation to edit.
    if (!enabled_ || holding_ || t != written_upto_ + 1 || !conv.sync_records.empty()) return;
    if (fd_ < 0 && !open(conv)) {
        enabled_ = false;
        return;
    }
    if (holding_) return;
    chunk_at_ = file_end_;
    spill_fd_ = fd_;
    spill_end_ = &file_end_;
    chunk.spill_to(this, static_cast<size_t>(std::max<int64_t>(conv.limits.write_window_bytes, 1)));
}

void OutputStream::spill(ChunkBytes& full) {
    const size_t n = full.size();
    out_bytes_ += static_cast<int64_t>(n);
    drain();
    // After a failed write the bytes have nowhere to go: the run ends with
    // that failure.
    if (error_ != 0) return;
    // The full window goes to the writer, and the chunk goes on in the
    // memory of the window written before (as large, from the second on).
    ChunkBytes& block = writer_.block();
    block.clear();
    full.swap_memory(block);
    full.reserve(block.capacity());
    writer_.write(spill_fd_, *spill_end_);
    *spill_end_ += static_cast<int64_t>(n);
}

// The bytes a chunk still holds after the `front` ones it spilled, at the
// end of the file, and its length field at `start`, where it begins there.
bool OutputStream::write_rest(int fd, int64_t& end, const ChunkBytes& b, int64_t front, int64_t start) {
    uint8_t length[4];
    write_be32(length, static_cast<uint32_t>(front + static_cast<int64_t>(b.size()) - 8));
    return write_at(fd, end, b.data(), b.size(), end) && write_at(fd, end, length, 4, start + 4);
}

// A chunk whose front went to the file while it was built: the rest follows
// it there and its length field is written, or, when a pass is to edit it
// (a wait or signal came up in it) or a write failed, the front comes back
// from the file and the chunk stays in memory.
void OutputStream::take_spilled(Conversion& conv, int32_t t) {
    TrackBuffer& c = conv.chunks[static_cast<size_t>(t)];
    const int64_t front = c.bytes.spilled();
    c.bytes.stop_spilling();
    if (!holding_ && conv.sync_records.empty()) {
        if (!write_rest(fd_, file_end_, c.bytes, front, chunk_at_)) return;
        offset_.resize(static_cast<size_t>(t) + 1, 0);
        offset_[static_cast<size_t>(t)] = chunk_at_;
        out_bytes_ += static_cast<int64_t>(c.bytes.size());
        written_upto_ = t;
        conv.spare_chunk = std::move(c.bytes);
        return;
    }
    out_bytes_ -= front;
    holding_ = true;
    std::vector<uint8_t> head(static_cast<size_t>(front));
    if (error_ == 0)
        if (const int e = read_all_at(fd_, head.data(), head.size(), chunk_at_)) fail(e);
    file_end_ = chunk_at_;
    if (error_ == 0 && ftruncate(fd_, file_end_) != 0) fail(errno);
    if (error_ != 0) {
        // What could not be read back is lost, and the passes see an empty
        // track meanwhile.
        empty_track(c);
        return;
    }
    c.bytes.insert(c.bytes.begin(), head.data(), head.data() + head.size());
    c.finish();
}

void OutputStream::take(Conversion& conv, int32_t t) {
    if (!enabled_) return;
    drain();
    TrackBuffer& c = conv.chunks[static_cast<size_t>(t)];
    if (c.bytes.spilled() > 0) {
        take_spilled(conv, t);
        return;
    }
    c.bytes.stop_spilling();
    if (holding_) return;
    // The synchronisation edits chunks that may already be finished: from
    // its first record on, the chunks stay in memory. So does a chunk whose
    // length field does not cover all of its bytes. (The cue cut brings
    // each chunk back on its own.)
    if (!conv.sync_records.empty() || t != written_upto_ + 1 || c.bytes.size() < 8 ||
        static_cast<size_t>(c.length()) + 8 != c.bytes.size()) {
        holding_ = true;
        return;
    }
    if (fd_ < 0 && !open(conv)) {
        // No file can be made beside the target: the whole file is written
        // at the end, as the output always was.
        enabled_ = false;
        return;
    }
    const int64_t at = file_end_;
    if (holding_ || !write_at(c.bytes.data(), c.bytes.size(), at)) return;
    offset_.resize(static_cast<size_t>(t) + 1, 0);
    offset_[static_cast<size_t>(t)] = at;
    out_bytes_ += static_cast<int64_t>(c.bytes.size());
    written_upto_ = t;
    conv.spare_chunk = std::move(c.bytes);
}

void OutputStream::before_passes(Conversion& conv) {
    drain();
    if (fd_ < 0 || written_upto_ == 0 || conv.sync_records.empty()) return;
    // The synchronisation edits the finished chunks: the ones written out
    // come back from the file, and the whole file is written again at the end.
    int64_t at = head_bytes_;
    for (int32_t t = 1; t <= written_upto_; ++t) {
        TrackBuffer& c = conv.chunks[static_cast<size_t>(t)];
        // Each of them was written whole (a failed write held its chunk and
        // every later one in memory).
        size_t n = 0;
        if (!read_chunk(fd_, at, c, n)) {
            fail(EIO);
            // What could not be read back is lost; the write has failed.
            c.bytes.resize(8);
            c.finish();
        }
        at += static_cast<int64_t>(n);
    }
    out_bytes_ = 0;
    gathered_ = true;
    holding_ = true;
}

// Chunk m, which went to the first file, read back into memory whole.
void OutputStream::read_back(Conversion& conv, size_t m) {
    TrackBuffer& c = conv.chunks[m];
    // Into the memory of the chunk that went out last, as a new track would.
    c.bytes = std::move(conv.spare_chunk);
    size_t n = 0;
    if (!read_chunk(fd_, offset_[m], c, n)) {
        // What cannot be read back is lost, and the cut sees an empty track
        // meanwhile.
        fail(EIO);
        empty_track(c);
    }
}

const Image* OutputStream::bring_back(Conversion& conv, size_t m, bool last) {
    drain();
    old_chunk_ = Image{};
    if (fd_ < 0 || gathered_ || m == 0 || m > static_cast<size_t>(written_upto_)) return nullptr;
    TrackBuffer& c = conv.chunks[m];
    if (!c.bytes.empty()) return nullptr;
    // The chunk is read where it lies in the file, a few pages at a time,
    // and the cut one is built in the memory of the chunk that went out last.
    if (const int64_t n = chunk_size_at(fd_, offset_[m]); n > 0) old_chunk_ = Image::map_file(fd_, n, offset_[m]);
    if (!old_chunk_.mapped()) {
        read_back(conv, m);
        return nullptr;
    }
    c.bytes = std::move(conv.spare_chunk);
    c.bytes.clear();
    // It goes to the second file as it grows when every chunk before it is
    // there and no other cut of it follows.
    if (last && next_cut_ == m && open_cut(conv) && error_ == 0) {
        cut_chunk_ = m;
        cut_chunk_at_ = cut_end_;
        spill_fd_ = cut_fd_;
        spill_end_ = &cut_end_;
        c.bytes.spill_to(this, static_cast<size_t>(std::max<int64_t>(conv.limits.write_window_bytes, 1)));
    }
    return &old_chunk_;
}

void OutputStream::finished(Conversion& conv, size_t m) {
    drain();
    old_chunk_ = Image{};
    if (fd_ < 0 || gathered_) return;
    if (done_.size() < conv.chunks.size()) done_.resize(conv.chunks.size(), false);
    if (m < done_.size()) done_[m] = true;
    if (m == cut_chunk_) {
        cut_chunk_ = SIZE_MAX;
        ChunkBytes& b = conv.chunks[m].bytes;
        const int64_t front = b.spilled();
        b.stop_spilling();
        if (front > 0) {
            // Its front is in the second file: the rest follows, and its
            // length field is written.
            if (error_ == 0) write_rest(cut_fd_, cut_end_, b, front, cut_chunk_at_);
            conv.spare_chunk = std::move(b);
            ++next_cut_;
        }
    }
    write_finished(conv);
}

// The second file, with the header (once).
bool OutputStream::open_cut(const Conversion& conv) {
    if (cut_fd_ >= 0) return true;
    if (error_ != 0) return false;
    cut_temp_ = temp_ + "c";
    cut_guard_ = std::make_unique<TemporaryFileGuard>(cut_temp_);
    cut_fd_ = ::open(cut_temp_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    cut_guard_->made(cut_temp_);
    if (cut_fd_ < 0) {
        // Nowhere to put the cut file: the write has failed.
        fail(errno);
        return false;
    }
    if (replaces_) fchmod(cut_fd_, mode_);
    const auto header = midi_header(conv);
    return write_at(cut_fd_, cut_end_, header.data(), header.size(), 0);
}

// n bytes of the first file from `from` on to the end of the second,
// through a buffer of at most 1 MB.
void OutputStream::copy_to_cut(int64_t from, int64_t n) {
    const int64_t step = std::max<int64_t>(1, std::min<int64_t>(n, int64_t{1} << 20));
    const std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(step)]);
    for (int64_t off = 0; off < n && error_ == 0; off += step) {
        const int64_t len = std::min(step, n - off);
        if (const int e = read_all_at(fd_, buf.get(), static_cast<size_t>(len), from + off)) {
            fail(e);
            return;
        }
        write_at(cut_fd_, cut_end_, buf.get(), static_cast<size_t>(len), cut_end_);
    }
}

// The cut chunks, in order from the first not yet written, as far as each
// is finished; a finished chunk behind one that is not waits in memory. A
// chunk that no cut touched and that is still in the first file is copied
// from there.
void OutputStream::write_finished(Conversion& conv) {
    if (!open_cut(conv)) return;
    while (next_cut_ < conv.chunks.size() && next_cut_ < done_.size() && done_[next_cut_]) {
        TrackBuffer& c = conv.chunks[next_cut_];
        if (c.bytes.empty() && next_cut_ > 0 && next_cut_ <= static_cast<size_t>(written_upto_)) {
            const int64_t n = chunk_size_at(fd_, offset_[next_cut_]);
            if (n == 0) fail(EIO);
            if (error_ == 0) copy_to_cut(offset_[next_cut_], n);
        } else if (error_ == 0) {
            write_at(cut_fd_, cut_end_, c.bytes.data(), written_size(c), cut_end_);
        }
        if (next_cut_ > 0 && !c.bytes.empty()) conv.spare_chunk = std::move(c.bytes);
        ++next_cut_;
    }
}

// Moves the bytes [from, end) of the file to start at `to`, through a
// buffer of 1 MB.
void OutputStream::shift_tail(int64_t from, int64_t to, int64_t end) {
    const int64_t n = end - from;
    // No larger than the tail, and not cleared: every byte is read into it
    // before it is written out.
    const int64_t step = std::max<int64_t>(1, std::min<int64_t>(n, int64_t{1} << 20));
    const std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(step)]);
    auto move_block = [&](int64_t off, int64_t len) {
        if (const int e = read_all_at(fd_, buf.get(), static_cast<size_t>(len), from + off)) {
            fail(e);
            return false;
        }
        return write_at(buf.get(), static_cast<size_t>(len), to + off);
    };
    if (to > from) {
        // Later blocks first, so that none is overwritten before it moved.
        for (int64_t off = n; off > 0 && error_ == 0;) {
            const int64_t len = std::min(step, off);
            off -= len;
            if (!move_block(off, len)) return;
        }
    } else {
        for (int64_t off = 0; off < n && error_ == 0; off += step)
            if (!move_block(off, std::min(step, n - off))) return;
    }
    file_end_ = to + n;
    if (ftruncate(fd_, file_end_) != 0) fail(errno);
}

void OutputStream::finish(Conversion& conv) {
    drain();
    if (fd_ < 0) {
        const auto header = midi_header(conv);
        write_output(conv, file_pieces(conv, header));
        return;
    }
    int out = fd_;
    std::string out_name = temp_;
    if (error_ == 0 && !conv.cue_records.empty() && !gathered_) {
        // The chunks the cue cut did not touch follow the cut ones.
        if (done_.size() < conv.chunks.size()) done_.resize(conv.chunks.size(), false);
        for (size_t m = next_cut_; m < conv.chunks.size(); ++m) done_[m] = true;
        write_finished(conv);
        out = cut_fd_;
        out_name = cut_temp_;
        close(fd_);
        std::remove(temp_.c_str());
        fd_ = -1;
    } else if (error_ == 0 && gathered_) {
        // Everything is in memory again: the file is written anew.
        file_end_ = 0;
        if (ftruncate(fd_, 0) != 0) fail(errno);
        const auto header = midi_header(conv);
        for (const auto& p : file_pieces(conv, header))
            if (error_ == 0) write_at(p.data(), p.size(), file_end_);
    } else if (error_ == 0) {
        // The chunks that stayed in memory follow the ones written.
        for (size_t t = static_cast<size_t>(written_upto_) + 1; t < conv.chunks.size() && error_ == 0; ++t)
            write_at(conv.chunks[t].bytes.data(), written_size(conv.chunks[t]), file_end_);
        // The tempo merge may have changed the conductor track: the tracks
        // after it move to make room for its new size.
        const auto header = midi_header(conv);
        const TrackBuffer& c0 = conv.chunks[0];
        const int64_t new_head = 14 + static_cast<int64_t>(written_size(c0));
        if (error_ == 0 && new_head != head_bytes_) shift_tail(head_bytes_, new_head, file_end_);
        if (error_ == 0) write_at(header.data(), header.size(), 0);
        if (error_ == 0) write_at(c0.bytes.data(), written_size(c0), 14);
    }
    if (out < 0) out = fd_;
    if (out >= 0 && error_ == 0 && fsync(out) != 0 && errno != EINVAL) fail(errno);
    // Every file but the output is gone; the output is closed.
    for (int* fd : {&fd_, &cut_fd_}) {
        if (*fd < 0) continue;
        if (close(*fd) != 0 && *fd == out) fail(errno);
        if (*fd != out) std::remove((fd == &fd_ ? temp_ : cut_temp_).c_str());
        *fd = -1;
    }
    if (error_ != 0) {
        std::remove(out_name.c_str());
        fatal_with_reason(conv.con, exit_error, text::write_failed, conv.opt.output_name, error_);
    }
    if (std::rename(out_name.c_str(), target_.c_str()) != 0) {
        const int e = errno;
        std::remove(out_name.c_str());
        fatal_with_reason(conv.con, exit_error, text::cannot_create_output, conv.opt.output_name, e);
    }
    guard_.reset();
    cut_guard_.reset();
}

}  // namespace melkon
