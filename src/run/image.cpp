#include "run/image.h"

#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace melkon {

Image& Image::operator=(Image&& o) noexcept {
    if (this == &o) return *this;
    unmap();
    if (o.map_) {
        data_ = o.data_;
        size_ = o.size_;
        map_ = std::exchange(o.map_, nullptr);
        map_bytes_ = std::exchange(o.map_bytes_, 0);
        file_pages_ = std::exchange(o.file_pages_, 0);
        owned_.clear();
    } else {
        owned_ = std::move(o.owned_);
        point_at_owned();
    }
    o.owned_.clear();
    o.point_at_owned();
    return *this;
}

#if defined(__linux__)

Image Image::map_file(int fd, int64_t size, int64_t offset) {
    Image img;
    if (size <= 0 || offset < 0) return img;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The mapping starts at the page that holds the first byte.
    const size_t lead = static_cast<size_t>(offset) % page;
    const size_t bytes = static_cast<size_t>(size) + lead;
    // Room for the file's pages and for the end marks, which may need a page
    // past the file's last one; the file is mapped over the front of it.
    const size_t file_map = (bytes + page - 1) / page * page;
    const size_t total = (bytes + 4 + page - 1) / page * page;
    void* room = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) return img;
    void* file = mmap(room, file_map, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, offset - static_cast<int64_t>(lead));
    if (file == MAP_FAILED) {
        munmap(room, total);
        return img;
    }
    auto* p = static_cast<uint8_t*>(room);
    // Past the file's end its last page reads as zeros; the marks are this
    // run's own copy of that page (or lie in the page after it).
    std::memset(p + bytes, 0xFF, 4);
    img.map_ = room;
    img.map_bytes_ = total;
    img.file_pages_ = bytes / page * page;
    img.data_ = p + lead;
    img.size_ = bytes - lead + 4;
    return img;
}

void Image::release() const {
    // The page that holds the end marks is the run's own and stays; the
    // pages before it are the file's and come back from it when read.
    if (map_ && file_pages_ > 0) madvise(map_, file_pages_, MADV_DONTNEED);
}

void Image::unmap() {
    if (map_) munmap(map_, map_bytes_);
    map_ = nullptr;
    map_bytes_ = file_pages_ = 0;
    data_ = nullptr;
    size_ = 0;
}

#else

Image Image::map_file(int, int64_t, int64_t) { return Image{}; }
void Image::release() const {}
void Image::unmap() {}

#endif

}  // namespace melkon
