// SPDX-License-Identifier: MIT
// The model view's drawing, offscreen in a framebuffer (Mesa's software
// renderer where there is no GPU): two cubes of two source models, merged by
// the engine, at known places on screen in their own colours, as the camera
// orbits, zooms, pans and fits, and with one of them highlighted; the moving
// picture of a large mesh and its whole drawn in slices; and meshes that give
// the drawing nothing sensible to draw.
#include <gtest/gtest.h>

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "merge/Merge.h"
#include "views/ModelRenderer.h"
#include "views/SimplifiedMesh.h"
#include "views/ViewCamera.h"

namespace tessmoor {
namespace {

// Renders meshes into an offscreen framebuffer and judges the result by what single pixels show.
// Model text goes through the merge engine into a Mesh, or a Mesh is filled by hand; it is
// uploaded to a renderer, drawn through the shared camera and read back as an image, whose pixels
// are then classified by colour. The Render fixture holds the context, framebuffer, renderer and
// camera, and the other fixtures build on it. A mesh has to be uploaded and the camera fitted
// before drawing, and a camera change shows only in the next drawing.
constexpr QSize kPixels(240, 160);
// Both marks are negative so that they can't collide with a part number, which counts from 0.
constexpr int kBackground = -1;
constexpr int kFaded = -2;

// A cube of side 1 around (x, y, z), as an exporter writes it: quads.
std::string Cube(float x, float y, float z) {
    std::string obj = "# cube\r\n";
    for (const char* corner :
         {"0 0 0", "1 0 0", "1 1 0", "0 1 0", "0 0 1", "1 0 1", "1 1 1", "0 1 1"}) {
        // Each corner digit sits at an even place in its string, so 2 * axis skips the spaces. For
        // x = -2 and digit 1 the coordinate is -2 - 0.5 + 1 = -1.5.
        obj += "v";
        for (int axis = 0; axis < 3; ++axis) {
            const float at = (axis == 0 ? x : axis == 1 ? y : z) - 0.5f + (corner[2 * axis] - '0');
            obj += " " + std::to_string(at);
        }
        obj += "\r\n";
    }
    // OBJ numbers vertices from 1, in the order the corners were written above. All six quads are
    // wound alike, so their normals point to the same side of the surface.
    for (const char* face :
         {"f 1 2 3 4", "f 5 8 7 6", "f 1 5 6 2", "f 2 6 7 3", "f 3 7 8 4", "f 5 1 4 8"}) {
        obj += std::string(face) + "\r\n";
    }
    return obj;
}

// Runs the merge on in-memory files and returns the geometry it collects through options.geometry.
// The order of the models matters: the tests take models[0] to be part 0.
Mesh Merged(const std::vector<std::string>& models) {
    MemoryOpener opener;
    for (size_t k = 0; k < models.size(); ++k) {
        opener.files["/m/" + std::to_string(k) + ".obj"] = models[k];
    }
    Mesh mesh;
    MergeOptions options;
    options.geometry = &mesh;
    MergeObserver quiet;
    // The path made here must match the key under which the model was stored above, or the opener
    // has no such file.
    MergeSourceModels(
        static_cast<int32_t>(models.size()),
        [](int32_t k) { return "/m/" + std::to_string(k) + ".obj"; }, quiet, opener, options);
    return mesh;
}

// What a pixel shows: the background, or the part whose colour, lit by some
// light between a third and the whole, comes nearest; kFaded when that is a
// part's faded colour.
int Shown(QRgb pixel) {
    const QColor background = ModelRenderer::Background();
    const double p[3] = {qRed(pixel) / 255.0, qGreen(pixel) / 255.0, qBlue(pixel) / 255.0};
    const double b[3] = {background.redF(), background.greenF(), background.blueF()};
    // The three channel differences are summed, so a pixel may be off by less than 0.05 in total,
    // on a scale of 0 to 1 a channel, and still count as background.
    if (std::abs(p[0] - b[0]) + std::abs(p[1] - b[1]) + std::abs(p[2] - b[2]) < 0.05) {
        return kBackground;
    }
    int best = kBackground;
    double nearest = 1e9;
    // Candidates 0 to 9 are the parts' own colours, 10 to 19 the same ten faded. A part numbered
    // 10 or more has no answer of its own here.
    for (int k = 0; k < 20; ++k) {
        const QColor colour = ModelRenderer::PartColour(k % 10);
        double c[3] = {colour.redF(), colour.greenF(), colour.blueF()};
        if (k >= 10) {
            for (double& value : c) {
                // Fading keeps a fifth of the colour and mixes in grey: a channel of 1.0 becomes
                // 0.576, one of 0.0 becomes 0.376. This has to follow the renderer's own fading,
                // or faded parts are no longer recognised.
                value = 0.2 * value + 0.8 * 0.47;
            }
        }
        // The least-squares brightness: the factor that brings the candidate closest to the pixel.
        // A pixel at exactly half a part's colour gives 0.5 and a distance of 0. The clamp stops a
        // very dark or very bright pixel from matching a hue it merely scales to. The division
        // needs a candidate that isn't pure black.
        const double light = std::clamp(
            (p[0] * c[0] + p[1] * c[1] + p[2] * c[2]) / (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]),
            0.3, 1.05);
        const double distance =
            std::hypot(p[0] - light * c[0], p[1] - light * c[1], p[2] - light * c[2]);
        // Strictly less, so on a tie the earlier candidate wins, and a part's own colour goes
        // before a faded one.
        if (distance < nearest) {
            nearest = distance;
            best = k < 10 ? k : kFaded;
        }
    }
    return best;
}

// Sets up one OpenGL context and framebuffer per test. The framebuffer stays bound for the whole
// test, so a second renderer made in a test draws into the same picture.
class Render : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order is fixed: the surface takes the format the context ended up with, the context
        // must be current before the framebuffer is made, and the renderer initialises last. A
        // failed ASSERT leaves SetUp at once, and googletest then skips the test body but still
        // runs TearDown.
        ASSERT_TRUE(context_.create()) << "no OpenGL context (Mesa's libgl1-mesa-dri?)";
        surface_.setFormat(context_.format());
        surface_.create();
        ASSERT_TRUE(context_.makeCurrent(&surface_));
        QOpenGLFramebufferObjectFormat format;
        // The depth buffer lets nearer faces hide farther ones whatever order the triangles are
        // drawn in.
        format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        fbo_ = std::make_unique<QOpenGLFramebufferObject>(kPixels, format);
        ASSERT_TRUE(fbo_->bind());
        ASSERT_TRUE(renderer_.Initialize()) << renderer_.Problem().toStdString();
    }
    void TearDown() override {
        // Without a created context there is nothing to free. Otherwise the OpenGL objects have to
        // go while the context is still current, so doneCurrent comes last.
        if (context_.isValid()) {
            renderer_.Release();
            fbo_.reset();
            context_.doneCurrent();
        }
    }

    // Draws the uploaded mesh through the camera as it stands now and reads the picture back; -1
    // highlights no part.
    QImage Draw(int highlighted = -1) {
        renderer_.Draw(camera_, kPixels, highlighted);
        return Image();
    }
    QImage Image() {
        QImage image = fbo_->toImage();
        // Setting the variable to a folder keeps each picture read back as a PNG, named after the
        // test and a number counting from 1. The result of the save isn't checked, so it can't
        // fail a test.
        if (const QByteArray keep = qgetenv("TESSMOOR_KEEP_RENDERS"); !keep.isEmpty()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            image.save(
                QString::fromUtf8(keep) +
                QStringLiteral("/%1-%2.png").arg(QString::fromUtf8(test->name())).arg(++drawn_));
        }
        return image;
    }
    // Rounds to the nearest pixel; the point must lie inside the image.
    int At(const QImage& image, QPointF point) const { return Shown(image.pixel(point.toPoint())); }
    int Count(const QImage& image, int shown) const {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                count += Shown(image.pixel(x, y)) == shown ? 1 : 0;
            }
        }
        return count;
    }

    // Declared before the framebuffer and the renderer because members are destroyed in reverse
    // order, so the context outlives both.
    QOpenGLContext context_;
    QOffscreenSurface surface_;
    std::unique_ptr<QOpenGLFramebufferObject> fbo_;
    ModelRenderer renderer_;
    ViewCamera camera_;
    int drawn_ = 0;
};

