// SPDX-License-Identifier: MIT
// The glTF layout, inside merge/: the resolved records of each source model
// gathered into the writer's terms (GltfModel.h) in pieces on the workers,
// joined in order into one model at a time (the pieces' values moved, not
// copied), and each whole model handed on while the next is read: one of three
// preparers puts its pieces together and finds its vertices and triangles
// (Writer::Prepare), and one more thread adds the prepared models to the
// document in list order. Memory is bounded by the model being gathered, the
// three being prepared (models past 256 MB of values one at a time) and the
// one being added.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "GltfModel.h"
#include "Layout.h"

namespace tessmoor::gltf {

class ModelHandoff;
struct GatheredModel;

// Models of this many bytes of values in all may be on their way to the
// writer at once; a larger one is put together as it is joined and goes
// alone, and its room is not kept for the next model.
inline constexpr uint64_t kModelsInFlightRoom = uint64_t{256} << 20;

class GltfLayout final : public Layout {
  public:
    // `room`: kModelsInFlightRoom, or less to take smaller models as large.
    explicit GltfLayout(Writer& writer, uint64_t room = kModelsInFlightRoom);
    ~GltfLayout() override;
    GltfLayout(const GltfLayout&) = delete;
    GltfLayout& operator=(const GltfLayout&) = delete;

    std::unique_ptr<LayoutPiece> NewPieceFor(const LayoutModel& model, const ElementCounts& before,
                                             const StretchFacts& facts) override;
    // Faces, lines and points are read by their corners alone.
    bool WantsElementFields() const override { return false; }
    // Runs of plain vertex records come at once, and are read without their
    // fields split.
    bool WritesPlainRecords() const override { return true; }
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
    // A model the writer is done with: emptied, its room kept for the next
    // model, whose pages are then already the process's (a fresh vector's
    // cost more than its copying).
    void Recycle(SourceModel&& model);
    // That room, or a new model when there is none.
    SourceModel Spare();

    const uint64_t room_;
    std::mutex spareMutex_;
    std::optional<SourceModel> spare_;
    std::unique_ptr<ModelHandoff> models_;  // after spare_: stopped before it goes
    std::unique_ptr<GatheredModel> model_;
    std::string path_;  // the model's, for failures found while joining
    uint64_t corners_ = 0;
    std::unordered_map<std::string, uint32_t> groupOf_;
    uint32_t group_ = 0;
    int32_t material_ = -1;
    std::unordered_map<std::string, int32_t> materialOf_;
    std::vector<std::string> materialNames_;
};

}  // namespace tessmoor::gltf
