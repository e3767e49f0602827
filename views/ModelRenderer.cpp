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

constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kNormalAttribute = 1;
// Indices handed to one draw call at most: GLsizei is 32-bit.
constexpr uint64_t kIndicesPerCall = uint64_t{1} << 30;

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

template <class T>
const void* ByteOffset(T offset) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
}

}  // namespace

ModelRenderer::ModelRenderer() = default;
ModelRenderer::~ModelRenderer() = default;

QColor ModelRenderer::PartColour(int part) {
    return QColor::fromRgb(kPalette[static_cast<size_t>(part) % kPalette.size()]);
}

QColor ModelRenderer::Background() {
    return QColor::fromRgb(0x2a2e35);
}

bool ModelRenderer::Initialize() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context == nullptr || !context->isValid()) {
        problem_ = QStringLiteral("No OpenGL context: the model cannot be drawn.");
        return false;
    }
    initializeOpenGLFunctions();
    QByteArray fragment = kFragmentShader;
    if (context->isOpenGLES()) {
        if (context->format().majorVersion() < 3) {
            if (!context->hasExtension("GL_OES_standard_derivatives")) {
                problem_ = QStringLiteral("OpenGL ES without derivatives: faces cannot be lit.");
                return false;
            }
            fragment.prepend("#extension GL_OES_standard_derivatives : enable\n");
            uintIndices_ = context->hasExtension("GL_OES_element_index_uint");
        }
    }
    if (!uintIndices_) {
        problem_ = QStringLiteral("OpenGL without 32-bit indices: the model cannot be drawn.");
        return false;
    }
    program_ = std::make_unique<QOpenGLShaderProgram>();
    program_->bindAttributeLocation("position", kPositionAttribute);
    program_->bindAttributeLocation("normal", kNormalAttribute);
    if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment) ||
        !program_->link()) {
        problem_ =
            QStringLiteral("OpenGL shaders failed: ") + program_->log().simplified().left(120);
        program_.reset();
        return false;
    }
    initialized_ = true;
    return true;
}

void ModelRenderer::Release() {
    if (!initialized_) {
        return;
    }
    for (GLuint* buffer : {&positions_, &normals_, &triangles_, &sample_}) {
        if (*buffer != 0 && (buffer != &sample_ || sample_ != triangles_)) {
            glDeleteBuffers(1, buffer);
        }
    }
    positions_ = normals_ = triangles_ = sample_ = 0;
    parts_.clear();
    sampledParts_.clear();
    vertexCount_ = 0;
}

