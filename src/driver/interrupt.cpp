#include "driver/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace melkon {

namespace {

// Room for as many files as a batch writes at once.
constexpr int slots = 512;
constexpr size_t name_room = 4096;

// A slot is free (0), being filled (1) or holds a name the handler may
// remove (2). The names are written before the slot is marked, and stay in
// place until it is freed, so the handler reads only finished names; it
// does nothing but unlink() them and re-raise the signal, both safe in a
// handler.
struct Slot {
    std::atomic<int> state{0};
    char name[name_room];
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot table[slots];

extern "C" void on_stop_signal(int sig) {
    for (Slot& s : table)
        if (s.state.load(std::memory_order_acquire) == 2) unlink(s.name);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

TemporaryFileGuard::TemporaryFileGuard(const std::string& name) {
    if (name.size() >= name_room) return;
    for (int i = 0; i < slots; ++i) {
        int free_state = 0;
        if (!table[i].state.compare_exchange_strong(free_state, 1, std::memory_order_acq_rel)) continue;
        std::memcpy(table[i].name, name.c_str(), name.size() + 1);
        table[i].state.store(2, std::memory_order_release);
        slot_ = i;
        return;
    }
}

TemporaryFileGuard::~TemporaryFileGuard() {
    if (slot_ >= 0) table[slot_].state.store(0, std::memory_order_release);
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
