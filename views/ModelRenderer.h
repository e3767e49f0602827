// SPDX-License-Identifier: MIT
// Draws a mesh with OpenGL into whatever framebuffer is bound: each part in
// its palette colour, lit from the viewer by the source's normals when every
// vertex has one and by each face's own normal otherwise. A large mesh may be
// uploaded a step at a time and drawn a run of its triangles at a time, so
// that neither holds the thread it runs on for long.
#pragma once

#include <QColor>
#include <QOpenGLFunctions>
#include <QSize>
#include <QString>
#include <memory>
#include <vector>

#include "model/Mesh.h"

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
    // The same a step at a time: BeginUpload frees what was there and makes
    // room, each UploadSome copies about `bytes` more of the same mesh.
    enum class Uploading { Going, Done, Failed };
    void BeginUpload(const Mesh& mesh);
    Uploading UploadSome(const Mesh& mesh, uint64_t bytes);
    bool Uploaded() const { return uploaded_; }
    // Frees the graphics memory, in the current context.
    void Release();

    // Clears the framebuffer and draws the whole mesh. `highlighted`: the part
    // shown in its full colour, the others faded; -1 for none.
    void Draw(const ViewCamera& camera, QSize pixels, int highlighted);
    // Clears the framebuffer, colour and depth.
    void Clear(QSize pixels);
    // Draws the triangles [from, from + count) of the uploaded mesh over what
    // the framebuffer holds; the number drawn.
    uint64_t DrawTriangles(const ViewCamera& camera, QSize pixels, int highlighted, uint64_t from,
                           uint64_t count);

    // Triangles drawn since the last Clear.
    uint64_t DrawnTriangles() const { return drawn_; }
    uint64_t TriangleCount() const { return triangleCount_; }

    static QColor PartColour(int part);
    static QColor Background();

  private:
    struct Range {
        uint64_t first = 0;
        uint64_t count = 0;
    };
    bool OutOfMemory();

    QString problem_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    bool initialized_ = false;
    bool uintIndices_ = true;
    GLuint positions_ = 0;
    GLuint normals_ = 0;
    GLuint triangles_ = 0;
    std::vector<Range> parts_;
    uint64_t vertexCount_ = 0;
    uint64_t triangleCount_ = 0;
    uint64_t drawn_ = 0;
    bool uploaded_ = false;
    // Where a stepwise upload stands: the buffer (0 positions, 1 normals, 2
    // triangles, 3 done), the piece and the bytes of it copied.
    int uploadBuffer_ = 0;
    size_t uploadPiece_ = 0;
    uint64_t uploadOffset_ = 0;
    uint64_t uploadAt_ = 0;
};

}  // namespace tessmoor
