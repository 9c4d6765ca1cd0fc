// Fuzz entry: bytes through the 3D Studio reader, then the normals and the
// transparent split on what it returns.
#include "models/model.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<model> m;
    std::string problem;
    std::vector<std::string> warnings;
    if (model_read_3ds(data, size, &m, &problem, &warnings) == MODEL_READ_OK) {
        model_compute_normals(m.get());
        model_split_transparent(m.get());
    }
    return 0;
}
