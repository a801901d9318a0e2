/*
 * Turns the typed inputs into a list of conversions, refuses name clashes among their files, and
 * runs them one after another or on worker threads. plan_batch fixes each input and output name
 * first, and run_batch takes that list as it is, so the index in it identifies a file everywhere:
 * in the results, the printed blocks and the summary. Each conversion writes its messages to a log
 * of its own, which lets files finish in any order while the calling thread alone prints, in input
 * order. The exit code comes from the first failure in that same order.
 */
#include "driver/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "driver/files.h"
#include "driver/program.h"
#include "text/catalogue.h"
#include "text/names.h"

namespace melkon {

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link to a directory counts as one; a name that cannot be
// looked up does not.
bool is_directory(const std::string& name) {
    struct stat st {};
    return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& name) {
    struct stat st {};
    return stat(name.c_str(), &st) == 0;
}

bool has_zmd_extension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".zmd";
}

// Every file under dir whose name ends in .zmd, as paths below dir, sorted.
std::vector<std::string> zmd_files_under(const std::string& dir, const Console& con) {
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // An entry whose type cannot be read is skipped; its error is kept apart from ec, which
        // would end the whole walk.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const std::string name = it->path().filename().string();
        if (has_zmd_extension(name)) found.push_back(it->path().lexically_relative(dir).generic_string());
    }
    // ec is set when dir cannot be opened or when a later step of the walk fails, so a partly read
    // directory ends the run and is not converted in part.
    if (ec) fatal_with_reason(con, exit_error, text::cannot_read_directory, dir, ec.value());
    // Directory iteration has no specified order; sorting makes the numbering, the printed order
    // and the exit code repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

std::string joined(const std::string& dir, const std::string& below) {
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir + below;
    return dir + "/" + below;
}

// Whether two names are one file: the same file when both exist, else the
// same path once made absolute and tidied.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    const bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
    // Device and inode identify the file itself, so two spellings, or a link and its target,
    // compare as equal.
    if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // One name exists and the other does not, so they cannot be the same file now.
    if (ea != eb) return false;
    std::error_code ec1, ec2;
    // weakly_canonical resolves the part of the path that exists and tidies the rest, which suits
    // an output that is yet to be created.
    const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec1), ec1);
    const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec2), ec2);
    if (ec1 || ec2) return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
    return pa == pb;
}

}  // namespace

bool is_batch(const Options& opt) {
    return opt.inputs.size() > 1 || (opt.inputs.size() == 1 && opt.inputs[0] != "-" && is_directory(opt.inputs[0]));
}

std::string resolve_input(const std::string& typed) {
    if (typed == "-") return typed;
    for (const char* ext : {"", ".ZMD", ".zmd"}) {
        const std::string name = typed + ext;
        // Directories are passed over: with a folder "song" beside "song.ZMD", typing "song"
        // yields "song.ZMD".
        if (exists(name) && !is_directory(name)) return name;
    }
    return typed;
}

