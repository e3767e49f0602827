// SPDX-License-Identifier: MIT
// view-bench [--keep-all] [MILLIONS...]
// view-bench --write FOLDER MILLIONS   (only writes the folder, for view_window_bench.py)
//
// For each size (1, 10 and 30 million triangles by default) writes a folder
// of ten OBJ models of wavy grids, lean as scanners export them ("v x y z" and
// "f a b c"), and times what a user waits for from the click on "Compile
// Models", doing what the window does, offscreen at 1280 x 800:
//   merge        the merge with the view's geometry, and the same merge
//                without it (the batch command's)
//   first frame  from the click: the merge, the OpenGL context made, the
//                moving picture made (SimplifiedMesh.h), uploaded and drawn,
//                finished
//   whole        from the click until the whole model is drawn as the view
//                draws it at rest: its upload and its slices
//   moving       frames a second while the camera orbits, drawing the moving
//                picture (its triangles in brackets)
//   still        frames a second drawing every triangle
//   cover        the moving picture's pixels against the whole model's, the
//                least of eight directions (two past 50 M triangles)
//   memory       the geometry's own bytes per vertex and per triangle, and the
//                process's peak memory per triangle
// With --keep-all the models give each vertex a normal ("vn x y z" after each
// "v", faces "f a//a b//b c//c") and are merged keeping everything; the bytes
// per vertex then count the normals too.
// The folders go to a temporary folder, removed afterwards.
//
// Needs an OpenGL display; under Mesa's software renderer, as the tests run:
//   tests/qt/on-display.sh build/bench/view-bench 1 10 30
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Stopwatch.h"
#include "merge/KeepAll.h"
#include "merge/Merge.h"
#include "views/ModelRenderer.h"
#include "views/ModelView.h"
#include "views/SimplifiedMesh.h"
#include "views/ViewCamera.h"

namespace {

using tessmoor::bench::Clock;
using tessmoor::bench::Seconds;

constexpr int kModels = 10;
constexpr QSize kPixels(1280, 800);

// One model: a grid of side x side vertices, two triangles a cell; with
// `normals` one normal a vertex, named by the faces.
void WriteGrid(const std::string& path, int side, int model, bool normals) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::string out;
    out.reserve(size_t{1} << 22);
    const auto flush = [&] {
        std::fwrite(out.data(), 1, out.size(), file);
        out.clear();
    };
    char line[160];  // two faces of v//vn references of 7 digits
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            const double x = model * 1.1 + i / static_cast<double>(side);
            const double y = j / static_cast<double>(side);
            const double z = 0.03 * std::sin(i * 0.05) * std::cos(j * 0.07);
            out.append(line, static_cast<size_t>(std::snprintf(line, sizeof line,
                                                               "v %.4f %.4f %.4f\r\n", x, y, z)));
            if (normals) {
                const double dx = 0.03 * 0.05 * std::cos(i * 0.05) * std::cos(j * 0.07);
                const double dy = -0.03 * 0.07 * std::sin(i * 0.05) * std::sin(j * 0.07);
                out.append(line, static_cast<size_t>(std::snprintf(
                                     line, sizeof line, "vn %.4f %.4f 1\r\n", -dx, -dy)));
            }
        }
        if (out.size() > (size_t{1} << 21)) {
            flush();
        }
    }
    for (int j = 0; j + 1 < side; ++j) {
        for (int i = 0; i + 1 < side; ++i) {
            const long v = static_cast<long>(j) * side + i + 1;
            if (normals) {
                out.append(
                    line, static_cast<size_t>(std::snprintf(
                              line, sizeof line,
                              "f %ld//%ld %ld//%ld %ld//%ld\r\nf %ld//%ld %ld//%ld %ld//%ld\r\n", v,
                              v, v + 1, v + 1, v + side + 1, v + side + 1, v, v, v + side + 1,
                              v + side + 1, v + side, v + side)));
                continue;
            }
            out.append(line, static_cast<size_t>(std::snprintf(
                                 line, sizeof line, "f %ld %ld %ld\r\nf %ld %ld %ld\r\n", v, v + 1,
                                 v + side + 1, v, v + side + 1, v + side)));
        }
        if (out.size() > (size_t{1} << 21)) {
            flush();
        }
    }
    flush();
    std::fclose(file);
}

