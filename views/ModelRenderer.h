// SPDX-License-Identifier: MIT
// Draws a mesh with OpenGL into whatever framebuffer is bound: each part in
// its palette colour, lit from the viewer by the source's normals when every
// vertex has one and by each face's own normal otherwise. While the view
// moves it may draw a sample of every part's triangles instead of all.
#pragma once

#include <QColor>
#include <QOpenGLFunctions>
#include <QSize>
#include <QString>
#include <memory>
#include <vector>

#include "platform/Mesh.h"

class QOpenGLShaderProgram;

namespace tessmoor {

class ViewCamera;

class ModelRenderer : protected QOpenGLFunctions {
  public:
    ModelRenderer();
    ~ModelRenderer();
    ModelRenderer(const ModelRenderer&) = delete;
    ModelRenderer& operator=(const ModelRenderer&) = delete;

    // In the current context, once. False when it cannot draw there; Problem
    // then says why in one line.
    bool Initialize();
    const QString& Problem() const { return problem_; }

    // Copies `mesh` to the graphics memory (replacing what was there) and keeps
    // what it needs to draw each part; the mesh itself is not kept. False, with
    // Problem set, when the graphics memory cannot hold it.
    bool Upload(const Mesh& mesh);
    // Frees the graphics memory, in the current context.
    void Release();

    // Clears the framebuffer and draws. `highlighted`: the part shown in its
    // full colour, the others faded; -1 for none. `sampled`: every part by a
    // sample of at most about kMovingTriangles triangles in all.
    void Draw(const ViewCamera& camera, QSize pixels, int highlighted, bool sampled);

    // Triangles drawn by the last Draw.
    uint64_t DrawnTriangles() const { return drawn_; }

    static QColor PartColour(int part);
    static QColor Background();
    static constexpr uint64_t kMovingTriangles = 250'000;

  private:
    struct Range {
        uint64_t first = 0;
        uint64_t count = 0;
    };
    void DrawRanges(GLuint indices, const std::vector<Range>& ranges, int highlighted);

    QString problem_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    bool initialized_ = false;
    bool uintIndices_ = true;
    GLuint positions_ = 0;
    GLuint normals_ = 0;
    GLuint triangles_ = 0;
    GLuint sample_ = 0;
    std::vector<Range> parts_;
    std::vector<Range> sampledParts_;
    uint64_t vertexCount_ = 0;
    uint64_t drawn_ = 0;
};

}  // namespace tessmoor
