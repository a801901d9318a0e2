// The ZMD container: header and track table.
#pragma once
#include "run/image.h"
#include "smf/smf.h"

namespace melkon {

struct Conversion;

// -1 when the 7-byte signature is wrong, else the version byte.
int check_zmd_header(const Image& image);

// Reacts to the header as the driver must: fatal for a bad signature or
// version 3 data, a warning for data of a modified driver.
void check_header(Conversion& conv);

// Reads the track table after the common section's end (conv.common_end).
void read_track_table(Conversion& conv);

}  // namespace melkon
