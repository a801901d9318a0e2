// Aligns tracks that wait for another track's signal.
#pragma once

namespace melkon {

struct Conversion;

void resolve_sync(Conversion& conv);

}  // namespace melkon