std::vector<BatchFile> plan_batch(const Options& opt, const Console& con) {
    if (!opt.output_name.empty() && opt.output_name[0] == '-') fatal(con, exit_error, text::batch_to_stdout);
    const bool into_dir = !opt.output_name.empty();
    if (into_dir && !is_directory(opt.output_name)) fatal(con, exit_error, text::batch_output_not_dir, opt.output_name.c_str());

    std::vector<BatchFile> files;
    for (const std::string& typed : opt.inputs) {
        if (is_directory(typed)) {
            const std::vector<std::string> below = zmd_files_under(typed, con);
            if (below.empty()) fatal(con, exit_error, text::batch_empty_dir, typed.c_str());
            for (const std::string& rel : below) {
                BatchFile f;
                f.input = f.shown = joined(typed, rel);
                // Under -o DIR the file keeps its path below the directory
                // it was found in; else it lands in the current directory.
                f.output = into_dir ? derive_output_name(rel, joined(opt.output_name, rel)) : derive_output_name(rel, "");
                files.push_back(std::move(f));
            }
        } else {
            BatchFile f;
            f.input = f.shown = typed;
            // The output is derived from the name that will really be opened, extension included,
            // while input and shown keep what was typed. With -o out and "songs/a" found as
            // "songs/a.ZMD", the folder "songs" is dropped and the path under -o is "out/a.ZMD".
            const std::string read = resolve_input(typed);
            const std::string own = read.substr(file_name_start(read));
            f.output = into_dir ? derive_output_name(own, joined(opt.output_name, own)) : derive_output_name(read, "");
            files.push_back(std::move(f));
        }
    }
    // No two inputs may write the same file.
    std::map<std::string, size_t> by_output;
    for (size_t i = 0; i < files.size(); ++i) {
        // Normalising makes spellings such as "out/./a.mid" and "out/a.mid" one key. emplace keeps
        // the earlier entry on a duplicate, so at->second is the first of the two inputs named in
        // the message.
        const std::string key = fs::path(files[i].output).lexically_normal().string();
        auto [at, fresh] = by_output.emplace(key, i);
        if (!fresh)
            fatal(con, exit_error, text::batch_output_clash, files[at->second].shown.c_str(), files[i].shown.c_str(),
                  files[i].output.c_str());
    }
    return files;
}

void check_file_names(const Options& opt, const std::vector<BatchFile>& files,
                      const std::vector<std::string>& error_names, const Console& con) {
    for (const std::string& e : error_names) {
        for (const BatchFile& f : files) {
            // An output that is "-" or empty names no file to compare with.
            if (f.output != "-" && !f.output.empty() && same_file(e, f.output)) fatal(con, exit_error, text::errfile_is_output, e.c_str(), f.output.c_str());
            const std::string read = resolve_input(f.input);
            if (read != "-" && same_file(e, read)) fatal(con, exit_error, text::errfile_is_input, e.c_str(), read.c_str());
        }
    }
    if (opt.output_name.empty() || opt.output_name[0] == '-') return;
    for (const BatchFile& f : files) {
        const std::string read = resolve_input(f.input);
        if (read == "-") continue;
        if (same_file(opt.output_name, read) || same_file(f.output, read))
            fatal(con, exit_error, text::output_is_input, opt.output_name.c_str(), read.c_str());
    }
}

namespace {

// What one file's conversion left: its messages and its exit code.
struct FileResult {
    MessageLog log;
    int code = exit_success;
    // Set under run_batch's mutex once log and code are in place; the one-after-another path
    // neither sets nor reads it.
    bool done = false;
};

void convert_batch_file(const Options& opt, const Limits& limits, bool fast_ticks, const Console& con,
                        const BatchFile& file, FileResult& result, MemoryFiles* memory) {
    Conversion conv;
    conv.memory = memory;
    conv.opt = opt;
    conv.opt.inputs = {file.input};
    conv.opt.input_name = file.input;
    conv.opt.output_name = file.output;
    // Messages go to result.log below, and the caller replays them to wherever its own console
    // points, an -e file included.
    conv.opt.error_name.clear();
    conv.limits = limits;
    conv.fast_ticks = fast_ticks;
    conv.con.utf8 = con.utf8;
    conv.con.log = &result.log;
    // Under -o DIR, the folders below it that the file's path names.
    const fs::path parent = fs::path(file.output).parent_path();
    // Several workers may ask for the same folder at once; create_directories accepts one that is
    // already there, and this overload reports errors in ec instead of throwing.
    if (!parent.empty() && !memory) {
        std::error_code ec;
        fs::create_directories(parent, ec);
    }
    result.code = convert_file(conv);
}

// Prints the blocks in input order as they are ready, and the progress line
// on a terminal.
struct BlockPrinter {
    const Console& con;
    const std::vector<BatchFile>& files;
    const bool progress;
    const int width;
    bool progress_shown = false;

