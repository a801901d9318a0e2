// melkon: converts one ZMD file to a Standard MIDI File of format 1.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/conversion.h"

int main(int argc, char** argv) {
    // Diagnostics appear at once, in order with everything else.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::vector<std::string> args(argv + 1, argv + argc);
    melkon::Conversion conv;
    return conv.run(args);
}
