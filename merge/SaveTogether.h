// SPDX-License-Identifier: MIT
// Files saved together: an output and the files beside it (a material
// library, a binary buffer), each already written and completed under its
// temporary name, put in place so that a failure before the renames leaves
// every old file.
#pragma once

#include <string>
#include <vector>

#include "Merge.h"

namespace tessmoor {

// Renames `beside` (in order; the output names them) and then `output`,
// back to back, and syncs each folder once. `failed` is set to the file each
// step concerns (empty for standard output) for SaveFailure.
void PutInPlace(const std::vector<OutputFile*>& beside, OutputFile& output, std::string& failed);

// The merge's failure for a save's `failure`: Unsynced when only a folder's
// sync failed once every file was in place, else Save; `failed` names the
// file, unless it is empty.
MergeError SaveFailure(const FileError& failure, const std::string& failed);

}  // namespace tessmoor
