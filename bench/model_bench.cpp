// Loading the benchmark torus (about 61,000 points and 120,000 triangles,
// written by modelgen --bench) as 3DS and as LWO2: our model_load with
// normals, tangents and the transparent split, against lib3ds's plain read
// and assimp's read with and without its own normals; then the per-frame
// cost of model_compute_normals on it, and the memory a load takes at its
// peak against what the model keeps.
#include "allocations.h"
#include "core/demo.h"
#include "models/model.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <lib3ds/file.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>


namespace {

const std::string dir = TESSERA_BENCH_MODELS;
const std::string torus_3ds = dir + "/bench_torus.3ds", torus_lwo = dir + "/bench_torus.lwo";

void bm_ours(benchmark::State &state, const std::string &path)
{
    demo_state.play_state = PLAY_PLAYING;   // every load reads the file
    for (auto _ : state) {
        model *m = model_load(path.c_str(), 0);
        if (!m) {
            state.SkipWithError("model_load failed");
            return;
        }
        benchmark::DoNotOptimize(m);
        model_release(m);
    }
}

void bm_ours_3ds(benchmark::State &state) { bm_ours(state, torus_3ds); }
void bm_ours_lwo(benchmark::State &state) { bm_ours(state, torus_lwo); }

void bm_lib3ds(benchmark::State &state)
{
    for (auto _ : state) {
        Lib3dsFile *f = lib3ds_file_load(torus_3ds.c_str());
        if (!f) {
            state.SkipWithError("lib3ds_file_load failed");
            return;
        }
        benchmark::DoNotOptimize(f);
        lib3ds_file_free(f);
    }
}

void bm_assimp(benchmark::State &state, const std::string &path, unsigned flags)
{
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene *scene = importer.ReadFile(path, flags);
        if (!scene) {
            state.SkipWithError(importer.GetErrorString());
            return;
        }
        benchmark::DoNotOptimize(scene);
    }
}

void bm_assimp_3ds(benchmark::State &state) { bm_assimp(state, torus_3ds, 0); }
void bm_assimp_3ds_normals(benchmark::State &state) { bm_assimp(state, torus_3ds, aiProcess_GenSmoothNormals); }
void bm_assimp_lwo(benchmark::State &state) { bm_assimp(state, torus_lwo, 0); }
void bm_assimp_lwo_normals(benchmark::State &state) { bm_assimp(state, torus_lwo, aiProcess_GenSmoothNormals); }

void bm_compute_normals(benchmark::State &state)
{
    demo_state.play_state = PLAY_PLAYING;
    model *m = model_load(torus_3ds.c_str(), 0);
    if (!m) {
        state.SkipWithError("model_load failed");
        return;
    }
    const long long before = allocations.load();
    for (auto _ : state)
        model_compute_normals(m);
    state.counters["allocations"] = (double)(allocations.load() - before);
    model_release(m);
}

// One load: its peak over what was live before, against what it keeps.
void report_memory(const char *what, const std::string &path)
{
    demo_state.play_state = PLAY_PLAYING;
    const long long base = live_bytes.load();
    peak_bytes = base;
    model *m = model_load(path.c_str(), 0);
    if (!m)
        return;
    const long long kept = live_bytes.load() - base, peak = peak_bytes.load() - base;
    std::printf("%s: peak %.2f MB during the load, %.2f MB kept by the model (%.2fx)\n", what, peak / 1048576.0,
                kept / 1048576.0, kept > 0 ? (double)peak / (double)kept : 0.0);
    model_release(m);
}

} // namespace

BENCHMARK(bm_ours_3ds)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_lib3ds)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_assimp_3ds)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_assimp_3ds_normals)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_ours_lwo)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_assimp_lwo)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_assimp_lwo_normals)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_compute_normals)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    report_memory("3DS torus", torus_3ds);
    report_memory("LWO2 torus", torus_lwo);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
