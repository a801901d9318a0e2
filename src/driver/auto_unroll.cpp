#include "driver/auto_unroll.h"

#include "driver/conversion.h"

namespace melkon {

void auto_unroll_rerun(Conversion&) {}

}  // namespace melkon
