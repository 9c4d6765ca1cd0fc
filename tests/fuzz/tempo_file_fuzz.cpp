// Fuzz entry: tempo file bytes. A file that reads must be written back byte
// for byte unchanged, and every rewrite of it (tempo changed, taken away,
// markers renamed, moved, added, dropped) must read again as that document.
#include "formats/tempo_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Parses the input, rewrites it unchanged, then rewrites it from four edited copies of the parsed
// document and parses each result. Any mismatch aborts the process, which is how the fuzzer
// notices a failure. The comparison takes the document asked for and the one read back, and looks
// at the tempo fields only when there is a tempo.
void same_or_abort(const tempo_doc &a, const tempo_doc &b)
{
    if (a.has_tempo != b.has_tempo || a.markers.size() != b.markers.size() || a.changes.size() != b.changes.size())
        std::abort();
    if (a.has_tempo && (a.bpm != b.bpm || a.first_beat != b.first_beat || a.beats_per_bar != b.beats_per_bar))
        std::abort();
    for (size_t i = 0; i < a.changes.size(); i++)
        if (a.changes[i].bar != b.changes[i].bar || a.changes[i].bpm != b.changes[i].bpm ||
            a.changes[i].beats_per_bar != b.changes[i].beats_per_bar)
            std::abort();
    // Markers are matched by name and time at any position, so their order may differ.
    for (const tempo_marker &m : a.markers) {
        bool found = false;
        for (const tempo_marker &n : b.markers)
            found = found || (n.name == m.name && n.time == m.time);
        if (!found)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    tempo_doc doc;
    std::string why;
    // Refusing the input is fine, but the parser must then have given a reason.
    if (!tempo_parse(bytes, "fuzz.txt", &doc, &why))
        return why.empty() ? (std::abort(), 0) : 0;
    if (tempo_rewrite(bytes, doc) != bytes)
        std::abort();
    std::vector<tempo_doc> edits(4, doc);
    edits[0].has_tempo = true, edits[0].bpm = 99.5, edits[0].changes = {{5, 140, 3}};
    edits[1].has_tempo = false, edits[1].changes.clear();
    if (!edits[2].markers.empty())
        edits[2].markers[0].name = "renamed", edits[2].markers.back().time += 1;
    // With two markers the push makes three and the second is dropped; with one it makes two and
    // none is dropped.
    edits[3].markers.push_back({"added " + std::to_string(size), 3.25});
    if (edits[3].markers.size() > 2)
        edits[3].markers.erase(edits[3].markers.begin() + 1);
    for (const tempo_doc &now : edits) {
        // An edit that tempo_check refuses need not read back, so it is skipped.
        if (!tempo_check(now, &why))
            continue;
        tempo_doc back;
        if (!tempo_parse(tempo_rewrite(bytes, now), "fuzz.txt", &back, &why))
            std::abort();
        same_or_abort(now, back);
    }
    return 0;
}
