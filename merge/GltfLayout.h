// SPDX-License-Identifier: MIT
// The glTF layout, inside merge/: the resolved records of each source model
// gathered into the writer's terms (GltfModel.h) in pieces on the workers,
// joined in order into one model at a time, and each whole model handed to
// a thread of its own that adds it to the document while the next is read.
// Memory is bounded by the model being gathered and the one being added.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "GltfModel.h"
#include "Layout.h"

namespace tessmoor::gltf {

class ModelHandoff;

class GltfLayout final : public Layout {
  public:
    explicit GltfLayout(Writer& writer);
    ~GltfLayout() override;
    GltfLayout(const GltfLayout&) = delete;
    GltfLayout& operator=(const GltfLayout&) = delete;

    std::unique_ptr<LayoutPiece> NewPieceFor(const LayoutModel& model, const ElementCounts& before,
                                             const StretchFacts& facts) override;
    // Faces, lines and points are read by their corners alone.
    bool WantsElementFields() const override { return false; }
    void BeginModel(const LayoutModel& model, LayoutOutput& output) override;
    void JoinPiece(LayoutPiece& piece, LayoutOutput& output) override;
    void EndModel(const LayoutModel& model, const ElementCounts& records,
                  LayoutOutput& output) override;
    // Waits until the writer has added the last model; writes nothing, as
    // the document is put together once the materials are known.
    std::vector<SideFile> Finish(LayoutOutput& output) override;

    // After a failed merge: waits for the writer, raising its own failure,
    // which came before (a write of an earlier model's data).
    void Drain();

    // The merged library's names that elements name, by their number in
    // SourceModel's elements.
    const std::vector<std::string>& MaterialNames() const { return materialNames_; }

  private:
    uint32_t GroupOf(const std::string& name);
    int32_t MaterialOf(const std::string& name);

    std::unique_ptr<ModelHandoff> models_;
    SourceModel model_;
    std::string path_;  // the model's, for failures found while joining
    std::unordered_map<std::string, uint32_t> groupOf_;
    uint32_t group_ = 0;
    int32_t material_ = -1;
    std::unordered_map<std::string, int32_t> materialOf_;
    std::vector<std::string> materialNames_;
};

}  // namespace tessmoor::gltf
