// The messages of one track counted by their text and the command that
// printed them, so that data which plays one command without end cannot
// flood the diagnostics stream.
#pragma once
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace melkon {

struct MessageRepeats {
    // More prints than this of one text by one command are only counted; a
    // section of a real piece played a few hundred times prints each pass.
    static constexpr int64_t max_prints = 1000;

    int64_t command_at = -1;  // offset of the command being interpreted

    // Whether the text may be printed now; counts it either way.
    bool admit(std::string_view text) {
        int64_t& n = counts[Key{text.data(), command_at}];
        if (++n <= max_prints) return true;
        if (n == max_prints + 1) counted.push_back(&n);
        return false;
    }
    // How many prints were held back, per text and command, in the order
    // in which each first was.
    std::vector<int64_t> held_back() const {
        std::vector<int64_t> v;
        for (const int64_t* n : counted) v.push_back(*n - max_prints);
        return v;
    }

private:
    struct Key {
        const char* text;
        int64_t at;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return std::hash<const void*>()(k.text) ^ (std::hash<int64_t>()(k.at) * 31);
        }
    };
    std::unordered_map<Key, int64_t, KeyHash> counts;
    std::vector<const int64_t*> counted;  // unordered_map keeps its elements in place
};

}  // namespace melkon