    void clear_progress() {
        if (!progress_shown) return;
        // Goes back to the first column and erases to the end of the line, so the next block
        // starts on a clean line.
        con.write_bytes(Stream::err, "\r\033[K");
        progress_shown = false;
    }
    void show_progress(size_t next) {
        if (!progress || next >= files.size()) return;
        con.print_err(text::batch_progress, width, static_cast<int>(next + 1), static_cast<int>(files.size()),
                      files[next].shown.c_str());
        std::fflush(con.err);
        progress_shown = true;
    }
    void print(size_t i, const FileResult& r) {
        clear_progress();
        con.print_err(text::batch_header, width, static_cast<int>(i + 1), static_cast<int>(files.size()),
                      files[i].shown.c_str());
        con.replay(r.log);
        con.flush();
        show_progress(i + 1);
    }
};

// The width that keeps file numbers aligned: 9 files give 1, 12 files give 2.
int digits(size_t n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

}  // namespace

int run_batch(const Options& opt, const Limits& limits, bool fast_ticks, const Console& con,
              const std::vector<BatchFile>& files, MemoryFiles* memory) {
    const size_t n = files.size();
    std::vector<FileResult> results(n);
    const bool on_terminal = !con.log && con.err && isatty(fileno(con.err));
    BlockPrinter printer{con, files, on_terminal, digits(n)};

    // hardware_concurrency may return 0 when the number of cores is unknown, hence the minimum of
    // one.
    size_t jobs = opt.jobs > 0 ? static_cast<size_t>(opt.jobs) : std::max(1u, std::thread::hardware_concurrency());
    jobs = std::min(jobs, n);
    if (memory) jobs = 1;  // the memory files are not shared between threads
    printer.show_progress(0);
    if (jobs <= 1) {
        for (size_t i = 0; i < n; ++i) {
            convert_batch_file(opt, limits, fast_ticks, con, files[i], results[i], memory);
            printer.print(i, results[i]);
            results[i].log = {};
        }
    } else {
        std::mutex m;
        std::condition_variable ready;
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        workers.reserve(jobs);
        for (size_t w = 0; w < jobs; ++w) {
            workers.emplace_back([&] {
                // fetch_add hands each index to exactly one worker, and a worker stops at the
                // first index past the end. With 5 files and 2 workers the counter finishes at 7.
                for (size_t i; (i = next.fetch_add(1)) < n;) {
                    FileResult r;
                    convert_batch_file(opt, limits, fast_ticks, con, files[i], r, nullptr);
                    // Taken only after the conversion, so workers hold each other up just for the
                    // hand-over of a result.
                    std::lock_guard<std::mutex> lock(m);
                    results[i].log = std::move(r.log);
                    results[i].code = r.code;
                    results[i].done = true;
                    ready.notify_all();
                }
            });
        }
        for (size_t i = 0; i < n; ++i) {
            MessageLog log;
            {
                std::unique_lock<std::mutex> lock(m);
                // Any finished file wakes this thread, so the predicate checks for file i; if that
                // one finished earlier, the wait returns at once.
                ready.wait(lock, [&] { return results[i].done; });
                // Moved out so that printing happens without the lock and the text is freed after
                // its block; the exit code stays in results for the summary.
                log = std::move(results[i].log);
            }
            FileResult shown;
            shown.log = std::move(log);
            printer.print(i, shown);
        }
        // The workers refer to this block's mutex, condition variable and counter, so they must
        // end before it does.
        for (std::thread& t : workers) t.join();
    }
    printer.clear_progress();

    // The summary: how many were converted, and which failed.
    size_t failed = 0;
    int code = exit_success;
    std::string names;
    for (size_t i = 0; i < n; ++i) {
        if (results[i].code == exit_success) continue;
        // First in input order, not in time: if files 2 and 4 fail, the code is file 2's even when
        // file 4 failed sooner.
        if (failed++ == 0) code = results[i].code;
        names += (names.empty() ? "" : ", ") + files[i].shown;
    }
    if (failed == 0) con.print_err(text::batch_all_converted, static_cast<int>(n));
    else con.print_err(text::batch_some_failed, static_cast<int>(n - failed), static_cast<int>(failed), names.c_str());
    con.flush();
    return code;
}

}  // namespace melkon
