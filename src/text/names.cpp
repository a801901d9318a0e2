#include "text/names.h"

namespace melkon {

bool is_sjis_lead_byte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Where the last part of a path starts: after the last directory separator.
// Both "\" and "/" separate directories here, and the second byte of a
// two-byte character is never taken for one.
size_t file_name_start(std::string_view name) {
    size_t cut = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (is_sjis_lead_byte(c)) {
            ++i;
            continue;
        }
        if (c == '\\' || c == '/') cut = i + 1;
    }
    return cut;
}

}  // namespace melkon
