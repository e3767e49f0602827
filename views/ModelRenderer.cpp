// SPDX-License-Identifier: MIT
#include "views/ModelRenderer.h"

#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <algorithm>
#include <array>
#include <limits>

#include "views/ViewCamera.h"

namespace tessmoor {

namespace {

// Initialize binds these slots by name before linking and DrawTriangles feeds the vertex arrays
// through them, so both have to use the same constants.
constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kNormalAttribute = 1;
// Indices handed to one draw call at most: GLsizei is 32-bit.
constexpr uint64_t kIndicesPerCall = uint64_t{1} << 30;

// Positions are passed on in view space, where the eye is the origin. That lets the fragment
// shader take the direction to the viewer from the position alone, and a face normal from its
// screen derivatives.
const char* const kVertexShader = R"(
attribute highp vec3 position;
attribute highp vec3 normal;
uniform highp mat4 modelView;
uniform highp mat4 projection;
uniform highp mat3 normalMatrix;
varying highp vec3 viewPosition;
varying highp vec3 viewNormal;
void main() {
    highp vec4 p = modelView * vec4(position, 1.0);
    viewPosition = p.xyz;
    viewNormal = normalMatrix * normal;
    gl_Position = projection * p;
}
)";

// Lit from the viewer, both sides alike: a face toward the viewer shows its
// colour in full, one seen edge on a third of it.
const char* const kFragmentShader = R"(
uniform lowp vec4 colour;
uniform bool sourceNormals;
varying highp vec3 viewPosition;
varying highp vec3 viewNormal;
void main() {
    highp vec3 n = sourceNormals ? viewNormal
                                 : cross(dFdx(viewPosition), dFdy(viewPosition));
    highp float size = length(n);
    n = size > 0.0 ? n / size : vec3(0.0, 0.0, 1.0);
    highp float toEye = length(viewPosition);
    highp vec3 eye = toEye > 0.0 ? -viewPosition / toEye : vec3(0.0, 0.0, 1.0);
    highp float light = 0.35 + 0.65 * abs(dot(n, eye));
    gl_FragColor = vec4(colour.rgb * light, 1.0);
}
)";

// Told apart at a glance, none of them grey (that is what a faded part is).
constexpr std::array<QRgb, 10> kPalette = {0x4e79a7, 0xf28e2b, 0x59a14f, 0xe15759, 0xb07aa1,
                                           0xedc948, 0x76b7b2, 0xff9da7, 0x9c755f, 0x2ec4e6};

// With an element buffer bound, glDrawElements reads its pointer argument as a byte offset into
// that buffer, hence a number dressed as a pointer.
template <class T>
const void* ByteOffset(T offset) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
}

}  // namespace

// Constructor and destructor are defined here because the header only forward-declares
// QOpenGLShaderProgram, and deleting it through the unique_ptr needs the complete type. The
// destructor deletes no buffers; that is done by Release, which needs the context current.
ModelRenderer::ModelRenderer() = default;
ModelRenderer::~ModelRenderer() = default;

// Colours repeat after the palette's ten entries: part 13 gets the same one as part 3.
QColor ModelRenderer::PartColour(int part) {
    return QColor::fromRgb(kPalette[static_cast<size_t>(part) % kPalette.size()]);
}

QColor ModelRenderer::Background() {
    return QColor::fromRgb(0x2a2e35);
}

// Each failure leaves initialized_ false, which turns the upload and draw methods into no-ops or
// failures, so callers may go on calling them.
bool ModelRenderer::Initialize() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context == nullptr || !context->isValid()) {
        problem_ = QStringLiteral("No OpenGL context: the model cannot be drawn.");
        return false;
    }
    // Resolves the OpenGL entry points for the current context; no gl call of this class may come
    // before it.
    initializeOpenGLFunctions();
    QByteArray fragment = kFragmentShader;
    if (context->isOpenGLES()) {
        if (context->format().majorVersion() < 3) {
            if (!context->hasExtension("GL_OES_standard_derivatives")) {
                problem_ = QStringLiteral("OpenGL ES without derivatives: faces cannot be lit.");
                return false;
            }
            // An #extension line has to stand before the shader's other code, so it goes in front
            // of the source.
            fragment.prepend("#extension GL_OES_standard_derivatives : enable\n");
            uintIndices_ = context->hasExtension("GL_OES_element_index_uint");
        }
    }
    if (!uintIndices_) {
        problem_ = QStringLiteral("OpenGL without 32-bit indices: the model cannot be drawn.");
        return false;
    }
    program_ = std::make_unique<QOpenGLShaderProgram>();
    // Attribute locations take effect at link time, so they are bound before link().
    program_->bindAttributeLocation("position", kPositionAttribute);
    program_->bindAttributeLocation("normal", kNormalAttribute);
    if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment) ||
        !program_->link()) {
        // The log can run over many lines; it is squeezed into one and cut to 120 characters.
        problem_ =
            QStringLiteral("OpenGL shaders failed: ") + program_->log().simplified().left(120);
        program_.reset();
        return false;
    }
    initialized_ = true;
    return true;
}

