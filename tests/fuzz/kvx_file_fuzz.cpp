// Fuzz entry: script bytes through the editor's round-trip writer. The bytes
// must come back unchanged, and every edit undone must give them back too;
// the same bytes also serve as a section text from the page (replacing a
// section, added as a new one).
#include "editor/kvx_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    kvx_file f = kvx_parse(bytes);
    if (kvx_bytes(f) != bytes)
        std::abort();
    const int sections = (int)kvx_sections(f).size();
    const kvx_patch edits[] = {
        kvx_set(f, 0, "start", "1.5"),
        kvx_set(f, sections - 1, "layer", "9"),
        kvx_replace(f, sections / 2, "[image]\nid x\nstart 0\nend 1\n"),
        kvx_insert(f, "[background]\nid y\n", sections > 1 ? 0 : -1),
        kvx_delete(f, 0),
        kvx_replace(f, sections / 2, bytes),
        kvx_insert(f, bytes, sections - 1),
    };
    for (int i = (int)std::size(edits) - 1; i >= 0; i--)
        kvx_apply(f, kvx_inverse(edits[i]));
    if (kvx_bytes(f) != bytes)
        std::abort();
    return 0;
}
