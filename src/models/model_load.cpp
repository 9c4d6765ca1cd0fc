// Models from files: the scene cache that shares a model per path while
// loading, the messages for damaged files, the textures of the materials,
// and the release of a model by its last user.
#include "models/model.h"

#include "core/demo.h"
#include "core/files.h"
#include "core/messages.h"
#include "gfx/texture.h"

#include <strings.h>

namespace {

struct cache_entry {
    std::string path;
    model *scene;
};

// Entries are only added; a cached model is held by the cache for good.
cache_entry model_cache[MODEL_CACHE_SIZE];
int cache_used = 0;

bool loading_phase() { return demo_state.play_state == PLAY_LOADING; }

} // namespace

int model_cache_count()
{
    return cache_used;
}

model *model_load(const char *path, int cache)
{
    const bool share = cache == 1 && loading_phase();
    if (share)
        for (int i = 0; i < cache_used; i++)
            if (strcasecmp(model_cache[i].path.c_str(), path) == 0) {
                model_cache[i].scene->refs++;
                return model_cache[i].scene;
            }

    size_t size = 0;
    bool reported = false;
    char *bytes = archive_load(path, &size, &reported);
    if (!bytes)
        return nullptr;
    std::string problem;
    std::vector<std::string> warnings;
    std::unique_ptr<model> m = model_from_bytes(bytes, size, &problem, &warnings);
    delete[] bytes;
    for (const std::string &w : warnings)
        dkernel_warning("Model '%s': %s", path, w.c_str());
    if (!m) {
        if (!problem.empty())
            dkernel_error("Model '%s': %s", path, problem.c_str());
        return nullptr;
    }
    model *result = m.release();
    result->refs = 1;
    if (share) {
        if (cache_used == MODEL_CACHE_SIZE) {
            dkernel_error("Too many 3ds scenes. Only %i simultaneous scenes are supported.", MODEL_CACHE_SIZE);
        } else {
            model_cache[cache_used++] = {path, result};
            result->refs++;   // the cache's own hold
        }
    }
    return result;
}

void model_release(model *m)
{
    if (!m || --m->refs > 0)
        return;
    for (material *mat = m->materials; mat; mat = mat->next)
        if (mat->texture_uploaded)
            tex_release(mat->texture);
    delete m;
}

void model_upload_tex(model *m, const char *base_dir)
{
    for (material *mat = m->materials; mat; mat = mat->next) {
        if (mat->texture == 0)
            continue;
        std::string path = std::string(base_dir) + mat->map_file;
        dkernel_trace("model_upload_tex: Uploading texture: %s\n", path.c_str());
        // A model shared by the cache is uploaded by each of its users: the
        // new load takes the place of the model's hold on the old one, so the
        // model holds one reference per material, given back by its last
        // release.
        if (mat->texture_uploaded)
            tex_release(mat->texture);
        const int slot = tex_load(path.c_str(), 1);
        if (slot < 0) {
            mat->texture = 0;
            mat->texture_uploaded = false;
            continue;
        }
        tex_set_flags(slot, 0);
        tex_upload(slot, 1);
        mat->texture = slot;
        mat->texture_uploaded = true;
    }
}
