// Blocks of the output file written on a thread of their own, one at a time,
// so that the conversion goes on with the next bytes while the system takes
// the last ones. Where no thread can be started the blocks are written at
// once, on the caller's thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "smf/chunk_bytes.h"

namespace melkon {

// Writes n bytes at `at` of fd, in as many calls as the system needs;
// returns 0, or the errno of the call that failed (EIO when one wrote
// nothing).
int write_all_at(int fd, const uint8_t* p, size_t n, int64_t at);
// Reads n bytes at `at` of fd likewise; EIO when the file ends first.
int read_all_at(int fd, uint8_t* p, size_t n, int64_t at);

class BackgroundWriter {
public:
    BackgroundWriter() = default;
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Waits until the block handed over last is written; returns the errno
    // of its failed write (0 when it was written, or there was none).
    int wait();
    // The block's memory: fill it between wait() and write().
    ChunkBytes& block() { return block_; }
    // Sends block() to fd at `at` and returns at once.
    void write(int fd, int64_t at);

private:
    void run();
    void start();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    bool tried_ = false;    // a thread was asked for
    bool pending_ = false;  // a block waits for the thread or is being written
    bool stop_ = false;
    int fd_ = -1;
    int64_t at_ = 0;
    int error_ = 0;
    ChunkBytes block_;
};

}  // namespace melkon
