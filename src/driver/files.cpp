#include "driver/files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "run/conversion.h"
#include "text/catalogue.h"
#include "text/names.h"
#include "run/load_file.h"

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
    if (!opt.input_name.empty() && opt.input_name[0] == '-' && opt.output_name.empty())
        fatal(conv.con, exit_no_destination, text::no_destination);
    auto data = load_file(conv, work);
    if (!data) {
        // The extension is added to the name as typed, even when it has one.
        work += ".ZMD";
        data = load_file(conv, work);
        if (!data) fatal(conv.con, exit_error, text::file_not_found, opt.input_name.c_str());
    }
    conv.image = std::move(*data);
    conv.image_size = static_cast<int64_t>(conv.image.size()) - 4;
    opt.input_name = work;
    opt.output_name = derive_output_name(work, opt.output_name);
}

static bool write_pieces(std::FILE* f, const FilePieces& midi) {
    for (const auto& p : midi)
        if (std::fwrite(p.data(), 1, p.size(), f) < p.size()) return false;
    return true;
}

// Writes the pieces to an open stream and closes it; false when any of it failed.
static bool write_and_close(std::FILE* f, const FilePieces& midi, bool sync) {
    bool ok = write_pieces(f, midi) && std::fflush(f) == 0;
    if (sync && ok) ok = fsync(fileno(f)) == 0 || errno == EINVAL;
    return (std::fclose(f) == 0) && ok;
}

void write_output(Conversion& conv, const FilePieces& midi) {
    const std::string& name = conv.opt.output_name;
    if (!name.empty() && name[0] == '-') {
        // The diagnostics so far go out first when both streams share a file.
        conv.con.switch_to(conv.con.out);
        if (!write_pieces(conv.con.out, midi) || std::fflush(conv.con.out) != 0) fatal(conv.con, exit_error, text::write_failed);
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
        if (!f) fatal(conv.con, exit_error, text::cannot_create_output, name.c_str());
        if (!write_and_close(f, midi, false)) fatal(conv.con, exit_error, text::write_failed);
        return;
    }
    if (exists) {
        if (char* real = realpath(name.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const std::string temp = target + ".tmp" + std::to_string(getpid());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        // A directory that takes no new file may still let the file itself
        // be rewritten.
        f = std::fopen(target.c_str(), "wb");
        if (!f) fatal(conv.con, exit_error, text::cannot_create_output, name.c_str());
        if (!write_and_close(f, midi, false)) fatal(conv.con, exit_error, text::write_failed);
        return;
    }
    // The new file keeps the permissions of the one it replaces.
    if (exists) fchmod(fileno(f), st.st_mode & 07777);
    if (!write_and_close(f, midi, true)) {
        std::remove(temp.c_str());
        fatal(conv.con, exit_error, text::write_failed);
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        fatal(conv.con, exit_error, text::cannot_create_output, name.c_str());
    }
}

}  // namespace melkon
