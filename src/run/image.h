// The ZMD image: the input's bytes followed by four 0xFF end marks, read
// only. Held in memory of its own (standard input, small files, images
// built in memory) or, for a large file on Linux, as a private mapping of
// the file, whose pages the run can give back once it has read them: they
// are read from the file again when a later track needs them. The cue cut
// reads a chunk that went to the output's temporary file through one too,
// mapped from where the chunk starts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace melkon {

class Image {
public:
    Image() = default;
    // Takes bytes that already end with the four end marks.
    Image(std::vector<uint8_t> bytes) : owned_(std::move(bytes)) { point_at_owned(); }  // NOLINT: implicit by design
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& o) noexcept { *this = std::move(o); }
    Image& operator=(Image&& o) noexcept;
    ~Image() { unmap(); }

    // Maps `size` bytes of the open file `fd` from `offset` on, with the
    // end marks after them; an empty optional-like result (mapped() false)
    // when the system cannot.
    static Image map_file(int fd, int64_t size, int64_t offset = 0);

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    uint8_t operator[](size_t i) const { return data_[i]; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    bool mapped() const { return map_ != nullptr; }

    // Gives the pages of the file read so far back to the system (a mapped
    // image; nothing otherwise). The bytes stay readable.
    void release() const;

private:
    void point_at_owned() {
        data_ = owned_.data();
        size_ = owned_.size();
    }
    void unmap();

    std::vector<uint8_t> owned_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    void* map_ = nullptr;     // the whole mapping, file pages and the page of the end marks
                              // (from the page that holds the first byte)
    size_t map_bytes_ = 0;
    size_t file_pages_ = 0;  // bytes of whole file pages before the one that holds the end marks
};

}  // namespace melkon
