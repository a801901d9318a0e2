// The program's two text streams and the one way a run ends on an error.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "run/message_repeats.h"
#include "text/catalogue.h"

namespace melkon {

// The exit codes of a run.
enum ExitCode : int {
    exit_success = 0,
    exit_error = 1,             // the command line, the input data, the output file
    exit_read_error = 4,        // reading the input file failed
    exit_out_of_memory = 10,    // memory ran out, or a chunk or the file grew past its bound
    exit_no_destination = 11,   // standard input read without an output name
};

// Thrown by fatal() after the message is written; carries the exit code.
struct FatalError {
    int code;
};

// Which of the two text streams a message belongs to.
enum class Stream : unsigned char { out, err };

// The messages of a run kept in memory instead of written: the exact bytes
// (already in the character set of the messages), in the order written, with
// the stream each went to. A batch keeps each file's messages so and prints
// them as one block.
// Each write keeps the kind of its text (text::Kind), so that the messages
// can be given back one by one with what they tell the user.
struct MessageLog {
    struct Piece {
        Stream stream;
        std::string bytes;  // one or more writes in a row to the same stream
        text::Kind kind = text::Kind::progress;  // of every write in the piece
    };
    std::vector<Piece> pieces;

    void append(Stream s, std::string_view bytes, text::Kind kind = text::Kind::progress);
    // Everything that went to one stream.
    std::string text(Stream s) const;
    bool empty() const { return pieces.empty(); }

    // The messages as lines (without their line ends; empty lines left
    // out), in the order written, each of the most serious kind among the
    // writes it is made of: a progress line that a warning interrupts
    // is one line, the warning another.
    struct Message {
        Stream stream;
        text::Kind kind;
        std::string text;
    };
    std::vector<Message> messages() const;
};

// Standard output (usage text, mode lines) and the diagnostics stream
// (banner, progress lines, warnings, errors), which -e may point at a file.
// The texts are code page 932; on a UTF-8 terminal they are written in UTF-8.
//
// Both streams are buffered: a piece of many tracks prints a label for every
// command. Whatever is written to one stream first sends out what the other
// one holds, so that the two keep their order on a shared terminal or file;
// flush() sends out both at the end of a run.
struct Console {
    std::FILE* in = stdin;    // standard input (input name "-")
    std::FILE* out = stdout;  // standard output: usage, mode lines, MIDI data with -c
    std::FILE* err = stderr;
    bool utf8 = false;        // write messages in UTF-8 (the user's locale uses it)
    bool error_file_in_memory = false;  // -e opens a temporary stream instead of the named file
    // When set, every message goes into this log instead of out or err (the
    // MIDI data of -c and standard input still use the streams).
    MessageLog* log = nullptr;

    // Warnings written so far (texts of the catalogue of that kind).
    mutable int64_t warnings = 0;

    // printf-style output; the formats are texts of the catalogue, and a
    // message has the kind of its text (progress for any other format).
    void print_out(text::Text fmt, ...) const;
    void print_out(std::string_view fmt, ...) const;
    void print_err(text::Text fmt, ...) const;
    void print_err(std::string_view fmt, ...) const;
    // A catalogue text without formatting, to the diagnostics stream or to f.
    void write_err(const text::Text& text) const;
    void write(std::FILE* f, const text::Text& text) const;
    void write(std::FILE* f, std::string_view text, text::Kind kind = text::Kind::progress) const;
    // Bytes already in the messages' character set, to one stream.
    void write_bytes(Stream s, std::string_view bytes, text::Kind kind = text::Kind::progress) const;
    // A log's messages, in their order, to this console's streams.
    void replay(const MessageLog& messages) const;

    // A %s argument taken from the music data or the signature file (code
    // page 932), in the character set the messages are written in. Names the
    // user typed are passed as they are.
    std::string data_text(std::string_view cp932) const;
    // The same for text the user wrote in UTF-8 (a signature-file line with
    // UTF-8 keys): ill-formed bytes show as U+FFFD.
    std::string utf8_text(std::string_view text) const;

    // Called before f (out or err) is written other than through the
    // functions above: what the other stream holds goes out first. Returns f.
    std::FILE* switch_to(std::FILE* f) const;
    // Sends out what both streams hold; before a stream is closed or
    // replaced, and at the end of a run.
    void flush() const;

    // The stream written last, whose buffer goes out before the other one is
    // written (none after flush()).
    mutable std::FILE* last = nullptr;

    // While a track's commands run: its messages to the diagnostics stream
    // are counted, and one that a command repeats without end is held back.
    MessageRepeats* repeats = nullptr;
};

// Writes the formatted message to the diagnostics stream (an error, whatever
// the text) and throws FatalError.
[[noreturn]] void fatal(const Console& con, ExitCode code, std::string_view fmt, ...);

// The system's words for an errno value: "Permission denied".
std::string system_reason(int error);

// Writes message (a catalogue text whose %s, if it has one, is name), then a
// line with the file's name and the system's reason for the error, and
// throws FatalError. The name "-" stands for standard output.
[[noreturn]] void fatal_with_reason(const Console& con, ExitCode code, std::string_view message, const std::string& name,
                                    int error);

// Whether the locale named by the environment uses UTF-8, for a locale that
// cannot be set: the first of LC_ALL, LC_CTYPE and LANG that is set and not
// empty decides, by the character set after its "." ("ja_JP.UTF-8@x").
bool locale_name_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

// Whether a locale's character set (nl_langinfo(CODESET)) is UTF-8.
bool codeset_is_utf8(std::string_view codeset);

}  // namespace melkon
