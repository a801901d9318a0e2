// The bytes of one MTrk chunk while it is built and edited.
//
// A chunk grows by a few bytes for nearly every tick a note plays, to tens of
// megabytes for a long piece with its effects rendered. This buffer keeps the
// interface of the byte vectors used elsewhere, and adds two things they
// lack: an event is written through a plain pointer into reserved room and
// committed at once (`room`, `commit`), and the memory grows without a copy
// at every doubling. A small chunk grows with realloc. On Linux a chunk that
// grows to 1 MB or more moves to a mapping of its own, a multiple of 2 MB
// aligned to 2 MB, its first 8 MB marked for huge pages, and grows by
// moving its pages into a larger one: a long piece then takes a page fault
// per 2 MB of its chunks' first megabytes instead of one per 4 kB, which was
// most of the kernel's share of the run.
//
// A chunk that goes to a file while it is built can hand its bytes on as it
// grows (`spill_to`): once it holds the given number of bytes, the next
// growth writes them out and starts again at the front of the same memory,
// so that a chunk of any length takes no more memory than that.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace melkon {

class ChunkBytes;

// Where a chunk's bytes go when they leave its memory before it is finished.
class ChunkSpill {
public:
    // Takes the bytes `full` holds, the chunk's next ones in order, which
    // are not seen again. It may take the memory that holds them as well
    // and give the chunk other memory to go on in (ChunkBytes::swap_memory).
    virtual void spill(ChunkBytes& full) = 0;

protected:
    ~ChunkSpill() = default;
};

class ChunkBytes {
public:
    using value_type = uint8_t;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using iterator = uint8_t*;
    using const_iterator = const uint8_t*;
    using reference = uint8_t&;
    using const_reference = const uint8_t&;

    ChunkBytes() = default;
    ChunkBytes(const uint8_t* first, const uint8_t* last) { assign(first, last); }
    ChunkBytes(const std::vector<uint8_t>& v) { assign(v.begin(), v.end()); }
    ChunkBytes(const ChunkBytes& o) { assign(o.begin_, o.end_); }
    ChunkBytes(ChunkBytes&& o) noexcept
        : begin_(o.begin_), end_(o.end_), cap_(o.cap_), spill_(o.spill_), spill_from_(o.spill_from_), spilled_(o.spilled_) {
        o.begin_ = o.end_ = o.cap_ = nullptr;
        o.stop_spilling();
    }
    ChunkBytes& operator=(const ChunkBytes& o) {
        if (this != &o) assign(o.begin_, o.end_);
        return *this;
    }
    ChunkBytes& operator=(ChunkBytes&& o) noexcept {
        if (this != &o) {
            release(begin_, capacity());
            begin_ = o.begin_;
            end_ = o.end_;
            cap_ = o.cap_;
            spill_ = o.spill_;
            spill_from_ = o.spill_from_;
            spilled_ = o.spilled_;
            o.begin_ = o.end_ = o.cap_ = nullptr;
            o.stop_spilling();
        }
        return *this;
    }
    ChunkBytes& operator=(const std::vector<uint8_t>& v) {
        assign(v.begin(), v.end());
        return *this;
    }
    ~ChunkBytes() { release(begin_, capacity()); }

    size_t size() const { return static_cast<size_t>(end_ - begin_); }
    size_t capacity() const { return static_cast<size_t>(cap_ - begin_); }
    bool empty() const { return end_ == begin_; }
    uint8_t* data() { return begin_; }
    const uint8_t* data() const { return begin_; }
    iterator begin() { return begin_; }
    iterator end() { return end_; }
    const_iterator begin() const { return begin_; }
    const_iterator end() const { return end_; }
    uint8_t& operator[](size_t i) { return begin_[i]; }
    const uint8_t& operator[](size_t i) const { return begin_[i]; }

    // From here on, a growth of the chunk once it holds `from` bytes or
    // more hands them to `to` and empties the memory instead (see
    // spilled()). Only room(), push_back() and insert() at the end spill:
    // whatever is written at the end is never read back from the chunk.
    void spill_to(ChunkSpill* to, size_t from) {
        spill_ = to;
        spill_from_ = std::max<size_t>(from, 1);
    }
    // No more spilling; the count of bytes spilled starts again at 0.
    void stop_spilling() {
        spill_ = nullptr;
        spill_from_ = 0;
        spilled_ = 0;
    }
    // Exchanges the memory and the bytes of two chunks, nothing else.
    void swap_memory(ChunkBytes& o) noexcept {
        std::swap(begin_, o.begin_);
        std::swap(end_, o.end_);
        std::swap(cap_, o.cap_);
    }
    // Bytes of the chunk that have been handed on; data() holds the ones
    // after them.
    int64_t spilled() const { return spilled_; }
    // The chunk's size, the bytes handed on included.
    int64_t total_size() const { return spilled_ + static_cast<int64_t>(size()); }

    // Room for n more bytes at end(); returns end(). Bytes written there
    // become part of the chunk with commit().
    uint8_t* room(size_t n) {
        if (static_cast<size_t>(cap_ - end_) < n) grow_at_end(n);
        return end_;
    }
    // Ends the chunk at new_end, which lies between end() and the room made.
    void commit(uint8_t* new_end) { end_ = new_end; }
    // The end of the memory held: room() up to this needs no growth.
    uint8_t* room_end() { return cap_; }

    void push_back(uint8_t b) {
        if (end_ == cap_) grow_at_end(1);
        *end_++ = b;
    }
    void reserve(size_t n) {
        if (n > capacity()) reallocate(n);
    }
    void resize(size_t n, uint8_t value = 0) {
        if (n > size()) {
            const size_t more = n - size();
            if (static_cast<size_t>(cap_ - end_) < more) grow(more);
            std::memset(end_, value, more);
        }
        end_ = begin_ + n;
    }
    void clear() { end_ = begin_; }

