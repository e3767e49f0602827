// SPDX-License-Identifier: MIT
// Two small models and the document they merge into, shared by the engine's
// tests and the compile command's: both must agree on every byte.
#pragma once

#include <string>

#include "merge/Merge.h"

namespace tessmoor::testing {

inline const std::string kModel0 = "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n";
inline const std::string kModel1 = "vn 0 0 1\r\nv 0 0 1\r\nv 1 0 1\r\nv 0 1 1\r\nf 1 2 3\r\n";

// kModel0 then kModel1 merged, without the closing CR LF the save adds.
inline const std::string kWorkedExample = std::string(kHeaderLine) +  //
                                          "v 0 0 0\r\n"
                                          " v 1 0 0\r\n"
                                          " v 0 1 0\r\n" +
                                          std::string(34, ' ') + "\r\n" +  //
                                          " v 0 0 1\r\n"
                                          " v 1 0 1\r\n"
                                          " v 0 1 1\r\n" +
                                          std::string(43, ' ') + "\r\n" +  //
                                          "g object0\r\n"
                                          "   f 1 2 3\r\n" +
                                          std::string(33, ' ') + "\r\n" +  //
                                          "g object1\r\n"
                                          "    f 4 5 6\r\n" +
                                          std::string(42, ' ') + "\r\n" +  //
                                          "\r\n";

}  // namespace tessmoor::testing
