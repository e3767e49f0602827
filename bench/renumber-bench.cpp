// SPDX-License-Identifier: MIT
// renumber-bench FOLDER [ROUNDS]
//
// The face renumbering of FOLDER's model files in memory: every face record
// renumbered as the merge renumbers it (the vertices of the earlier models
// added), every face resolved as keeping everything resolves it (the same
// reader of references, its own form), and, side by side in the same run,
// the decimal text of those
// renumbered references written by std::to_chars and by a hand-written
// formatter that writes two digits at a time. Each is run ROUNDS times
// (default 9) in turns; prints the median and the fastest round in
// nanoseconds per face or per reference.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bench/Stopwatch.h"
#include "merge/KeepAllRecords.h"
#include "merge/Merge.h"
#include "merge/MergeInternals.h"

namespace {

using tessmoor::bench::Clock;
using tessmoor::bench::Seconds;

struct Face {
    std::string record;
    int32_t vertexOffset;
    int64_t verticesRead;
};

// The decimal text of a value in the 32-bit range, two digits at a time from
// the last digit back, its length from the bit length.
char* WriteInPairs(char* at, int64_t value) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    static constexpr uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
    auto magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
    if (value < 0) {
        *at++ = '-';
    }
    const auto guess = static_cast<unsigned>((std::bit_width(magnitude | 1u) * 1233) >> 12);
    const unsigned count = guess + (magnitude >= kPowers[guess] ? 1u : 0u);
    char* const end = at + std::max(count, 1u);
    char* digits = end;
    while (magnitude >= 100) {
        const uint32_t pair = (magnitude % 100) * 2;
        magnitude /= 100;
        digits -= 2;
        std::memcpy(digits, kPairs + pair, 2);
    }
    if (magnitude >= 10) {
        digits -= 2;
        std::memcpy(digits, kPairs + magnitude * 2, 2);
    } else {
        *--digits = static_cast<char>('0' + magnitude);
    }
    return end;
}

// As the merge writes a renumbered reference, which is never negative.
char* WriteByToChars(char* at, int64_t value) {
    return std::to_chars(at, at + 10, static_cast<uint32_t>(value)).ptr;
}

// Writes every number, each followed by a blank; the seconds it took.
template <char* (*Write)(char*, int64_t)>
double WriteAll(const std::vector<int64_t>& numbers, std::vector<char>& text, size_t& bytes) {
    char* at = text.data();
    const auto start = Clock::now();
    for (const int64_t number : numbers) {
        at = Write(at, number);
        *at++ = ' ';
    }
    const double seconds = Seconds(start);
    bytes = static_cast<size_t>(at - text.data());
    return seconds;
}

// Every model's face records with the vertex count of the models before it,
// and every renumbered reference in the order the merge writes them.
void Load(const std::string& folder, std::vector<Face>& faces, std::vector<int64_t>& numbers) {
    int64_t offset = 0;
    for (const std::string& name : tessmoor::ListSourceModels(folder)) {
        std::ifstream file(tessmoor::PathInFolder(folder, name), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), {}};
        int64_t vertices = 0;
        for (size_t begin = 0; begin < text.size();) {
            size_t end = text.find('\n', begin);
            end = end == std::string::npos ? text.size() : end;
            std::string_view line(text.data() + begin, end - begin);
            begin = end + 1;
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            if (line.starts_with("v ")) {
                ++vertices;
            } else if (line.starts_with("f ")) {
                faces.push_back({std::string(line), static_cast<int32_t>(offset), vertices});
                for (const char* at = line.data() + 2; at < line.data() + line.size();) {
                    int64_t reference = 0;
                    const auto [next, error] =
                        std::from_chars(at, line.data() + line.size(), reference);
                    if (error == std::errc()) {
                        numbers.push_back(offset +
                                          (reference < 0 ? vertices + reference + 1 : reference));
                    }
                    at = next + 1;
                }
            }
        }
        offset += vertices;
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: renumber-bench FOLDER [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 9;
    std::vector<Face> faces;
    std::vector<int64_t> numbers;
    try {
        Load(argv[1], faces, numbers);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    if (faces.empty()) {
        std::fprintf(stderr, "no face records in %s\n", argv[1]);
        return 1;
    }

    // The faces one after another, each after its keyword and before its
    // line end, as keeping everything resolves them in a chunk; every
    // reference within the counts.
    std::string lines;
    std::vector<size_t> starts;
    for (const Face& face : faces) {
        starts.push_back(lines.size() + 1);
        lines += face.record;
        lines += '\n';
    }
    const tessmoor::keep::Counts read = {INT64_MAX / 2, INT64_MAX / 2, INT64_MAX / 2, 0};
    std::vector<tessmoor::Corner> corners;
    size_t resolvedFaces = 0;

    std::string merged;
    std::vector<char> pairsText(numbers.size() * 12), charsText(numbers.size() * 12);
    size_t pairsBytes = 0, charsBytes = 0;
    std::vector<double> renumber, resolve, pairs, chars;
    for (int round = 0; round < rounds; ++round) {
        merged.clear();
        auto start = Clock::now();
        for (const Face& face : faces) {
            tessmoor::AppendRenumberedFace(merged, face.record, face.vertexOffset,
                                           face.verticesRead);
        }
        renumber.push_back(Seconds(start));
        resolvedFaces = 0;
        start = Clock::now();
        for (const size_t at : starts) {
            resolvedFaces += tessmoor::keep::ResolveCornersOfLine(
                                 tessmoor::RecordKind::Face, lines.data() + at,
                                 lines.data() + lines.size(), read, corners) != nullptr;
        }
        resolve.push_back(Seconds(start));
        // In turns, each first every other round.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0) {
                pairs.push_back(WriteAll<WriteInPairs>(numbers, pairsText, pairsBytes));
            } else {
                chars.push_back(WriteAll<WriteByToChars>(numbers, charsText, charsBytes));
            }
        }
    }
    if (pairsBytes != charsBytes || std::memcmp(pairsText.data(), charsText.data(), pairsBytes)) {
        std::fprintf(stderr, "the two formatters wrote different text\n");
        return 1;
    }
    const auto perFace = [&](double seconds) {
        return seconds * 1e9 / static_cast<double>(faces.size());
    };
    const auto perNumber = [&](double seconds) {
        return seconds * 1e9 / static_cast<double>(numbers.size());
    };
    std::printf("%zu faces, %zu references, %d rounds\n", faces.size(), numbers.size(), rounds);
    std::printf("renumber faces       median %6.2f ns/face       fastest %6.2f\n",
                perFace(Median(renumber)),
                perFace(*std::min_element(renumber.begin(), renumber.end())));
    std::printf("resolve faces        median %6.2f ns/face       fastest %6.2f (%zu resolved)\n",
                perFace(Median(resolve)),
                perFace(*std::min_element(resolve.begin(), resolve.end())), resolvedFaces);
    std::printf("std::to_chars        median %6.2f ns/reference  fastest %6.2f\n",
                perNumber(Median(chars)), perNumber(*std::min_element(chars.begin(), chars.end())));
    std::printf("two digits at a time median %6.2f ns/reference  fastest %6.2f\n",
                perNumber(Median(pairs)), perNumber(*std::min_element(pairs.begin(), pairs.end())));
    return 0;
}
