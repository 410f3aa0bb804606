#pragma once
// Test helper: a scaling matrix file in libx264's format, shared by the ffmpeg stream tests.

namespace quorvane::video::test {

// A scaling matrix file in the encoder's format: every list differs from flat and from the defaults.
inline constexpr const char* kCqmFile =
    "INTRA4X4_LUMA =\n6,12,19,26,12,19,26,31,19,26,31,35,26,31,35,40\n"
    "INTRA4X4_CHROMAU =\n8,13,20,27,13,20,27,32,20,27,32,36,27,32,36,41\n"
    "INTRA4X4_CHROMAV =\n9,14,21,28,14,21,28,33,21,28,33,37,28,33,37,42\n"
    "INTER4X4_LUMA =\n10,14,20,24,14,20,24,27,20,24,27,30,24,27,30,34\n"
    "INTER4X4_CHROMAU =\n11,15,21,25,15,21,25,28,21,25,28,31,25,28,31,35\n"
    "INTER4X4_CHROMAV =\n12,16,22,26,16,22,26,29,22,26,29,32,26,29,32,36\n"
    "INTRA8X8_LUMA =\n"
    "6,10,13,16,18,23,25,27,10,11,16,18,23,25,27,29,13,16,18,23,25,27,29,31,16,18,23,25,27,29,31,33,"
    "18,23,25,27,29,31,33,36,23,25,27,29,31,33,36,38,25,27,29,31,33,36,38,40,27,29,31,33,36,38,40,42\n"
    "INTER8X8_LUMA =\n"
    "9,13,15,17,19,21,22,24,13,13,17,19,21,22,24,25,15,17,19,21,22,24,25,27,17,19,21,22,24,25,27,28,"
    "19,21,22,24,25,27,28,30,21,22,24,25,27,28,30,32,22,24,25,27,28,30,32,33,24,25,27,28,30,32,33,35\n";

}  // namespace quorvane::video::test
