/*
 * Resolving sync changes nothing here; the conversion is left as it was.
 */
#include "driver/sync.h"

#include "driver/conversion.h"

namespace melkon {

void resolve_sync(Conversion&) {}

}  // namespace melkon
