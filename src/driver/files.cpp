#include "driver/files.h"
#include "driver/interrupt.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

#include "run/conversion.h"
#include "text/catalogue.h"
#include "text/names.h"
#include "run/load_file.h"
#include "run/whole_file.h"

namespace melkon {

std::string derive_output_name(const std::string& read_name, const std::string& given_output) {
    const bool named_output = !given_output.empty();
    std::string work = named_output ? given_output : read_name;
    // The extension is the part from the last dot of the file's own name; a
    // dot in a directory name is left alone, so "-o ../out" stays in the
    // parent directory. A dot in the file name's first place belongs to it.
    const size_t lowest = file_name_start(work) + 1;
    for (size_t i = work.size(); i-- > lowest;) {
        if (work[i] == '.') {
            work.resize(i);
            break;
        }
    }
    work += ".MID";
    // Without -o the file lands in the current directory.
    if (!named_output) work.erase(0, file_name_start(work));
    return work;
}

void open_input(Conversion& conv) {
    Options& opt = conv.opt;
    std::string work = opt.input_name;
    // --info and --list write no file, and need no name for one.
    if (!opt.input_name.empty() && opt.input_name[0] == '-' && opt.output_name.empty() && !opt.info && !opt.list)
        fatal(conv.con, exit_no_destination, text::no_destination);
    // The name as typed, then with the extension added (even when it has
    // one), in upper case and then, for a file system that tells case
    // apart, in lower case.
    WholeFile first_failure;  // the first name that exists but cannot be read
    std::string failed_name;
    std::optional<Image> data;
    for (const char* ext : {"", ".ZMD", ".zmd"}) {
        work = opt.input_name + ext;
        WholeFile why;
        data = load_file(conv, work, &why);
        if (data) break;
        if (why.status != WholeFile::Status::missing && failed_name.empty()) {
            first_failure = std::move(why);
            failed_name = work;
        }
    }
    if (!data) {
        if (failed_name.empty()) fatal(conv.con, exit_error, text::file_not_found, opt.input_name.c_str());
        fatal(conv.con, exit_error, text::cannot_read, failed_name.c_str(), system_reason(first_failure.error).c_str());
    }
    conv.image = std::move(*data);
    conv.image_size = static_cast<int64_t>(conv.image.size()) - 4;
    opt.input_name = work;
    opt.output_name = derive_output_name(work, opt.output_name);
}

// Writes the pieces and flushes the stream; the errno of a failure, or 0.
static int write_pieces(std::FILE* f, const FilePieces& midi) {
    errno = 0;
    for (const auto& p : midi)
        if (std::fwrite(p.data(), 1, p.size(), f) < p.size()) return errno ? errno : EIO;
    if (std::fflush(f) != 0) return errno ? errno : EIO;
    return 0;
}

// Writes the pieces to an open stream and closes it; the errno of the first
// failure, or 0.
static int write_and_close(std::FILE* f, const FilePieces& midi, bool sync) {
    int error = write_pieces(f, midi);
    if (sync && !error && fsync(fileno(f)) != 0 && errno != EINVAL) error = errno;
    errno = 0;
    if (std::fclose(f) != 0 && !error) error = errno ? errno : EIO;
    return error;
}

void write_output(Conversion& conv, const FilePieces& midi) {
    const std::string& name = conv.opt.output_name;
    if (!name.empty() && name[0] == '-') {
        // The diagnostics so far go out first when both streams share a file.
        conv.con.switch_to(conv.con.out);
        if (int e = write_pieces(conv.con.out, midi)) fatal_with_reason(conv.con, exit_error, text::write_failed, name, e);
        return;
    }
    if (conv.memory) {
        Bytes& file = conv.memory->outputs[name];
        file.clear();
        for (const auto& p : midi) file.insert(file.end(), p.begin(), p.end());
        return;
    }
    // A regular file is written beside its final place and renamed, so that
    // a failed write never leaves a truncated file or destroys the old one.
    // A link is followed to the file it names; a special file (a device, a
    // pipe) is written directly.
    std::string target = name;
    struct stat st {};
    const bool exists = stat(name.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        if (!f) fatal_with_reason(conv.con, exit_error, text::cannot_create_output, name, errno);
        if (int e = write_and_close(f, midi, false)) fatal_with_reason(conv.con, exit_error, text::write_failed, name, e);
        return;
    }
    if (exists) {
        if (char* real = realpath(name.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const std::string temp = target + ".tmp" + std::to_string(getpid());
    // Listed before it exists, so that a stop signal at any moment from here
    // on removes it.
    const TemporaryFileGuard guard(temp);
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    guard.made(temp);
    if (!f) {
        const int temp_error = errno;
        // A directory that takes no new file may still let the file itself
        // be rewritten.
        f = std::fopen(target.c_str(), "wb");
        if (!f) fatal_with_reason(conv.con, exit_error, text::cannot_create_output, name, exists ? errno : temp_error);
        if (int e = write_and_close(f, midi, false)) fatal_with_reason(conv.con, exit_error, text::write_failed, name, e);
        return;
    }
    // The new file keeps the permissions of the one it replaces.
    if (exists) fchmod(fileno(f), st.st_mode & 07777);
    if (int e = write_and_close(f, midi, true)) {
        std::remove(temp.c_str());
        fatal_with_reason(conv.con, exit_error, text::write_failed, name, e);
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        std::remove(temp.c_str());
        fatal_with_reason(conv.con, exit_error, text::cannot_create_output, name, e);
    }
}

}  // namespace melkon
