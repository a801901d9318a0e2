// Modulation and bend settings. Placeholder: operands are skipped.
#include "track/commands.h"

namespace melkon {

void modulation_command(Track&, uint8_t) {}

}  // namespace melkon
