// A run stopped by SIGTERM, SIGINT or SIGHUP while it writes its MIDI file
// leaves no temporary file behind and the old file as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/run.h"
#include "support/song_gen.h"

using namespace melkon::test;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// Files in dir whose name holds ".tmp".
std::vector<std::string> temporary_files(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp") != std::string::npos) found.push_back(e.path().string());
    return found;
}

}  // namespace

TEST(Interrupt, StopWhileWritingRemovesTheTemporaryFile) {
    TempDir dir;
    // Some hundred MB of MIDI data, so that the write takes a while.
    write_file(dir.file("big.ZMD"), generated_song(3, 900));
    fs::create_directories(dir.file("batch"));
    for (int i = 0; i < 4; ++i) fs::copy_file(dir.file("big.ZMD"), dir.file("batch/s" + std::to_string(i) + ".ZMD"));
    fs::create_directories(dir.file("out"));
    struct Case {
        const char* name;
        int sig;
        std::vector<std::string> args;
        std::string watched;  // the directory the temporary files appear in
    } cases[] = {
        {"SIGTERM", SIGTERM, {dir.file("big.ZMD"), "-o", dir.file("old")}, dir.path},
        {"SIGINT", SIGINT, {dir.file("big.ZMD"), "-o", dir.file("old")}, dir.path},
        {"SIGHUP, a batch writing on several threads", SIGHUP, {dir.file("batch"), "-o", dir.file("out"), "--jobs=4"},
         dir.file("out")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("old.MID"), std::string("the old file"));
        std::vector<std::string> args = {MELKON_BINARY};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, MELKON_BINARY, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Stop it as soon as a temporary file stands.
        bool seen = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen && std::chrono::steady_clock::now() < until) {
            if (!temporary_files(c.watched).empty()) seen = true;
            else std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, c.sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(seen) << "no temporary file appeared";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_EQ(temporary_files(c.watched), std::vector<std::string>{});
        EXPECT_EQ(as_text(read_file(dir.file("old.MID"))), "the old file");
        for (const auto& e : fs::directory_iterator(dir.file("out"))) fs::remove(e.path());
    }
}
