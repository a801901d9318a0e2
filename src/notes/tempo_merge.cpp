/*
 * Defines the tempo merge as a no-op, leaving the conversion unchanged.
 */
#include "notes/tempo_merge.h"

#include "driver/conversion.h"

namespace melkon {

void merge_tempo_map(Conversion&) {}

}  // namespace melkon