tessmoor::MergedDocument Merge(const std::string& folder, tessmoor::Mesh* mesh, bool keepAll) {
    const std::vector<std::string> names = tessmoor::ListSourceModels(folder);
    tessmoor::MergeObserver quiet;
    tessmoor::MergeOptions options;
    options.geometry = mesh;
    if (keepAll) {
        return tessmoor::MergeKeepingAll(static_cast<int32_t>(names.size()),
                                         tessmoor::PathsInFolder(folder, names), quiet, {},
                                         tessmoor::FileSystemOpener(), options)
            .model;
    }
    return tessmoor::MergeSourceModels(static_cast<int32_t>(names.size()),
                                       tessmoor::PathsInFolder(folder, names), quiet,
                                       tessmoor::FileSystemOpener(), options);
}

// The process's peak resident memory in bytes (Linux).
double PeakMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atof(line.c_str() + 6) * 1024;
        }
    }
    return 0;
}

// Pixels of `image` that are not the background.
int64_t Covered(const QImage& image) {
    const QRgb background = tessmoor::ModelRenderer::Background().rgb();
    int64_t covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            covered += (row[x] | 0xff000000u) != (background | 0xff000000u) ? 1 : 0;
        }
    }
    return covered;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--write") {
        const double millions = std::atof(argv[3]);
        std::filesystem::create_directories(argv[2]);
        const int side = static_cast<int>(std::sqrt(millions * 1e6 / kModels / 2)) + 1;
        for (int model = 0; model < kModels; ++model) {
            char name[32];
            std::snprintf(name, sizeof name, "part%02d.obj", model);
            WriteGrid((std::filesystem::path(argv[2]) / name).string(), side, model, false);
        }
        return 0;
    }
    QGuiApplication application(argc, argv);
    std::vector<double> sizes;
    bool keepAll = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--keep-all") {
            keepAll = true;
            continue;
        }
        sizes.push_back(std::atof(argv[i]));
    }
    if (sizes.empty()) {
        sizes = {1, 10, 30};
    }
    // One context for the renderer's name; each size makes its own anew, as
    // the window makes its view on its first compile.
    {
        QOpenGLContext probe;
        QOffscreenSurface surface;
        if (!probe.create()) {
            std::fprintf(stderr, "no OpenGL context\n");
            return 1;
        }
        surface.setFormat(probe.format());
        surface.create();
        probe.makeCurrent(&surface);
        std::printf("renderer: %s\n",
                    reinterpret_cast<const char*>(probe.functions()->glGetString(GL_RENDERER)));
        probe.doneCurrent();
    }
    // From the click: the merge, the first frame (the moving picture) and the
    // whole model drawn, each finished.
    std::printf("%10s %9s %8s %10s %6s %6s %9s %8s %8s %6s %10s %6s\n", "triangles", "folder",
                "merge", "+geometry", "first", "whole", "moving", "(drawn)", "still", "cover",
                "B/v B/t", "peak");
    for (const double millions : sizes) {
        const auto folder =
            std::filesystem::temp_directory_path() / ("view-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        const int side = static_cast<int>(std::sqrt(millions * 1e6 / kModels / 2)) + 1;
        for (int model = 0; model < kModels; ++model) {
            char name[32];
            std::snprintf(name, sizeof name, "part%02d.obj", model);
            WriteGrid((folder / name).string(), side, model, keepAll);
        }
        uint64_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            bytes += entry.file_size();
        }

        Clock::time_point start = Clock::now();
        Merge(folder.string(), nullptr, keepAll).Clear();
        const double plain = Seconds(start);

        // The click.
        auto mesh = std::make_unique<tessmoor::Mesh>();
        start = Clock::now();
        tessmoor::MergedDocument document = Merge(folder.string(), mesh.get(), keepAll);
        const double withGeometry = Seconds(start);
        {
            QOpenGLContext context;
            QOffscreenSurface surface;
            context.create();
            surface.setFormat(context.format());
            surface.create();
            context.makeCurrent(&surface);
            QOpenGLFunctions* gl = context.functions();
            QOpenGLFramebufferObjectFormat format;
            format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
            QOpenGLFramebufferObject fbo(kPixels, format);
            fbo.bind();
            tessmoor::ModelRenderer moving;
            tessmoor::ModelRenderer whole;
            moving.Initialize();
            whole.Initialize();
            const std::atomic<bool> cancelled{false};
            const bool large = mesh->triangleCount > tessmoor::ModelView::kMovingTriangles;
            tessmoor::Mesh picture;
            if (large) {
                picture =
                    tessmoor::SimplifyMesh(*mesh, tessmoor::ModelView::kMovingTriangles, cancelled);
            }
            tessmoor::ModelRenderer& first = large ? moving : whole;
            first.Upload(large ? picture : *mesh);
            tessmoor::ViewCamera camera;
            camera.Fit(mesh->bounds, kPixels);
            first.Draw(camera, kPixels, -1);
            gl->glFinish();
            const double firstFrame = Seconds(start);
            if (large) {
                // As the view does at rest: the upload in steps, the whole in
                // slices, each finished before the next.
                whole.BeginUpload(*mesh);
                while (whole.UploadSome(*mesh, uint64_t{32} << 20) ==
                       tessmoor::ModelRenderer::Uploading::Going) {
                    gl->glFinish();
                }
                whole.Clear(kPixels);
                for (uint64_t at = 0; at < whole.TriangleCount();) {
                    at += whole.DrawTriangles(camera, kPixels, -1, at, 250'000);
                    gl->glFinish();
                }
            }
            const double wholeShown = Seconds(start);

            // The least share of the whole's pixels that the moving picture
            // covers, from eight directions (two past 50 M triangles, whose
            // whole takes seconds a frame).
            double cover = 1.0;
            tessmoor::ViewCamera turned = camera;
            const int directions = mesh->triangleCount > 50'000'000 ? 2 : 8;
            for (int k = 0; k < directions && large; ++k) {
                whole.Draw(turned, kPixels, -1);
                const auto still = static_cast<double>(Covered(fbo.toImage()));
                moving.Draw(turned, kPixels, -1);
                const auto shown = static_cast<double>(Covered(fbo.toImage()));
                cover = std::min(cover, still > 0 ? shown / still : 1.0);
                turned.Orbit(45.0f / 0.4f, k % 2 == 0 ? 60.0f : -60.0f);
            }

            const auto rate = [&](tessmoor::ModelRenderer& renderer, double seconds, int least) {
                int frames = 0;
                const Clock::time_point from = Clock::now();
                while (Seconds(from) < seconds || frames < least) {
                    camera.Orbit(3.0f, 0.5f);
                    renderer.Draw(camera, kPixels, -1);
                    gl->glFinish();
                    ++frames;
                }
                return frames / Seconds(from);
            };
            tessmoor::ModelRenderer& movingRenderer = large ? moving : whole;
            const double movingRate = rate(movingRenderer, 3.0, 3);
            const uint64_t drawn = movingRenderer.DrawnTriangles();
            const double still = rate(whole, 3.0, 1);
            const double peak = PeakMemory();
            moving.Release();
            whole.Release();
            fbo.release();
            context.doneCurrent();
            double positionBytes = 0;
            double triangleBytes = 0;
            for (const tessmoor::MeshPiece& piece : mesh->pieces) {
                positionBytes += static_cast<double>(
                    (piece.positions.capacity() + piece.normals.capacity()) * sizeof(float));
                triangleBytes += static_cast<double>(piece.triangles.capacity() * sizeof(uint32_t));
            }
            const auto triangles = static_cast<double>(mesh->triangleCount);
            std::printf(
                "%9.1fM %7.0fMB %7.2fs %9.2fs %5.2fs %5.2fs %7.1f/s %7.2fM %6.1f/s %5.1f%% "
                "%5.1f %4.1f %5.0fB\n",
                triangles / 1e6, static_cast<double>(bytes) / 1e6, plain, withGeometry, firstFrame,
                wholeShown, movingRate, static_cast<double>(drawn) / 1e6, still, 100 * cover,
                positionBytes / static_cast<double>(mesh->vertexCount), triangleBytes / triangles,
                peak / triangles);
            std::fflush(stdout);
        }
        std::filesystem::remove_all(folder);
        (void)document;
    }
    return 0;
}
