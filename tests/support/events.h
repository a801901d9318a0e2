// The events of a converted track as lines "tick: bytes", and the lines the
// effect tests expect, built from readable values.
#pragma once
#include <string>
#include <vector>

#include "support/run.h"

namespace melkon::test {

// Converts zmd with the switches and returns the events of its first MIDI
// track (End of Track and other meta events left out). Checks that the run
// succeeds and that the MIDI readers accept the file.
std::vector<std::string> timeline(const Bytes& zmd, const std::vector<std::string>& switches = {});

// A pitch bend on channel 1 for a signed bend value (-8192 to 8191).
std::string bend(int tick, int value);
// Expression (controller 11) and channel pressure on channel 1.
std::string expression(int tick, int value);
std::string pressure(int tick, int value);

// Every track's first note writes bend 0; the key-on of key 3C at tick 0
// with the default velocity.
inline const std::string first_bend = at(0, "E0 00 40");
inline const std::string key_on = at(0, "90 3C 7F");

}  // namespace melkon::test