// Drops the mesh but keeps the program and initialized_, so another upload can follow without a
// new Initialize. Before initialization there are no buffers, and no gl function may be called
// yet.
void ModelRenderer::Release() {
    if (!initialized_) {
        return;
    }
    for (GLuint* buffer : {&positions_, &normals_, &triangles_}) {
        if (*buffer != 0) {
            glDeleteBuffers(1, buffer);
        }
    }
    positions_ = normals_ = triangles_ = 0;
    parts_.clear();
    vertexCount_ = 0;
    triangleCount_ = 0;
    uploaded_ = false;
}

// The unlimited budget makes a single UploadSome call run through all three buffers.
bool ModelRenderer::Upload(const Mesh& mesh) {
    BeginUpload(mesh);
    return UploadSome(mesh, UINT64_MAX) == Uploading::Done;
}

// Reserves each buffer at its full size without contents and sets the copy position back to the
// start; UploadSome then fills them. The mesh passed there must be the same one, since the sizes
// are fixed here.
void ModelRenderer::BeginUpload(const Mesh& mesh) {
    Release();
    uploadBuffer_ = 0;
    uploadPiece_ = 0;
    uploadOffset_ = 0;
    uploadAt_ = 0;
    // An empty mesh counts as copied already: the next UploadSome returns Done, and drawing it
    // gives 0 triangles.
    if (!initialized_ || mesh.vertexCount == 0) {
        uploadBuffer_ = 3;
        return;
    }
    // Discards errors left by earlier OpenGL calls, so that they are not taken for a failure of
    // the allocations below.
    while (glGetError() != GL_NO_ERROR) {
    }
    const auto make = [&](GLenum target, GLuint& buffer, uint64_t bytes) {
        glGenBuffers(1, &buffer);
        glBindBuffer(target, buffer);
        glBufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, GL_STATIC_DRAW);
        glBindBuffer(target, 0);
    };
    // Three 4-byte values per vertex or triangle make 12 bytes: 1000 vertices need 12000.
    make(GL_ARRAY_BUFFER, positions_, mesh.vertexCount * 12);
    if (mesh.HasNormals()) {
        make(GL_ARRAY_BUFFER, normals_, mesh.vertexCount * 12);
    }
    make(GL_ELEMENT_ARRAY_BUFFER, triangles_, mesh.triangleCount * 12);
}

// Reading the error also clears it. On a shortage the buffers made so far are released too, so no
// partly filled mesh is left behind.
bool ModelRenderer::OutOfMemory() {
    if (glGetError() != GL_OUT_OF_MEMORY) {
        return false;
    }
    Release();
    problem_ = QStringLiteral("Not enough graphics memory to draw this model.");
    return true;
}

// Resumes from the position kept in the upload members. With position pieces of 120 and 60 bytes
// and a budget of 150, the first call copies 120 and 30, leaving uploadOffset_ at 30 and uploadAt_
// at 150. A budget used up by the very last byte still gives Going; the next call with a budget
// above zero finds nothing left and gives Done.
ModelRenderer::Uploading ModelRenderer::UploadSome(const Mesh& mesh, uint64_t bytes) {
    if (!initialized_) {
        return Uploading::Failed;
    }
    // Catches a shortage from the allocations in BeginUpload before anything is copied.
    if (OutOfMemory()) {
        return Uploading::Failed;
    }
    uint64_t left = bytes;
    while (uploadBuffer_ < 3 && left > 0) {
        const bool triangles = uploadBuffer_ == 2;
        const GLuint buffer = uploadBuffer_ == 0 ? positions_ : triangles ? triangles_ : normals_;
        // A mesh without normals has no buffer for them, and that step is passed over. Moving to
        // the next buffer uses none of the budget.
        if (buffer == 0 || uploadPiece_ >= mesh.pieces.size()) {
            ++uploadBuffer_;
            uploadPiece_ = 0;
            uploadOffset_ = 0;
            uploadAt_ = 0;
            continue;
        }
        const MeshPiece& piece = mesh.pieces[uploadPiece_];
        const void* data = uploadBuffer_ == 0 ? static_cast<const void*>(piece.positions.data())
                           : triangles        ? static_cast<const void*>(piece.triangles.data())
                                              : static_cast<const void*>(piece.normals.data());
        const uint64_t size = 4 * (uploadBuffer_ == 0 ? piece.positions.size()
                                   : triangles        ? piece.triangles.size()
                                                      : piece.normals.size());
        const uint64_t chunk = std::min(left, size - uploadOffset_);
        // An empty piece has nothing to send, but still reaches the size check below and is
        // stepped over.
        if (chunk > 0) {
            const GLenum target = triangles ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
            glBindBuffer(target, buffer);
            glBufferSubData(target, static_cast<GLintptr>(uploadAt_),
                            static_cast<GLsizeiptr>(chunk),
                            static_cast<const char*>(data) + uploadOffset_);
            glBindBuffer(target, 0);
        }
        // uploadOffset_ counts within the piece, uploadAt_ within the whole buffer, where pieces
        // lie end to end. Indices are copied unchanged and drawn without a base vertex, so they
        // must number vertices across the whole mesh.
        uploadOffset_ += chunk;
        uploadAt_ += chunk;
        left -= chunk;
        if (uploadOffset_ == size) {
            ++uploadPiece_;
            uploadOffset_ = 0;
        }
    }
    if (OutOfMemory()) {
        return Uploading::Failed;
    }
    if (uploadBuffer_ < 3) {
        return Uploading::Going;
    }
    // The counts and uploaded_ are set only when all buffers are full, so DrawTriangles draws
    // nothing from a mesh still on its way.
    if (!uploaded_) {
        parts_.clear();
        for (const MeshPart& part : mesh.parts) {
            parts_.push_back({part.firstTriangle, part.triangleCount});
        }
        vertexCount_ = mesh.vertexCount;
        triangleCount_ = mesh.triangleCount;
        uploaded_ = true;
    }
    return Uploading::Done;
}

