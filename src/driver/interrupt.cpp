#include "driver/interrupt.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace melkon {

namespace {

// Room for as many files as a batch writes at once.
constexpr int slots = 512;
constexpr size_t name_room = 4096;

// A slot is free, being filled, holds a name whose file is being opened,
// or a name whose file is open. The names are written before the slot is
// marked and stay in place until it is freed, so the handler reads only
// finished names. It does nothing but unlink() them, wait a moment for
// files that other threads are opening at that instant, and re-raise the
// signal: all of it safe in a handler.
enum SlotState : int { slot_free, slot_filling, slot_opening, slot_open };

struct Slot {
    std::atomic<int> state{slot_free};
    std::atomic<long> owner{0};  // the writing thread
    char name[name_room];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free);

Slot table[slots];
std::atomic<bool> stopping{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// A thread's identity: the address of a variable each thread has its own of
// (readable in a handler, as a call into the thread library is not).
thread_local char thread_marker;
long this_thread_id() { return static_cast<long>(reinterpret_cast<uintptr_t>(&thread_marker)); }

extern "C" void on_stop_signal(int sig) {
    // Set first: a writer that opens its file from now on removes it itself.
    stopping.store(true);
    const long self = this_thread_id();
    for (Slot& s : table) {
        // Another thread between taking its slot and opening the file: the
        // process must not end before the file stands and is removed. A
        // few seconds at most, for a file system that does not answer.
        for (int waited = 0; waited < 3000; ++waited) {
            const int st = s.state.load();
            if ((st != slot_filling && st != slot_opening) || s.owner.load() == self) break;
            const timespec ms{0, 1000000};
            nanosleep(&ms, nullptr);
        }
        const int st = s.state.load();
        if (st == slot_opening || st == slot_open) unlink(s.name);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

TemporaryFileGuard::TemporaryFileGuard(const std::string& name) {
    if (name.size() >= name_room) return;
    for (int i = 0; i < slots; ++i) {
        int free_state = slot_free;
        if (!table[i].state.compare_exchange_strong(free_state, slot_filling)) continue;
        table[i].owner.store(this_thread_id());
        std::memcpy(table[i].name, name.c_str(), name.size() + 1);
        table[i].state.store(slot_opening);
        slot_ = i;
        return;
    }
}

TemporaryFileGuard::~TemporaryFileGuard() {
    if (slot_ >= 0) table[slot_].state.store(slot_free);
}

void TemporaryFileGuard::made(const std::string& name) const {
    if (slot_ < 0) return;
    table[slot_].state.store(slot_open);
    if (!stopping.load()) return;
    unlink(name.c_str());
    // The signal is on its way: wait for it to end the process.
    for (;;) pause();
}

void remove_temporary_files_on_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller chose to ignore stays ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace melkon
