// Frames per second of the engine's main loop against a bare SDL/GL loop
// doing the same clear, quad and swap, on the display in DISPLAY (run it
// under xvfb-run).
// Usage: loop_bench TESSERA_BINARY FONT.tga PICTURE.bmp [SECONDS [ROUNDS]] [--short]
// (--short: one round of half a second, for the test suite)
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include "bench_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

double bare_loop(const char *picture, bool with_quad, double seconds)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "loop_bench: bare loop: %s\n", SDL_GetError());
        return 0;
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    if (!SDL_SetVideoMode(640, 480, 0, SDL_HWSURFACE | SDL_OPENGL)) {
        std::fprintf(stderr, "loop_bench: bare loop: %s\n", SDL_GetError());
        SDL_Quit();
        return 0;
    }
    GLuint tex = 0;
    if (with_quad) {
        SDL_Surface *img = SDL_LoadBMP(picture);
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        // The texture as a background section makes it: clamped, mipmapped,
        // stored compressed.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 1);
        if (img) {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB, img->w, img->h, 0, GL_BGR, GL_UNSIGNED_BYTE,
                         img->pixels);
            SDL_FreeSurface(img);
        }
        glEnable(GL_TEXTURE_2D);
    }
    glViewport(0, 60, 640, 360);
    Uint32 start = SDL_GetTicks();
    long frames = 0;
    while (SDL_GetTicks() - start < seconds * 1000) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (with_quad) {
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            glOrtho(0, 1, 0, 1, -1, 1);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 1);
            glVertex2f(0, 0);
            glTexCoord2f(1, 1);
            glVertex2f(1, 0);
            glTexCoord2f(1, 0);
            glVertex2f(1, 1);
            glTexCoord2f(0, 0);
            glVertex2f(0, 1);
            glEnd();
        }
        glFlush();
        SDL_GL_SwapBuffers();
        frames++;
    }
    double fps = frames / ((SDL_GetTicks() - start) * 0.001);
    SDL_Quit();
    return fps;
}

// Each bare loop runs in a child process of its own, so every round starts
// with a fresh SDL and GL as the engine does. A child that measured nothing
// (its window refused, or it died: the display is shared with the other
// tests) says why and is tried again, twice at most.
double bare_loop_child(const char *picture, bool with_quad, double seconds)
{
    for (int attempt = 1; attempt <= 3; attempt++) {
        int fd[2];
        if (pipe(fd) != 0)
            return 0;
        pid_t pid = fork();
        if (pid == 0) {
            close(fd[0]);
            double fps = bare_loop(picture, with_quad, seconds);
            if (write(fd[1], &fps, sizeof fps) != sizeof fps)
                _exit(1);
            _exit(0);
        }
        close(fd[1]);
        double fps = 0;
        if (read(fd[0], &fps, sizeof fps) != sizeof fps)
            fps = 0;
        close(fd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (fps > 0)
            return fps;
        if (WIFSIGNALED(status))
            std::fprintf(stderr, "loop_bench: bare loop %d of 3 died of signal %d\n", attempt, WTERMSIG(status));
        else
            std::fprintf(stderr, "loop_bench: bare loop %d of 3 measured nothing (exit %d)\n", attempt,
                         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return 0;
}

// Runs the engine with `bench 1` for the given seconds; frames per second
// from its score (frames / time * 166.66667).
double engine_loop(const std::string &binary, const std::string &sections, const std::string &font,
                   const std::string &picture, double seconds)
{
    fs::path dir = fs::temp_directory_path() / ("tessera-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "data/fonts");
    fs::copy_file(font, dir / "data/fonts/font.tga", fs::copy_options::overwrite_existing);
    fs::copy_file(picture, dir / "data/picture.bmp", fs::copy_options::overwrite_existing);
    std::ofstream(dir / "main.kvx") << "sound 0\nbench 1\ndemo_end " << seconds << "\n" << sections
                                    << "[loading]\nstart 1000\nend 1001\nstring data/fonts/font.tga\n"
                                       "string data/fonts/font.tga\nparam 1 1 1 1 0.2 0.1 0.8 0.14\n"
                                       "param 1 1 1 1 0.19 0.09 0.81 0.15 0.003\n";
    std::string cmd = binary + " --batch " + dir.string() + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    double score = 0;
    char line[256];
    while (p && fgets(line, sizeof line, p))
        std::sscanf(line, "Score: %lf", &score);
    if (p)
        pclose(p);
    fs::remove_all(dir);
    return score / 166.66667;
}

} // namespace

int main(int argc, char **argv)
{
    const bool short_mode = bench_take_short_mode(&argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: loop_bench TESSERA_BINARY FONT.tga PICTURE.bmp [SECONDS [ROUNDS]] [--short]\n");
        return 2;
    }
    double seconds = argc > 4 ? std::atof(argv[4]) : 3;
    // The display is shared with everything else on the machine: each
    // variant runs in many interleaved rounds; the spread is shown with the
    // median.
    int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 9;
    if (short_mode) {
        seconds = 0.5;
        rounds = 1;
    }
    const std::string image_section = "[background]\nstart 0\nend 1000\nsA data/picture.bmp\n";
    std::vector<double> r[4];
    for (int i = 0; i < rounds; i++) {
        r[0].push_back(bare_loop_child(argv[3], false, seconds));
        r[1].push_back(engine_loop(argv[1], "", argv[2], argv[3], seconds));
        r[2].push_back(bare_loop_child(argv[3], true, seconds));
        r[3].push_back(engine_loop(argv[1], image_section, argv[2], argv[3], seconds));
    }
    double m[4];
    for (int k = 0; k < 4; k++) {
        std::sort(r[k].begin(), r[k].end());
        m[k] = r[k][(size_t)rounds / 2];
    }
    std::printf("%d rounds of %g s; frames per second min / median / max\n", rounds, seconds);
    const char *names[4] = {"empty, bare", "empty, engine", "one image, bare", "one image, engine"};
    for (int k = 0; k < 4; k++)
        std::printf("%-20s %8.0f %8.0f %8.0f\n", names[k], r[k].front(), m[k], r[k].back());
    std::printf("overhead of the engine (medians): empty %.1f%%, one image %.1f%%\n", (m[0] / m[1] - 1) * 100,
                (m[2] / m[3] - 1) * 100);
    bool measured = true;
    for (int k = 0; k < 4; k++)
        measured = bench_figure(r[k].front(), names[k]) && measured;
    return measured ? 0 : 1;
}
