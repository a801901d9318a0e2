// Several inputs in one call: which files they name, where each one's MIDI
// file goes, and their conversion side by side, each in a Conversion of its
// own, with each file's messages printed as one block in input order.
#pragma once
#include <string>
#include <vector>

#include "run/conversion.h"

namespace melkon {

// One file to convert.
struct BatchFile {
    std::string input;   // the name to open: as typed, or found under a directory
    std::string output;  // the MIDI file's name
    std::string shown;   // the name in messages: as typed, or the directory as typed and the path below it
};

// Whether the inputs are converted as a batch: more than one, or a directory.
bool is_batch(const Options& opt);

// The name an input is read under: as typed, else with .ZMD, else with .zmd
// added, the first that exists; as typed when none does.
std::string resolve_input(const std::string& typed);

// The files of the batch in input order (a directory's files sorted by
// their path below it), with their outputs. Ends the run, before anything
// is converted, on an output name that two inputs would share, on -c, and
// on an -o that names no existing directory.
std::vector<BatchFile> plan_batch(const Options& opt, const Console& con);

// Ends the run, before anything is written, when -e names an output or an
// input, or -o names an input. files are the run's inputs and outputs (an
// output "-" is standard output); error_names the -e files.
void check_file_names(const Options& opt, const std::vector<BatchFile>& files,
                      const std::vector<std::string>& error_names, const Console& con);

// Converts the files with opt's switches, up to opt.jobs at a time (all
// cores when 0), and prints each file's messages as one block under a line
// that names it, in input order; on a terminal a progress line stands at the
// bottom meanwhile. Ends with a summary line. Returns 0 when every file was
// converted, else the exit code of the first that failed.
// A run in memory (memory set) converts its files one after another, all
// in those memory files. Each file's conversion takes limits and fast_ticks
// from the run that started the batch.
int run_batch(const Options& opt, const Limits& limits, bool fast_ticks, const Console& con,
              const std::vector<BatchFile>& files, MemoryFiles* memory = nullptr);

}  // namespace melkon