void ModelRenderer::Clear(QSize pixels) {
    drawn_ = 0;
    if (!initialized_) {
        return;
    }
    glViewport(0, 0, pixels.width(), pixels.height());
    const QColor background = Background();
    glClearColor(background.redF(), background.greenF(), background.blueF(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void ModelRenderer::Draw(const ViewCamera& camera, QSize pixels, int highlighted) {
    Clear(pixels);
    DrawTriangles(camera, pixels, highlighted, 0, triangleCount_);
}

// A run may cross parts, and each part draws its overlap with it. With parts [0, 100) and [100,
// 150), from 80 and count 40 draw 80 to 99 in the first colour and 100 to 119 in the second, and
// return 40.
uint64_t ModelRenderer::DrawTriangles(const ViewCamera& camera, QSize pixels, int highlighted,
                                      uint64_t from, uint64_t count) {
    if (!initialized_ || !uploaded_ || vertexCount_ == 0 || count == 0) {
        return 0;
    }
    // Clamped without overflow, even for a huge count: of 1000 triangles, from 900 and count 500
    // end at 1000. A start past the end gives an empty run.
    const uint64_t to = from + std::min(count, triangleCount_ - std::min(from, triangleCount_));
    glViewport(0, 0, pixels.width(), pixels.height());
    // Depth is tested but not cleared here, so successive runs hide one another correctly until
    // the next Clear.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
    program_->bind();
    const QMatrix4x4 view = camera.View();
    program_->setUniformValue("modelView", view);
    program_->setUniformValue("projection", camera.Projection(pixels));
    program_->setUniformValue("normalMatrix", view.normalMatrix());
    program_->setUniformValue("sourceNormals", normals_ != 0);
    glBindBuffer(GL_ARRAY_BUFFER, positions_);
    glEnableVertexAttribArray(kPositionAttribute);
    glVertexAttribPointer(kPositionAttribute, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    if (normals_ != 0) {
        glBindBuffer(GL_ARRAY_BUFFER, normals_);
        glEnableVertexAttribArray(kNormalAttribute);
        glVertexAttribPointer(kNormalAttribute, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    } else {
        // With the array off, the attribute takes one constant value; the shader ignores it, as
        // sourceNormals is false.
        glDisableVertexAttribArray(kNormalAttribute);
        glVertexAttrib3f(kNormalAttribute, 0.0f, 0.0f, 1.0f);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, triangles_);
    const QColor faded = QColor::fromRgbF(0.45f, 0.47f, 0.5f);
    uint64_t drawn = 0;
    for (size_t k = 0; k < parts_.size(); ++k) {
        const uint64_t first = std::max(from, parts_[k].first);
        const uint64_t last = std::min(to, parts_[k].first + parts_[k].count);
        if (first >= last) {
            continue;
        }
        QColor colour = PartColour(static_cast<int>(k));
        // Faded parts keep a fifth of their own colour: a red of 1.0 becomes 0.2 + 0.8 * 0.45 =
        // 0.56.
        if (highlighted >= 0 && static_cast<size_t>(highlighted) != k) {
            colour = QColor::fromRgbF(0.2f * colour.redF() + 0.8f * faded.redF(),
                                      0.2f * colour.greenF() + 0.8f * faded.greenF(),
                                      0.2f * colour.blueF() + 0.8f * faded.blueF());
        }
        program_->setUniformValue("colour", colour);
        // Counts indices, three to a triangle: triangle 80 starts at index 240, byte 960.
        for (uint64_t at = 3 * first; at < 3 * last; at += kIndicesPerCall) {
            const uint64_t indices = std::min(kIndicesPerCall, 3 * last - at);
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices), GL_UNSIGNED_INT,
                           ByteOffset(at * sizeof(uint32_t)));
        }
        drawn += last - first;
    }
    drawn_ += drawn;
    glDisableVertexAttribArray(kPositionAttribute);
    glDisableVertexAttribArray(kNormalAttribute);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    program_->release();
    // Left as a painter drawing over the model expects it.
    glDisable(GL_DEPTH_TEST);
    return drawn;
}

}  // namespace tessmoor
