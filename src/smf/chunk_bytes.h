// The bytes of one MTrk chunk while it is built and edited.
//
// A chunk grows by a few bytes for nearly every tick a note plays, to tens of
// megabytes for a long piece held in memory with its effects rendered. This
// buffer keeps the interface of the byte vectors used elsewhere, and adds
// what they lack: an event is written through a plain pointer into reserved
// room and committed at once (`room`, `commit`), the memory grows with
// realloc (which moves the pages of a large block instead of copying them),
// and a chunk can hand its bytes on as it grows.
//
// A chunk that goes to a file while it is built hands its bytes on as it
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
            std::free(begin_);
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
    ~ChunkBytes() { std::free(begin_); }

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
        auto* p = static_cast<uint8_t*>(std::realloc(begin_, cap == 0 ? 1 : cap));
        if (p == nullptr) throw std::bad_alloc();
        begin_ = p;
        end_ = begin_ + used;
        cap_ = begin_ + cap;
    }

    uint8_t* begin_ = nullptr;
    uint8_t* end_ = nullptr;
    uint8_t* cap_ = nullptr;
    ChunkSpill* spill_ = nullptr;
    size_t spill_from_ = 0;
    int64_t spilled_ = 0;
};

}  // namespace melkon
