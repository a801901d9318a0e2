#include "conductor/cue_points.h"

#include "driver/conversion.h"

namespace melkon {

void process_cue_points(Conversion&) {}

}  // namespace melkon