bool ModelRenderer::Upload(const Mesh& mesh) {
    Release();
    if (!initialized_ || mesh.vertexCount == 0) {
        return initialized_;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    const auto upload = [&](GLenum target, GLuint& buffer, uint64_t bytes, auto&& member) {
        glGenBuffers(1, &buffer);
        glBindBuffer(target, buffer);
        glBufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, GL_STATIC_DRAW);
        uint64_t at = 0;
        for (const MeshPiece& piece : mesh.pieces) {
            const auto& data = member(piece);
            const uint64_t size = data.size() * sizeof(data[0]);
            if (size > 0) {
                glBufferSubData(target, static_cast<GLintptr>(at), static_cast<GLsizeiptr>(size),
                                data.data());
            }
            at += size;
        }
    };
    upload(
        GL_ARRAY_BUFFER, positions_, mesh.vertexCount * 12,
        [](const MeshPiece& piece) -> const auto& { return piece.positions; });
    if (mesh.HasNormals()) {
        upload(
            GL_ARRAY_BUFFER, normals_, mesh.vertexCount * 12,
            [](const MeshPiece& piece) -> const auto& { return piece.normals; });
    }
    upload(
        GL_ELEMENT_ARRAY_BUFFER, triangles_, mesh.triangleCount * 12,
        [](const MeshPiece& piece) -> const auto& { return piece.triangles; });
    for (const MeshPart& part : mesh.parts) {
        parts_.push_back({part.firstTriangle, part.triangleCount});
    }

    // The sample for a moving view: every k-th triangle of each part.
    const uint64_t stride =
        std::max<uint64_t>(1, (mesh.triangleCount + kMovingTriangles - 1) / kMovingTriangles);
    if (stride == 1) {
        sample_ = triangles_;
        sampledParts_ = parts_;
    } else {
        std::vector<uint32_t> sample;
        sample.reserve(static_cast<size_t>(3 * (mesh.triangleCount / stride + parts_.size())));
        uint64_t triangle = 0;
        size_t part = 0;
        sampledParts_.assign(parts_.size(), Range{});
        for (const MeshPiece& piece : mesh.pieces) {
            for (size_t i = 0; i < piece.triangles.size(); i += 3, ++triangle) {
                while (part < parts_.size() &&
                       triangle >= parts_[part].first + parts_[part].count) {
                    ++part;
                }
                if (part < parts_.size() && (triangle - parts_[part].first) % stride == 0) {
                    sample.insert(sample.end(), piece.triangles.begin() + static_cast<ptrdiff_t>(i),
                                  piece.triangles.begin() + static_cast<ptrdiff_t>(i + 3));
                    ++sampledParts_[part].count;
                }
            }
        }
        for (size_t k = 1; k < sampledParts_.size(); ++k) {
            sampledParts_[k].first = sampledParts_[k - 1].first + sampledParts_[k - 1].count;
        }
        glGenBuffers(1, &sample_);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, sample_);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(sample.size() * 4),
                     sample.data(), GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    vertexCount_ = mesh.vertexCount;
    if (glGetError() == GL_OUT_OF_MEMORY) {
        Release();
        problem_ = QStringLiteral("Not enough graphics memory to draw this model.");
        return false;
    }
    return true;
}

void ModelRenderer::Draw(const ViewCamera& camera, QSize pixels, int highlighted, bool sampled) {
    drawn_ = 0;
    if (!initialized_) {
        return;
    }
    glViewport(0, 0, pixels.width(), pixels.height());
    const QColor background = Background();
    glClearColor(background.redF(), background.greenF(), background.blueF(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (vertexCount_ == 0) {
        return;
    }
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
        glDisableVertexAttribArray(kNormalAttribute);
        glVertexAttrib3f(kNormalAttribute, 0.0f, 0.0f, 1.0f);
    }
    DrawRanges(sampled ? sample_ : triangles_, sampled ? sampledParts_ : parts_, highlighted);
    glDisableVertexAttribArray(kPositionAttribute);
    glDisableVertexAttribArray(kNormalAttribute);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    program_->release();
    // Left as a painter drawing over the model expects it.
    glDisable(GL_DEPTH_TEST);
}

void ModelRenderer::DrawRanges(GLuint indices, const std::vector<Range>& ranges, int highlighted) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
    const QColor faded = QColor::fromRgbF(0.45f, 0.47f, 0.5f);
    for (size_t k = 0; k < ranges.size(); ++k) {
        QColor colour = PartColour(static_cast<int>(k));
        if (highlighted >= 0 && static_cast<size_t>(highlighted) != k) {
            colour = QColor::fromRgbF(0.2f * colour.redF() + 0.8f * faded.redF(),
                                      0.2f * colour.greenF() + 0.8f * faded.greenF(),
                                      0.2f * colour.blueF() + 0.8f * faded.blueF());
        }
        program_->setUniformValue("colour", colour);
        const uint64_t end = 3 * (ranges[k].first + ranges[k].count);
        for (uint64_t at = 3 * ranges[k].first; at < end; at += kIndicesPerCall) {
            const uint64_t count = std::min(kIndicesPerCall, end - at);
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT,
                           ByteOffset(at * sizeof(uint32_t)));
        }
        drawn_ += ranges[k].count;
    }
}

}  // namespace tessmoor