// Two unit cubes centred at x = -2 and x = 2, so there are three units of empty space between them
// for the background to show through.
class TwoCubes : public Render {
  protected:
    void SetUp() override {
        Render::SetUp();
        mesh_ = Merged({Cube(-2, 0, 0), Cube(2, 0, 0)});
        ASSERT_EQ(mesh_.parts.size(), 2u);
        ASSERT_TRUE(renderer_.Upload(mesh_));
        camera_.Fit(mesh_.bounds);
    }
    // These three project through the camera as it is at the call. A test that needs a place from
    // before a camera move has to store it first.
    QPointF Left() const { return camera_.Project({-2, 0, 0}, kPixels); }
    QPointF Right() const { return camera_.Project({2, 0, 0}, kPixels); }
    QPointF Between() const { return camera_.Project({0, 0, 0}, kPixels); }

    Mesh mesh_;
};

TEST_F(TwoCubes, showEachModelInItsColourWhereItStands) {
    const QImage image = Draw();
    // Fitted: the pair is centred, the first model on the left.
    EXPECT_NEAR(Between().x(), kPixels.width() / 2.0, 1.0);
    EXPECT_NEAR(Between().y(), kPixels.height() / 2.0, 1.0);
    EXPECT_LT(Left().x(), kPixels.width() / 3.0);
    EXPECT_GT(Right().x(), 2 * kPixels.width() / 3.0);
    EXPECT_EQ(At(image, Left()), 0);
    EXPECT_EQ(At(image, Right()), 1);
    EXPECT_EQ(At(image, Between()), kBackground);
    EXPECT_EQ(At(image, {2, 2}), kBackground);
    // Lit: the faces seen differ in brightness, not in hue.
    EXPECT_GT(Count(image, 0), 200);
    EXPECT_GT(Count(image, 1), 200);
    // Two cubes of six quads, each quad split into two triangles: 2 * 6 * 2 = 24.
    EXPECT_EQ(renderer_.DrawnTriangles(), 24u);
}

