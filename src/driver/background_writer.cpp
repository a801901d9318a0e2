#include "driver/background_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <signal.h>
#include <system_error>
#include <utility>

namespace melkon {

// Calls io(done, bytes, at) for the rest of the n bytes until it has moved
// them all (io moves bytes at `done` of the block to or from `at`).
template <class Io>
static int all_at(size_t n, int64_t at, Io io) {
    for (size_t done = 0; done < n;) {
        const ssize_t k = io(done, std::min<size_t>(n - done, size_t{1} << 30), at + static_cast<int64_t>(done));
        if (k <= 0) return k < 0 ? errno : EIO;
        done += static_cast<size_t>(k);
    }
    return 0;
}

int write_all_at(int fd, const uint8_t* p, size_t n, int64_t at) {
    return all_at(n, at, [&](size_t done, size_t k, int64_t a) { return pwrite(fd, p + done, k, a); });
}

int read_all_at(int fd, uint8_t* p, size_t n, int64_t at) {
    return all_at(n, at, [&](size_t done, size_t k, int64_t a) { return pread(fd, p + done, k, a); });
}

BackgroundWriter::~BackgroundWriter() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

int BackgroundWriter::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    return std::exchange(error_, 0);
}

void BackgroundWriter::start() {
    tried_ = true;
#if !defined(__EMSCRIPTEN__)
    // Stop signals go to the thread that converts, whose handler removes
    // the temporary files: the writing thread blocks them all.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: every block is written on the caller's thread.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
}

void BackgroundWriter::write(int fd, int64_t at) {
    if (!tried_) start();
    if (!thread_.joinable()) {
        error_ = write_all_at(fd, block_.data(), block_.size(), at);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd_ = fd;
        at_ = at;
        pending_ = true;
    }
    changed_.notify_all();
}

void BackgroundWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stop_; });
        if (!pending_) return;
        // The block is this thread's until pending_ is cleared: it is
        // written without the lock.
        const int fd = fd_;
        const int64_t at = at_;
        lock.unlock();
        const int e = write_all_at(fd, block_.data(), block_.size(), at);
        lock.lock();
        error_ = e;
        pending_ = false;
        changed_.notify_all();
    }
}

}  // namespace melkon
