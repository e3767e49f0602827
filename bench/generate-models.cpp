// SPDX-License-Identifier: MIT
// generate-models FOLDER [COUNT [MEGABYTES [SEED]]]
//
// Writes COUNT OBJ files of about MEGABYTES each into FOLDER, shaped like real
// exports: comments, o/g/usemtl/s lines, vertices with 6-decimal floats,
// normals and texture coordinates, mostly triangles with some quads, a few
// faces with double or trailing blanks, CR LF line ends.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

void AppendFloat(std::string& out, std::mt19937_64& random) {
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    char text[32];
    const int n = std::snprintf(text, sizeof text, " %.6f", value(random));
    out.append(text, static_cast<size_t>(n));
}

std::string Model(size_t targetBytes, int index, std::mt19937_64& random) {
    std::string out;
    out.reserve(targetBytes + (1u << 20));
    out += "# Exported model " + std::to_string(index) + "\r\n# generated for benchmarks\r\n";
    out += "mtllib scene.mtl\r\n";
    long vertices = 0;
    int object = 0;
    while (out.size() < targetBytes) {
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
        const long first = vertices + 1;
        vertices += count;
        for (long i = 0; i + 3 < count; ++i) {
            const long a = first + static_cast<long>(random() % static_cast<unsigned long>(count));
            const long b = first + (a - first + 1) % count;
            const long c = first + (a - first + 2) % count;
            const unsigned kind = static_cast<unsigned>(random() % 100);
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: generate-models FOLDER [COUNT [MEGABYTES [SEED]]]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 8;
    const double megabytes = argc > 3 ? std::atof(argv[3]) : 120.0;
    std::mt19937_64 random(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
    for (int i = 0; i < count; ++i) {
        const std::string model =
            Model(static_cast<size_t>(megabytes * 1000.0 * 1000.0), i, random);
        char name[64];
        std::snprintf(name, sizeof name, "/model%02d.obj", i);
        std::FILE* file = std::fopen((folder + name).c_str(), "wb");
        if (!file || std::fwrite(model.data(), 1, model.size(), file) != model.size() ||
            std::fclose(file) != 0) {
            std::fprintf(stderr, "cannot write %s%s\n", folder.c_str(), name);
            return 1;
        }
    }
    return 0;
}
