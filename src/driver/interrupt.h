// Temporary output files removed when the process is stopped by SIGINT,
// SIGTERM or SIGHUP. A signal reaches the whole process, so the files in
// progress are listed process-wide (the only state of that kind): each
// writer takes a slot with its name before the file is made and gives it
// back once the file has its final name.
#pragma once
#include <string>

namespace melkon {

// A slot in the list for one temporary file; empty when the list is full
// (the file is then written without the guard).
class TemporaryFileGuard {
public:
    explicit TemporaryFileGuard(const std::string& name);
    ~TemporaryFileGuard();
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
    // Called right after the attempt to make the file: when a stop signal
    // came meanwhile, the file goes now and the run waits for the end the
    // signal brings.
    void made(const std::string& name) const;

private:
    int slot_ = -1;
};

// Installs the handlers (main does, once): the handler removes every listed
// file and ends the process by the same signal, as its default would.
void remove_temporary_files_on_signals();

}  // namespace melkon
