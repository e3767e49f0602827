// SPDX-License-Identifier: MIT
// generate-models FOLDER [COUNT [MEGABYTES [SEED]]] (--help says more)
//
// Writes COUNT OBJ files of about MEGABYTES each into FOLDER, shaped like real
// exports: comments, o/g/usemtl/s lines, vertices with 6-decimal floats,
// normals and texture coordinates, mostly triangles with some quads, a few
// faces with double or trailing blanks, CR LF line ends.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Usage: generate-models FOLDER [COUNT [MEGABYTES [SEED]]]\n"
    "Writes COUNT (default 8) OBJ models of about MEGABYTES (default 120, decimals\n"
    "allowed) each into the existing FOLDER, as model00.obj, model01.obj, ...,\n"
    "shaped like real exports: comments, o/g/usemtl/s records, vertices, normals\n"
    "and texture coordinates, triangles and quads, CR LF line ends. SEED (default\n"
    "1) chooses the numbers: the same arguments write the same bytes.\n"
    "  -h, --help  show this help and exit\n";

// A whole number in [1, limit] or, for the seed, [0, limit]; none when the
// text is not one.
std::optional<unsigned long long> WholeNumber(const char* text, unsigned long long least,
                                              unsigned long long limit) {
    // strtoull would accept leading blanks and a sign, and would turn "-1" into a huge number, so
    // the text has to begin with a digit.
    if (*text < '0' || *text > '9') {
        return std::nullopt;
    }
    char* end = nullptr;
    // strtoull reports overflow through errno but does not reset it, so an older error would
    // otherwise be taken for one of its own. The check on *end refuses trailing text, as in "8x".
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < least || value > limit) {
        return std::nullopt;
    }
    return value;
}

