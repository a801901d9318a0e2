// Where a finished track's chunk goes. Without a sink every chunk stays in
// Conversion::chunks until the file is assembled; a sink that the driver
// chooses may write it out at once and hand its memory back for the next
// track (Conversion::spare_chunk).
#pragma once
#include <cstdint>

#include "smf/chunk_bytes.h"

namespace melkon {

struct Conversion;
class Image;

class ChunkSink {
public:
    virtual ~ChunkSink() = default;
    // Chunk t (1-based) is about to be built in `chunk`: the sink may have
    // it spill its bytes to the file as it grows (ChunkBytes::spill_to).
    virtual void start(Conversion& conv, int32_t t, ChunkBytes& chunk) = 0;
    // Chunk t (1-based) is finished; it may be written out and emptied.
    virtual void take(Conversion& conv, int32_t t) = 0;
    // The passes over the chunks are about to run: every chunk that the
    // synchronisation edits is in Conversion::chunks again when this
    // returns. The cue cut asks for its chunks one at a time instead.
    virtual void before_passes(Conversion& conv) = 0;
    // Chunk m (0 = conductor) is to be cut. Null when it is in
    // Conversion::chunks; otherwise its bytes as the file holds them, and
    // Conversion::chunks[m] is an empty chunk to build the cut one in,
    // which may go out to the file as it grows when `last` (no other cut
    // of this chunk follows). The bytes stay readable until the next call.
    virtual const Image* bring_back(Conversion& conv, size_t m, bool last) = 0;
    // Chunk m takes no more edits: it may be written out and emptied.
    virtual void finished(Conversion& conv, size_t m) = 0;
    // Bytes of the chunks written out so far, which left Conversion::chunks.
    virtual int64_t bytes_out() const = 0;
};

}  // namespace melkon