TEST_F(TwoCubes, fitIntoWideAndNarrowViews) {
    for (const QSize viewport : {QSize(400, 100), QSize(100, 400), QSize(300, 300)}) {
        SCOPED_TRACE(std::to_string(viewport.width()) + " x " + std::to_string(viewport.height()));
        camera_.Fit(mesh_.bounds, viewport);
        QRectF seen;
        // The x values are the outer and inner sides of both cubes, which with y and z gives all
        // 16 corners. Nothing is drawn here; the projection alone is tested.
        for (const float x : {-2.5f, -1.5f, 1.5f, 2.5f}) {
            for (const float y : {-0.5f, 0.5f}) {
                for (const float z : {-0.5f, 0.5f}) {
                    const QPointF at = camera_.Project({x, y, z}, viewport);
                    // A null rectangle marks that no corner has been added yet. Each point gets a
                    // tiny size because QRectF treats a rectangle without width and height as
                    // null, and united ignores those.
                    seen = seen.isNull() ? QRectF(at, QSizeF(0.01, 0.01))
                                         : seen.united(QRectF(at, QSizeF(0.01, 0.01)));
                }
            }
        }
        // Inside, with a margin on every side.
        const double margin = 0.03 * std::min(viewport.width(), viewport.height());
        EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(viewport))
                        .adjusted(margin, margin, -margin, -margin)
                        .contains(seen));
        // Not lost in the distance either: the pair spans a good part of the
        // narrower side.
        EXPECT_GT(std::max(seen.width(), seen.height()),
                  0.4 * std::min(viewport.width(), viewport.height()));
    }
}

