// Fuzz entry: whatever either reader makes of the bytes, with its normals,
// tangents and binormals computed as an animated model has them computed
// every frame: two passes in a row give the same bytes (a pass depends on
// nothing but the positions and texture coordinates of the opaque faces),
// and every normal is finite. (The pass at load time still counts the
// transparent faces, which are set apart after it.)
#include "models/model.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string problem;
    std::vector<std::string> warnings;
    std::unique_ptr<model> m = model_from_bytes(data, size, &problem, &warnings);
    if (!m)
        return 0;
    model_compute_normals(m.get());
    std::vector<std::vector<model_vertex>> first;
    for (const model_object &o : m->objects)
        first.push_back(o.vertices);
    model_compute_normals(m.get());
    for (size_t i = 0; i < m->objects.size(); i++) {
        const std::vector<model_vertex> &v = m->objects[i].vertices;
        if (!v.empty() && std::memcmp(v.data(), first[i].data(), v.size() * sizeof(model_vertex)) != 0) {
            std::fprintf(stderr, "normals differ on the second pass (object %zu)\n", i);
            std::abort();
        }
        for (const model_vertex &x : v)
            for (int k = 0; k < 3; k++)
                if (!std::isfinite(x.normal[k])) {
                    std::fprintf(stderr, "a normal is not finite (object %zu)\n", i);
                    std::abort();
                }
    }
    return 0;
}
