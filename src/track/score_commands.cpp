// Repeats, jumps, [do]...[loop] and cue markers. Placeholder.
#include "track/commands.h"

namespace melkon {

void score_command(Track&, uint8_t) {}

}  // namespace melkon