int UsageError(const std::string& problem) {
    std::fprintf(stderr, "generate-models: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

void AppendFloat(std::string& out, std::mt19937_64& random) {
    // The longest text, " -100.000000", has 12 characters and fits the buffer with room to spare.
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    char text[32];
    const int n = std::snprintf(text, sizeof text, " %.6f", value(random));
    out.append(text, static_cast<size_t>(n));
}

// Builds a whole model in memory. Its bytes depend on the order in which numbers are drawn from
// `random`, so an added, dropped or moved draw changes the files that a seed gives.
std::string Model(size_t targetBytes, int index, std::mt19937_64& random) {
    std::string out;
    out.reserve(targetBytes + (1u << 20));
    out += "# Exported model " + std::to_string(index) + "\r\n# generated for benchmarks\r\n";
    out += "mtllib scene.mtl\r\n";
    long vertices = 0;
    int object = 0;
    // The size is checked only between objects, so a model ends with a complete object and runs
    // somewhat past the target. Even a tiny target yields one object.
    while (out.size() < targetBytes) {
        // From 20000 to 39999 vertices per object.
        const long count = 20000 + static_cast<long>(random() % 20000);
        out += "o part" + std::to_string(object) + "\r\ng part" + std::to_string(object) + "\r\n";
        for (long i = 0; i < count; ++i) {
            out += 'v';
            AppendFloat(out, random);
            AppendFloat(out, random);
            AppendFloat(out, random);
            out += "\r\n";
        }
        for (long i = 0; i < count / 2; ++i) {
            out += "vt";
            AppendFloat(out, random);
            AppendFloat(out, random);
            out += "\r\n";
        }
        for (long i = 0; i < count / 2; ++i) {
            out += "vn 0.000000 0.000000 1.000000\r\n";
        }
        out += "usemtl material" + std::to_string(object % 7) + "\r\ns 1\r\n";
        // OBJ numbers vertices from 1 through the whole file, not per object: after a first object
        // of 20000 vertices, the second one's faces start at 20001.
        const long first = vertices + 1;
        vertices += count;
        for (long i = 0; i + 3 < count; ++i) {
            const long a = first + static_cast<long>(random() % static_cast<unsigned long>(count));
            // The other corners are the vertices after `a`, wrapping round within the object. With
            // first 1, count 20000 and a 20000, b is 1 and c is 2. As count is at least 20000, the
            // corners of a face always differ.
            const long b = first + (a - first + 1) % count;
            const long c = first + (a - first + 2) % count;
            const unsigned kind = static_cast<unsigned>(random() % 100);
            // Of 100 faces, about 85 are triangles, 13 quads, one a triangle with a double blank
            // and one a triangle with a trailing blank.
            if (kind < 85) {
                out += "f " + std::to_string(a) + ' ' + std::to_string(b) + ' ' + std::to_string(c);
            } else if (kind < 98) {
                const long d = first + (a - first + 3) % count;
                out += "f " + std::to_string(a) + ' ' + std::to_string(b) + ' ' +
                       std::to_string(c) + ' ' + std::to_string(d);
            } else if (kind < 99) {
                out +=
                    "f " + std::to_string(a) + "  " + std::to_string(b) + ' ' + std::to_string(c);
            } else {
                out += "f " + std::to_string(a) + ' ' + std::to_string(b) + ' ' +
                       std::to_string(c) + ' ';
            }
            out += "\r\n";
        }
        ++object;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Options are looked for in all arguments before any is used, so help works in any position. A
    // negative number such as "-5" is therefore reported as an unknown option.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            // Flushed here so that help that could not be written gives exit code 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (argc < 2) {
        return UsageError("FOLDER is missing");
    }
    if (argc > 5) {
        return UsageError("too many arguments: '" + std::string(argv[5]) + "'");
    }
    const std::string folder = argv[1];
    // The upper limit also keeps the later cast to int within range.
    const std::optional<unsigned long long> count = argc > 2 ? WholeNumber(argv[2], 1, 1000000) : 8;
    if (!count) {
        return UsageError("COUNT is not a whole number from 1 to 1000000: '" +
                          std::string(argv[2]) + "'");
    }
    double megabytes = 120.0;
    if (argc > 3) {
        char* end = nullptr;
        megabytes = std::strtod(argv[3], &end);
        // strtod also accepts "inf" and "nan". The finite check is needed for the latter, as both
        // range comparisons are false for it.
        if (end == argv[3] || *end != '\0' || !std::isfinite(megabytes) || megabytes <= 0 ||
            megabytes > 100000) {
            return UsageError("MEGABYTES is not a number above 0 and up to 100000: '" +
                              std::string(argv[3]) + "'");
        }
    }
    const std::optional<unsigned long long> seed =
        argc > 4 ? WholeNumber(argv[4], 0, UINT64_MAX) : 1;
    if (!seed) {
        return UsageError("SEED is not a whole number: '" + std::string(argv[4]) + "'");
    }
    // One generator serves all models in turn, so each file depends on the ones before it. A
    // larger COUNT with the same size and seed only adds files and leaves the earlier ones the
    // same.
    std::mt19937_64 random(*seed);
    for (int i = 0; i < static_cast<int>(*count); ++i) {
        const std::string model =
            Model(static_cast<size_t>(megabytes * 1000.0 * 1000.0), i, random);
        char name[64];
        // At least two digits: 7 gives model07.obj, 100 gives model100.obj.
        std::snprintf(name, sizeof name, "/model%02d.obj", i);
        std::FILE* file = std::fopen((folder + name).c_str(), "wb");
        const bool written =
            file != nullptr && std::fwrite(model.data(), 1, model.size(), file) == model.size();
        // Saved before fclose, which may change errno.
        const int error = errno;
        // Closing can fail as well, when buffered bytes reach the disk only then. It is tested
        // before `written`, so that an opened file is closed even after a short write. The message
        // uses the saved error if opening or writing failed, and otherwise the one from closing.
        if (file == nullptr || std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "generate-models: cannot write %s%s: %s\n", folder.c_str(), name,
                         std::strerror(written ? errno : error));
            return 1;
        }
    }
    return 0;
}