    template <class It>
    void assign(It first, It last) {
        clear();
        insert(end(), first, last);
    }

    // Inserts [first, last) before pos; the range may lie in this chunk.
    template <class It>
    iterator insert(const_iterator pos, It first, It last) {
        const size_t at = static_cast<size_t>(pos - begin_);
        const size_t n = static_cast<size_t>(std::distance(first, last));
        if (n == 0) return begin_ + at;
        if constexpr (std::is_pointer_v<It>) {
            const uint8_t* f = first;
            if (begin_ != nullptr && f >= begin_ && f < end_) {
                std::vector<uint8_t> copy(first, last);
                return insert(pos, copy.data(), copy.data() + copy.size());
            }
        }
        const size_t to = open_gap(at, n);
        std::copy(first, last, begin_ + to);
        return begin_ + to;
    }
    iterator insert(const_iterator pos, std::initializer_list<uint8_t> list) {
        return insert(pos, list.begin(), list.end());
    }

private:
    // A gap of n bytes at `at`; returns where it is now (the front, when
    // the bytes before a gap at the end were spilled).
    size_t open_gap(size_t at, size_t n) {
        if (at == size()) {
            room(n);
            at = size();
        } else if (static_cast<size_t>(cap_ - end_) < n) {
            grow(n);
        }
        std::memmove(begin_ + at + n, begin_ + at, size() - at);
        end_ += n;
        return at;
    }
    // Room for n bytes more at the end: the bytes held go out first when
    // the chunk spills and holds enough of them.
    void grow_at_end(size_t n) {
        if (spill_ != nullptr && size() >= spill_from_) {
            const size_t out = size();
            spill_->spill(*this);
            spilled_ += static_cast<int64_t>(out);
            end_ = begin_;
            if (capacity() >= n) return;
        }
        grow(n);
    }
    // Grows geometrically to hold n bytes more.
    void grow(size_t n) {
        const size_t want = size() + n;
        size_t cap = std::max<size_t>(capacity() * 2, 64);
        reallocate(std::max(cap, want));
    }
    void reallocate(size_t cap) {
        const size_t used = size();
        [[maybe_unused]] const size_t old_cap = capacity();  // read only where chunks are mapped
        uint8_t* p = nullptr;
#if defined(__linux__)
        if (cap >= kMapFrom) {
            if (cap > SIZE_MAX / 4) throw std::bad_alloc();
            cap = (cap + kMapped - 1) & ~(kMapped - 1);
            p = map_aligned(cap);
            if (old_cap >= kMapFrom) {
                // The old pages move to the front of the new mapping, their
                // part in huge pages and the rest each as one piece.
                const size_t huge = std::min(old_cap, kHugeUpTo);
                move_pages(begin_, p, huge, std::min(used, huge));
                if (old_cap > huge) move_pages(begin_ + huge, p + huge, old_cap - huge, used > huge ? used - huge : 0);
            } else {
                if (used != 0) std::memcpy(p, begin_, used);
                std::free(begin_);
            }
        }
#endif
        if (p == nullptr) {
            p = static_cast<uint8_t*>(std::realloc(begin_, cap == 0 ? 1 : cap));
            if (p == nullptr) throw std::bad_alloc();
        }
        begin_ = p;
        end_ = begin_ + used;
        cap_ = begin_ + cap;
    }

    // Chunks that grow to kMapFrom or more are mapped on their own, in
    // multiples of a huge page (kMapped), their first kHugeUpTo bytes in
    // huge pages. Huge pages come from blocks of memory the machine may
    // not have touched for long, and on a virtual machine the first touch
    // of such a block can cost more than the small pages it saves: the
    // bound keeps a piece of hundreds of megabytes from paying that
    // throughout, and still covers a chunk of a few megabytes.
    static constexpr size_t kMapped = size_t{2} << 20;
    static constexpr size_t kMapFrom = size_t{1} << 20;
    static constexpr size_t kHugeUpTo = size_t{8} << 20;
#if defined(__linux__)
    // A fresh mapping of cap bytes (a multiple of kMapped) at an address
    // that is a multiple of kMapped.
    static uint8_t* map_aligned(size_t cap) {
        void* raw = mmap(nullptr, cap + kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        uint8_t* const r = static_cast<uint8_t*>(raw);
        uint8_t* const a =
            reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(r) + kMapped - 1) & ~uintptr_t{kMapped - 1});
        if (a != r) munmap(r, static_cast<size_t>(a - r));
        if (a + cap != r + cap + kMapped) munmap(a + cap, static_cast<size_t>(r + cap + kMapped - (a + cap)));
        // Before any page is touched, or the first ones come in small pages.
        madvise(a, std::min(cap, kHugeUpTo), MADV_HUGEPAGE);
        return a;
    }
    // Moves the n bytes of mapped memory at from (used of them in use) to
    // `to` in a fresh mapping, without a copy where the kernel can move
    // the pages (the range lies in one mapping), else by copying.
    static void move_pages(uint8_t* from, uint8_t* to, size_t n, size_t used) {
        if (mremap(from, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED) return;
        if (used != 0) std::memcpy(to, from, used);
        munmap(from, n);
    }
#endif
    static void release(uint8_t* p, [[maybe_unused]] size_t cap) {
#if defined(__linux__)
        if (cap >= kMapFrom) {
            munmap(p, cap);
            return;
        }
#endif
        std::free(p);
    }

    uint8_t* begin_ = nullptr;
    uint8_t* end_ = nullptr;
    uint8_t* cap_ = nullptr;
    ChunkSpill* spill_ = nullptr;
    size_t spill_from_ = 0;
    int64_t spilled_ = 0;
};

}  // namespace melkon