TEST_F(TwoCubes, changeSidesWhenOrbitedHalfWayRound) {
    const QPointF left = Left();
    const QPointF right = Right();
    // Orbit takes pointer travel, and the test counts on 0.4 degrees a unit: 180 / 0.4 = 450 units
    // for half a turn.
    camera_.Orbit(180.0f / 0.4f, 0.0f);
    const QImage image = Draw();
    EXPECT_EQ(At(image, left), 1);
    EXPECT_EQ(At(image, right), 0);
    EXPECT_GT(Left().x(), Right().x());
}

TEST_F(TwoCubes, growTowardThePointerWhenZoomed) {
    const QPointF pointer = Left();
    const int before = Count(Draw(), 0);
    camera_.Zoom(3.0f, pointer, kPixels);
    const QImage image = Draw();
    // The point under the pointer stays there; the model there grows.
    EXPECT_NEAR(Left().x(), pointer.x(), 1.0);
    EXPECT_NEAR(Left().y(), pointer.y(), 1.0);
    EXPECT_EQ(At(image, pointer), 0);
    EXPECT_GT(Count(image, 0), 2 * before);
    // Three steps in and six out leave the camera farther away than when fitted, so the cube must
    // cover fewer pixels than at first.
    camera_.Zoom(-6.0f, pointer, kPixels);
    EXPECT_LT(Count(Draw(), 0), before);
}

TEST_F(TwoCubes, comeBackWhenFittedAfterPanAndZoom) {
    const QImage fitted = Draw();
    camera_.Pan(60, -30, kPixels);
    camera_.Zoom(2.0f, {10, 10}, kPixels);
    const QImage moved = Draw();
    // Shows that the pan and zoom changed the picture; otherwise the comparison after fitting
    // again would prove nothing.
    EXPECT_NE(moved, fitted);
    EXPECT_EQ(At(moved, Left()), 0) << "pan moves the model with the pointer";
    camera_.Fit(mesh_.bounds);
    EXPECT_EQ(Draw(), fitted);
}

TEST_F(TwoCubes, fadeAllButTheHighlightedModel) {
    const QImage plain = Draw();
    const QImage highlighted = Draw(1);
    EXPECT_EQ(At(highlighted, Left()), kFaded);
    EXPECT_EQ(At(highlighted, Right()), 1);
    // The highlighted model must keep its exact pixel value, not just a colour that still
    // classifies as its own.
    EXPECT_EQ(highlighted.pixel(Right().toPoint()), plain.pixel(Right().toPoint()));
    EXPECT_EQ(At(Draw(0), Left()), 0);
    EXPECT_EQ(At(Draw(0), Right()), kFaded);
}

// Two wavy grids of many small triangles side by side, more than a moving
// view draws, each `side` vertices square.
Mesh TwoGrids(int side) {
    Mesh mesh;
    for (int model = 0; model < 2; ++model) {
        MeshPiece& piece = mesh.pieces.emplace_back();
        MeshPart& part = mesh.parts.emplace_back();
        part.firstVertex = mesh.vertexCount;
        part.firstTriangle = mesh.triangleCount;
        // Triangle indices count through the whole mesh, not within a piece. With side 800 the
        // second grid's first vertex is 640,000. The mesh totals must therefore be read here,
        // before this grid is added to them below.
        const auto base = static_cast<uint32_t>(mesh.vertexCount);
        for (int j = 0; j < side; ++j) {
            for (int i = 0; i < side; ++i) {
                // The second grid starts at x = 2 * side, one grid's width clear of the first, so
                // the two can be told apart on screen.
                const float at[3] = {static_cast<float>(model * 2 * side + i),
                                     static_cast<float>(j),
                                     40.0f * std::sin(static_cast<float>(i) * 0.02f) *
                                         std::cos(static_cast<float>(j) * 0.03f)};
                piece.positions.insert(piece.positions.end(), at, at + 3);
                part.bounds.Add(at);
                // The last row and column have no neighbour to form a square with, which leaves
                // (side - 1) squared squares of two triangles each.
                if (i + 1 < side && j + 1 < side) {
                    const uint32_t v = base + static_cast<uint32_t>(j * side + i);
                    const auto s = static_cast<uint32_t>(side);
                    piece.triangles.insert(piece.triangles.end(),
                                           {v, v + 1, v + s + 1, v, v + s + 1, v + s});
                }
            }
        }
        part.vertexCount = piece.positions.size() / 3;
        part.triangleCount = part.faceCount = piece.triangles.size() / 3;
        mesh.vertexCount += part.vertexCount;
        mesh.triangleCount += part.triangleCount;
        mesh.bounds.Add(part.bounds);
    }
    return mesh;
}

