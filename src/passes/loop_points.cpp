#include "passes/loop_points.h"

#include <algorithm>
#include <vector>

#include "run/conversion.h"
#include "passes/tempo_merge.h"
#include "smf/events.h"
#include "text/catalogue.h"

namespace melkon {

namespace {

constexpr uint8_t loop_controller = 111;

ConductorEvent marker(int32_t time, std::string_view text, bool first) {
    ConductorEvent e{time, Bytes(3 + text.size()), first};
    e.body[0] = 0xFF;
    e.body[1] = 0x06;  // Marker
    e.body[2] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), e.body.begin() + 3);
    return e;
}

// The first event at the tick of the section's start marker, the last one
// before the first end marker: where the loop starts in the chunk. Not
// `found` when the chunk holds no such marker or cannot be walked.
struct SectionStart {
    bool found = false;
    MidiEvent first;  // the first event at that tick
};

SectionStart find_section_start(const TrackBuffer& chunk) {
    // The sequencer-specific markers of the section's start and end.
    static constexpr uint8_t section_marker[4] = {0xFF, 0x7F, 0x02, 0x58};
    const ChunkBytes& b = chunk.bytes;
    EventReader rd = EventReader::of(chunk);
    MidiEvent e, first_at_tick;
    SectionStart found;
    while (rd.next(e)) {
        // No status in force, or a byte our chunks never hold.
        if (e.kind == EventKind::no_status || e.kind == EventKind::bad_status) return {};
        if (e.kind == EventKind::end_of_track) return found;
        if (e.start == 8 || e.delta != 0) first_at_tick = e;
        if (e.kind == EventKind::meta && e.end - e.body == 5 &&
            std::equal(section_marker, section_marker + 4, b.begin() + static_cast<std::ptrdiff_t>(e.body))) {
            const uint8_t which = b[static_cast<size_t>(e.body) + 4];
            if (which == 0x00) found = {true, first_at_tick};
            else if (which == 0x01) return found;
        }
    }
    // Bytes that end inside an event cannot be walked.
    return rd.p == rd.end ? found : SectionStart{};
}

}  // namespace

void apply_loop_switch(Conversion& conv) {
    Options& o = conv.opt;
    if (!o.loop_points) return;
    // -k plays the section once without a fade-out: only a switch that
    // asked for something else is worth a word.
    if ((o.loop_count_given && o.loop_count != 0) || (o.fade_speed_given && o.fade_speed != 0) || o.auto_unroll)
        conv.con.write_err(text::loop_switch_override);
    o.loop_count = 0;
    o.fade_speed = 0;
    o.auto_unroll = false;
}

bool insert_loop_controller(TrackBuffer& chunk, uint8_t channel) {
    ChunkBytes& b = chunk.bytes;
    if (b.size() < 8) return false;
    const SectionStart s = find_section_start(chunk);
    if (!s.found) return false;
    // The controller takes over the delta time of the first event at the
    // tick, which follows it at delta 0, with its status byte written out
    // when it had none of its own.
    const MidiEvent& e = s.first;
    uint8_t cc[5] = {static_cast<uint8_t>(0xB0 | (channel & 0x0F)), loop_controller, 0x00, 0x00, e.status};
    const int n = e.running ? 5 : 4;
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(e.body), cc, cc + n);
    chunk.finish();
    return true;
}

void write_loop_points(Conversion& conv) {
    const std::vector<LoopSection>& sections = conv.loop_sections;
    if (sections.empty()) {
        conv.con.write_err(text::loop_points_none);
        return;
    }

    // Both points of every section, timed like tempo commands: moved by the
    // time their track stood at the waits before them.
    TempoRecords points;
    points.reserve(2 * sections.size());
    for (const LoopSection& s : sections) {
        points.push_back({0, s.do_clock, TempoKind::tempo, s.track, s.do_order});
        points.push_back({0, s.loop_clock, TempoKind::tempo, s.track, s.loop_order});
    }
    const std::vector<int32_t> when = synced_clocks(points, conv.sync_records);

    bool aligned = true;
    for (size_t i = 2; i < when.size(); i += 2)
        if (when[i] != when[0] || when[i + 1] != when[1]) aligned = false;
    if (!aligned) {
        conv.con.write_err(text::loop_points_differ);
        for (size_t i = 0; i < sections.size(); ++i)
            conv.con.print_err(text::loop_points_track, static_cast<int>(sections[i].track + 1),
                               static_cast<int>(when[2 * i]), static_cast<int>(when[2 * i + 1]));
        return;
    }

    for (const LoopSection& s : sections) {
        const size_t t = static_cast<size_t>(s.track) + 1;
        if (t >= conv.chunks.size()) continue;
        insert_loop_controller(conv.chunks[t], s.channel);
    }
    // Everything from the loop's first tick is inside the loop, and
    // everything at its last tick before its end.
    std::vector<ConductorEvent> markers{marker(when[0], "loopStart", true), marker(when[1], "loopEnd", false)};
    // A [loop] that lies before its [do] (clocks that wrapped) still goes in time order.
    std::stable_sort(markers.begin(), markers.end(), [](const ConductorEvent& a, const ConductorEvent& b) {
        return std::max<int32_t>(a.time, 0) < std::max<int32_t>(b.time, 0);
    });
    insert_conductor_events(conv, markers);
}

}  // namespace melkon
