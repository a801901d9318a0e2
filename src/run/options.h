// The parsed command line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace melkon {

struct Options {
    int32_t buffer_kb = 16;       // -t: first size of every chunk buffer, in KB
    bool timer_a = false;         // -a: tempo commands use OPM timer A
    int8_t init_codes = -1;       // -i[n]: embed the channel set-up, n ticks apart (-1 off)
    int8_t keyoff_mode = 0;       // -r[n]: key-off handling after @R (-1 without digits)
    int8_t bend_interval = 1;     // -b: ticks between automatic-bend steps
    int8_t exclusive_wait = 0;    // -x: wait before each common exclusive message
    int32_t loop_count = 2;       // -l: passes of a [do]...[loop] section
    bool fm_tracks = false;       // -m: convert FM tracks too
    bool running_status = true;   // -s turns it off
    bool auto_unroll = false;     // -j: unroll counts from the longest track
    int8_t fade_speed = 10;       // -f: fade-out speed after [loop]
    int32_t fade_delay = 0;       // -d: fade-out delay in clocks
    bool round_tempo = false;     // -u: round tempo values instead of truncating
    bool loop_points = false;     // -k: play [do]...[loop] once and mark it with CC 111 and markers
    int32_t jobs = 0;             // --jobs: files converted side by side (0: one per core)
    bool info = false;            // --info: a summary of the piece instead of the file
    bool json = false;            // --json: the summary as one JSON object (implies info)
    bool list = false;            // --list: a listing of the tracks' commands instead of the file
    int32_t list_track = -1;      // --list=N: only track N (0: the common section); -1 all
    bool loop_count_given = false;   // -l was typed (-k overrides it)
    bool fade_speed_given = false;   // -f was typed (-k overrides it)
    std::vector<std::string> inputs;  // every name given, as typed ("-" = standard input)
    std::string input_name;       // the input of this conversion; "-" = standard input
    std::string output_name;      // "-" = standard output
    std::string signature_name;   // -g
    std::string error_name;       // -e, the file the diagnostics go to (the last one given)
};

}  // namespace melkon
