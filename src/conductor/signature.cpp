#include "conductor/signature.h"

#include "driver/conversion.h"

namespace melkon {

void read_signature_file(Conversion&) {}

int write_signature_events(Bytes&, SignatureList&, int32_t) { return 0; }

}  // namespace melkon
