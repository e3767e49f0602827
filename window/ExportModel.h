// SPDX-License-Identifier: MIT
// The merged model's window's export: the models of the last compile merged
// again and saved as a glTF binary, a .gltf with its .bin, or standard OBJ
// keeping everything, through a save dialog of its own.
#pragma once

#include <QString>
#include <string>
#include <vector>

class QWidget;

namespace tessmoor {

class CommonDialog;

// The filter of the export's save dialog; the chosen name's suffix decides
// the form, and a name without one of them is given ".glb".
inline constexpr const char* kExportFilter =
    "glTF binary (*.glb)|*.glb|glTF with its binary beside it (*.gltf)|*.gltf|"
    "Alias WaveFront Model, keeping everything (*.obj)|*.obj";

// Asks for a name through `dialog` (asking before a file is replaced) and
// saves the models `names` of `folder` (as the disk holds their names) under
// it; a failure or what was left out is told in a message box over
// `parent`. Returns the path saved, empty when nothing was.
QString ExportMergedModel(QWidget& parent, CommonDialog& dialog, const std::string& folder,
                          const std::vector<std::string>& names);

}  // namespace tessmoor