// The moving picture keeps the surface: in far fewer triangles it covers
// nearly every pixel the whole mesh covers, each part in its own colour and
// nowhere else, from every side; the whole drawn a slice at a time is the
// whole drawn at once.
TEST_F(Render, movingPictureCoversWhatTheWholeCoversInFewTriangles) {
    const Mesh mesh = TwoGrids(800);  // 2 * 799 * 799 triangles a grid
    constexpr uint64_t kBudget = 100'000;
    const std::atomic<bool> cancelled{false};
    const Mesh picture = SimplifyMesh(mesh, kBudget, cancelled, 3);
    ASSERT_EQ(picture.parts.size(), 2u);
    // The budget is a target rather than a hard limit: anything between 25,000 and 200,000
    // triangles passes.
    EXPECT_LT(picture.triangleCount, 2 * kBudget);
    EXPECT_GT(picture.triangleCount, kBudget / 4);
    // The parts' triangles must lie one after the other without a gap.
    EXPECT_EQ(picture.parts[1].firstTriangle, picture.parts[0].triangleCount);
    EXPECT_EQ(picture.parts[1].faceCount, mesh.parts[1].faceCount) << "the legend's counts";
    // A renderer of its own, so the whole mesh and the picture stay uploaded side by side. It is
    // destroyed at the end of the test body, while the context is still current.
    ModelRenderer moving;
    ASSERT_TRUE(moving.Initialize());
    ASSERT_TRUE(moving.Upload(picture));
    ASSERT_TRUE(renderer_.Upload(mesh));
    camera_.Fit(mesh.bounds, kPixels);
    for (int turn = 0; turn < 4; ++turn) {
        SCOPED_TRACE(turn);
        const QImage still = Draw();
        EXPECT_EQ(renderer_.DrawnTriangles(), mesh.triangleCount);
        moving.Draw(camera_, kPixels, -1);
        const QImage shown = Image();
        for (int part = 0; part < 2; ++part) {
            int covered = 0;
            int spilled = 0;
            for (int y = 0; y < kPixels.height(); ++y) {
                for (int x = 0; x < kPixels.width(); ++x) {
                    const bool there = Shown(still.pixel(x, y)) == part;
                    const bool drawn = Shown(shown.pixel(x, y)) == part;
                    // Covered counts pixels where both pictures show the part, spilled those where
                    // only the simplified one does. If the whole covers 1,000 pixels, at least 900
                    // must be covered and at most 100 spilled.
                    covered += there && drawn ? 1 : 0;
                    spilled += !there && drawn ? 1 : 0;
                }
            }
            const int wanted = Count(still, part);
            ASSERT_GT(wanted, 200);
            EXPECT_GE(covered, 0.9 * wanted) << "part " << part;
            EXPECT_LE(spilled, 0.1 * wanted) << "part " << part;
        }

        renderer_.Clear(kPixels);
        // Advances by what was really drawn, which may be less than the 77,777 asked for. Full
        // slices make 33 calls for the 2,553,604 triangles, and the 17th crosses from the first
        // grid into the second. The ASSERT on zero keeps the loop from running forever.
        for (uint64_t at = 0; at < mesh.triangleCount;) {
            const uint64_t drawn = renderer_.DrawTriangles(camera_, kPixels, 1, at, 77'777);
            ASSERT_GT(drawn, 0u);
            at += drawn;
        }
        EXPECT_EQ(Image(), Draw(1));
        // The tilts add up to 0, 60, -30 and 30 units over the four views drawn, so the grids are
        // seen from either side of the starting tilt.
        camera_.Orbit(70.0f / 0.4f, turn % 2 == 0 ? 60.0f : -90.0f);
    }

    // A mesh within the budget comes back whole; one called off, empty.
    const Mesh whole = SimplifyMesh(mesh, mesh.triangleCount, cancelled);
    EXPECT_EQ(whole.triangleCount, mesh.triangleCount);
    EXPECT_EQ(whole.vertexCount, mesh.vertexCount);
    const std::atomic<bool> calledOff{true};
    EXPECT_EQ(SimplifyMesh(mesh, kBudget, calledOff).triangleCount, 0u);
}

// Triangles that each span the model (a soup, as the benchmarks' generated
// models are) have a surface far larger than their bounds: cells sized from
// it alone swallowed every triangle, and the moving picture showed nothing.
TEST_F(Render, movingPictureOfATriangleSoupStillShowsIt) {
    Mesh mesh;
    MeshPiece& piece = mesh.pieces.emplace_back();
    MeshPart& part = mesh.parts.emplace_back();
    // A fixed seed gives the same soup on every run. The unsigned arithmetic wraps by definition;
    // the top 24 bits, which a float holds exactly, are scaled to run from -100 up to 100.
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 200.0f - 100.0f;
    };
    constexpr uint32_t kTriangles = 150'000;
    for (uint32_t v = 0; v < 3 * kTriangles; ++v) {
        // Braced initialisers are evaluated left to right, so x, y and z take their numbers in a
        // fixed order on every compiler.
        const float at[3] = {next(), next(), next()};
        piece.positions.insert(piece.positions.end(), at, at + 3);
        part.bounds.Add(at);
        // Each triangle has three vertices to itself, so no edges are shared.
        piece.triangles.push_back(v);
    }
    part.vertexCount = mesh.vertexCount = 3 * kTriangles;
    part.triangleCount = part.faceCount = mesh.triangleCount = kTriangles;
    mesh.bounds = part.bounds;
    const std::atomic<bool> cancelled{false};
    const Mesh picture = SimplifyMesh(mesh, 50'000, cancelled, 3);
    EXPECT_LT(picture.triangleCount, 100'000u) << "small enough to move";
    ModelRenderer moving;
    ASSERT_TRUE(moving.Initialize());
    ASSERT_TRUE(moving.Upload(picture));
    ASSERT_TRUE(renderer_.Upload(mesh));
    camera_.Fit(mesh.bounds, kPixels);
    const int wanted = Count(Draw(), 0);
    moving.Draw(camera_, kPixels, -1);
    const int shown = Count(Image(), 0);
    ASSERT_GT(wanted, 200);
    EXPECT_GE(shown, 0.9 * wanted) << picture.triangleCount << " triangles";
}

TEST_F(Render, lightsBySourceNormalsWhenEveryVertexHasOne) {
    // A square seen at a slant: lit by its face's normal it is darker than
    // its colour; with normals that point at the viewer it shows the colour
    // itself.
    Mesh mesh;
    MeshPiece& piece = mesh.pieces.emplace_back();
    piece.positions = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    piece.triangles = {0, 1, 2, 0, 2, 3};
    MeshPart& part = mesh.parts.emplace_back();
    part.vertexCount = mesh.vertexCount = 4;
    part.triangleCount = mesh.triangleCount = 2;
    for (size_t i = 0; i < piece.positions.size(); i += 3) {
        mesh.bounds.Add(&piece.positions[i]);
    }
    camera_.Fit(mesh.bounds);
    // The centre lies on the diagonal where the two triangles meet, but both share one plane and
    // normal, so either gives the same colour.
    const QPoint centre = camera_.Project({0, 0, 0}, kPixels).toPoint();
    const QColor colour = ModelRenderer::PartColour(0);

    ASSERT_FALSE(mesh.HasNormals());
    ASSERT_TRUE(renderer_.Upload(mesh));
    const QColor byFace = QColor::fromRgb(Draw().pixel(centre));
    EXPECT_EQ(Shown(byFace.rgb()), 0);
    EXPECT_LT(byFace.blue(), colour.blue() - 10);

    // A rotation's transpose is its inverse, so this turns the view's z axis, which points at the
    // viewer, back into the model's own space.
    const QVector3D towardViewer = camera_.Rotation().transposed().map(QVector3D(0, 0, 1));
    for (int vertex = 0; vertex < 4; ++vertex) {
        // The piece is a reference into the mesh, so this changes the mesh itself. Four normals
        // match the four positions, and the mesh must be uploaded again for them to show.
        piece.normals.insert(piece.normals.end(),
                             {towardViewer.x(), towardViewer.y(), towardViewer.z()});
    }
    ASSERT_TRUE(mesh.HasNormals());
    ASSERT_TRUE(renderer_.Upload(mesh));
    const QColor bySource = QColor::fromRgb(Draw().pixel(centre));
    EXPECT_NEAR(bySource.red(), colour.red(), 3);
    EXPECT_NEAR(bySource.green(), colour.green(), 3);
    EXPECT_NEAR(bySource.blue(), colour.blue(), 3);
}

struct OddCase {
    const char* name;
    std::vector<std::string> models;
};

// The numbers sit at the limits of float, whose maximum is about 3.4e38: 1e38 fits but its square
// doesn't, and 1e39 doesn't fit at all. Around 1e7 neighbouring floats are 1 apart, so that
// triangle's short sides are a single step long. The names become test names, so they must be
// unique and made of letters, digits or underscores.
const OddCase kOddMeshes[] = {
    {"EmptyMerge", {}},
    {"ModelsWithNothing", {"", "# only a comment\r\n"}},
    {"ModelWithoutFaces", {"v 0 0 0\nv 1 0 0\nv 0 1 0\n"}},
    {"SinglePoint", {"v 3 4 5\n"}},
    {"SinglePointAndAFaceOfIt", {"v 3 4 5\nf 1 1 1\n"}},
    {"NotANumber", {"v nan 0 0\nv 1 nan 0\nv 0 1 x\nf 1 2 3\n", Cube(0, 0, 0)}},
    {"Huge", {"v 1e38 1e38 -1e38\nv -1e38 1e38 1e38\nv 1e38 -1e38 1e38\nf 1 2 3\n"}},
    {"BeyondFloats", {"v 1e39 0 0\nv 0 -1e300 0\nv 0 0 1\nf 1 2 3\n", Cube(1, 1, 1)}},
    {"TinyAndFarAway", {"v 1e7 1e7 1e7\nv 1.0000001e7 1e7 1e7\nv 1e7 1.0000001e7 1e7\nf 1 2 3\n"}},
};

class OddMeshes : public Render, public ::testing::WithParamInterface<OddCase> {};

TEST_P(OddMeshes, drawWithoutAFault) {
    const Mesh mesh = Merged(GetParam().models);
    ASSERT_TRUE(renderer_.Upload(mesh));
    camera_.Fit(mesh.bounds);
    // A NaN or infinity from the bounds would spread to everything projected through the camera.
    for (const float value : {camera_.Distance(), camera_.Target().x(), camera_.Target().y()}) {
        EXPECT_TRUE(std::isfinite(value));
    }
    // Part 0 is highlighted even where the mesh has no parts. The orbit and zoom below carry over,
    // so the second pass also sees the mesh from another side.
    for (int highlighted : {-1, 0}) {
        const QImage image = Draw(highlighted);
        EXPECT_EQ(image.size(), kPixels);
        EXPECT_EQ(At(image, {1, 1}), kBackground);
        camera_.Orbit(30, 20);
        camera_.Zoom(2, {5, 5}, kPixels);
        // Their moving picture too, made as small as it gets.
        const std::atomic<bool> cancelled{false};
        ModelRenderer moving;
        ASSERT_TRUE(moving.Initialize());
        ASSERT_TRUE(moving.Upload(SimplifyMesh(mesh, 0, cancelled)));
        moving.Draw(camera_, kPixels, highlighted);
    }
    // With no triangles or no parts, all 240 * 160 = 38,400 pixels must stay background.
    if (mesh.triangleCount == 0 || mesh.parts.empty()) {
        EXPECT_EQ(Count(Draw(), kBackground), kPixels.width() * kPixels.height());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OddMeshes, ::testing::ValuesIn(kOddMeshes),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tessmoor
