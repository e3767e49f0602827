// SPDX-License-Identifier: MIT
// Keeping everything's layout, inside merge/: standard OBJ, one record a line
// ended by LF, as KeepAll.h describes it byte for byte.
#pragma once

#include <memory>
#include <string>

#include "KeepAll.h"
#include "KeepAllGeometry.h"
#include "Layout.h"

namespace tessmoor::keep {

class ObjLayout final : public Layout {
  public:
    // `libraryLine`: "mtllib NAME.mtl" LF, empty when the output names no
    // library; `kept`: the text stays in memory (its unused room goes back);
    // `mesh`: the view's geometry to fill, or nullptr; `sink`: where the
    // pieces go, which gives them their storage, or nullptr.
    ObjLayout(std::string libraryLine, bool kept, Mesh* mesh, KeptSink* sink = nullptr);

    std::unique_ptr<LayoutPiece> NewPieceFor(const LayoutModel& model, const ElementCounts& before,
                                             const StretchFacts& facts) override;
    bool WantsFields() const override { return false; }
    bool WantsElementFields() const override { return false; }
    bool WritesPlainRecords() const override { return true; }
    void BeginModel(const LayoutModel& model, LayoutOutput& output) override;
    void JoinPiece(LayoutPiece& piece, LayoutOutput& output) override;
    std::vector<SideFile> Finish(LayoutOutput& output) override;

  private:
    // Small texts are gathered and written a few kilobytes at a time; an
    // empty one passes what is waiting on.
    void Emit(LayoutOutput& output, std::string_view text);

    const std::string libraryLine_;
    const bool kept_;
    KeptSink* const sink_;
    KeptGeometry geometry_;
    bool headerWritten_ = false;
    std::string waiting_;
};

}  // namespace tessmoor::keep
