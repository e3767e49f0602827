// SPDX-License-Identifier: MIT
// A glTF document as the tests read it back: the GLB container taken apart
// (its layout checked), a small JSON reader, and accessors decoded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessmoor::testing {

// Reads a saved glTF back into values a test can compare. GltfDocument::Load splits a .glb into
// its JSON and binary chunks, or reads a .gltf and the buffer it names, and hands the JSON text to
// Json::Parse, a recursive reader that builds a tree of values. View and Values then look up
// offsets in that tree and take the bytes from the binary. Layout checks are gtest expectations,
// so they fail the running test and reading goes on, while malformed JSON throws.
struct Json {
    enum Type { Null, Bool, Number, Text, List, Object } type = Null;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    bool Has(const std::string& key) const { return members.count(key) != 0; }
    // A missing key gives one shared Null value instead of throwing, so a chain of lookups can run
    // over absent members, and Index() of the result is 0. Where absent and 0 must differ, ask Has
    // first.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        const auto found = members.find(key);
        return found == members.end() ? none : found->second;
    }
    // Unlike a missing key, an index past the end throws std::out_of_range, and so does indexing a
    // value that is no list.
    const Json& operator[](size_t i) const { return items.at(i); }
    size_t Size() const { return items.size(); }
    size_t Index() const { return static_cast<size_t>(number); }

    static Json Parse(const std::string& text) {
        size_t at = 0;
        Json value = Read(text, at);
        Skip(text, at);
        // Read stops behind the first whole value; after the spaces that may pad a GLB's JSON
        // chunk nothing else may follow.
        if (at != text.size()) {
            throw std::runtime_error("JSON: text after the value");
        }
        return value;
    }

  private:
    static void Skip(const std::string& s, size_t& at) {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\t' || s[at] == '\r')) {
            ++at;
        }
    }
    static std::string ReadText(const std::string& s, size_t& at) {
        std::string out;
        // On entry `at` is on the opening quote; on return it is past the closing one.
        ++at;
        while (at < s.size() && s[at] != '"') {
            if (s[at] == '\\') {
                const char c = s.at(++at);
                if (c == 'u') {
                    const auto code = std::stoul(s.substr(at + 1, 4), nullptr, 16);
                    at += 4;
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else {
                        out += "?";  // the tests quote no such names
                    }
                } else {
                    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
                }
                ++at;
            } else {
                out += s[at++];
            }
        }
        if (at >= s.size()) {
            throw std::runtime_error("JSON: text not ended");
        }
        ++at;
        return out;
    }
    static Json Read(const std::string& s, size_t& at) {
        Skip(s, at);
        Json value;
        if (at >= s.size()) {
            throw std::runtime_error("JSON: value missing");
        }
        const char c = s[at];
        if (c == '{') {
            value.type = Object;
            ++at;
            Skip(s, at);
            // s.at() makes text cut off inside an object throw std::out_of_range, where plain
            // indexing would let the loop run past the end.
            while (s.at(at) != '}') {
                Skip(s, at);
                const std::string key = ReadText(s, at);
                Skip(s, at);
                if (s.at(at++) != ':') {
                    throw std::runtime_error("JSON: ':' missing");
                }
                value.members[key] = Read(s, at);
                Skip(s, at);
                if (s.at(at) == ',') {
                    ++at;
                }
                Skip(s, at);
            }
            ++at;
        } else if (c == '[') {
            value.type = List;
            ++at;
            Skip(s, at);
            while (s.at(at) != ']') {
                value.items.push_back(Read(s, at));
                Skip(s, at);
                if (s.at(at) == ',') {
                    ++at;
                }
                Skip(s, at);
            }
            ++at;
        } else if (c == '"') {
            value.type = Text;
            value.text = ReadText(s, at);
        } else if (s.compare(at, 4, "true") == 0 || s.compare(at, 5, "false") == 0) {
            value.type = Bool;
            // A bool is kept in `number`, as 1 or 0.
            value.number = c == 't';
            at += c == 't' ? 4 : 5;
        } else if (s.compare(at, 4, "null") == 0) {
            at += 4;
        } else {
            value.type = Number;
            size_t used = 0;
            // At most 40 characters are copied, so that a number does not copy the rest of the
            // document. Where no number starts, stod throws std::invalid_argument, which is how a
            // stray character ends the parse.
            value.number = std::stod(s.substr(at, 40), &used);
            at += used;
        }
        return value;
    }
};

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, not an error.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A saved glTF: its JSON and its binary buffer.
struct GltfDocument {
    Json json;
    std::string binary;

    static uint32_t Word(const std::string& bytes, size_t at) {
        uint32_t value = 0;
        // Copied with memcpy, as `at` need not be aligned for a uint32_t. The caller sees to it
        // that four bytes are there.
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    }

    // Reads a .glb (checking its container) or a .gltf and its buffer file.
    static GltfDocument Load(const std::string& path) {
        GltfDocument document;
        const std::string bytes = ReadFileBytes(path);
        if (bytes.compare(0, 4, "glTF") == 0) {
            EXPECT_EQ(Word(bytes, 4), 2u);
            EXPECT_EQ(Word(bytes, 8), bytes.size());
            // The container's header takes twelve bytes: magic, version and whole length. Each
            // chunk is a length, a four-byte type and its data, so the JSON's length is at 12, its
            // type at 16 and its text at 20.
            const uint32_t jsonLength = Word(bytes, 12);
            EXPECT_EQ(bytes.substr(16, 4), "JSON");
            EXPECT_EQ(jsonLength % 4, 0u);
            document.json = Json::Parse(bytes.substr(20, jsonLength));
            // A JSON chunk of 100 bytes puts the binary chunk's length at 120, its type at 124 and
            // its data at 128. Without that chunk `binary` stays empty.
            const size_t binary = 20 + jsonLength;
            if (binary < bytes.size()) {
                const uint32_t binaryLength = Word(bytes, binary);
                // The size is given because the type ends in a zero byte, where a C string would
                // stop.
                EXPECT_EQ(bytes.substr(binary + 4, 4), std::string("BIN\0", 4));
                EXPECT_EQ(binary + 8 + binaryLength, bytes.size());
                EXPECT_EQ(binaryLength % 4, 0u);
                document.binary = bytes.substr(binary + 8, binaryLength);
            }
        } else {
            document.json = Json::Parse(bytes);
            const Json& buffers = document.json["buffers"];
            if (buffers.Size() > 0) {
                EXPECT_TRUE(buffers[0].Has("uri"));
                document.binary = ReadFileBytes(
                    (std::filesystem::path(path).parent_path() / buffers[0]["uri"].text).string());
            }
        }
        if (document.json["buffers"].Size() > 0) {
            EXPECT_EQ(document.json["buffers"][0]["byteLength"].Index(), document.binary.size());
        }
        return document;
    }

    // The bytes of a buffer view.
    std::string View(size_t index) const {
        const Json& view = json["bufferViews"][index];
        return binary.substr(view["byteOffset"].Index(), view["byteLength"].Index());
    }

    // An accessor's values as numbers, every component in order.
    std::vector<double> Values(size_t index) const {
        const Json& accessor = json["accessors"][index];
        const Json& view = json["bufferViews"][accessor["bufferView"].Index()];
        // An absent byteOffset means 0 in glTF, which is what Index() of a missing member gives.
        const size_t start = view["byteOffset"].Index() + accessor["byteOffset"].Index();
        const std::string& type = accessor["type"].text;
        const size_t components = type == "SCALAR" ? 1
                                  : type == "VEC2" ? 2
                                  : type == "VEC3" ? 3
                                                   : 4;
        const int kind = static_cast<int>(accessor["componentType"].number);
        const size_t size = kind == 5126 || kind == 5125 ? 4 : kind == 5123 ? 2 : 1;
        std::vector<double> values;
        for (size_t i = 0; i < accessor["count"].Index() * components; ++i) {
            // Values are taken as tightly packed, with no byteStride looked up: in a VEC3 of
            // floats, vertex 5 starts at value 15, byte 60 of the accessor.
            const char* at = binary.data() + start + i * size;
            if (kind == 5126) {
                float value;
                std::memcpy(&value, at, 4);
                values.push_back(value);
            } else if (kind == 5125) {
                uint32_t value;
                std::memcpy(&value, at, 4);
                values.push_back(value);
            } else {
                uint16_t value;
                std::memcpy(&value, at, 2);
                values.push_back(value);
            }
        }
        return values;
    }
};

// Keeps a copy of a test's glTF output (with its .bin) for the validator's
// test, which checks every file in that folder once the tests have run.
inline void KeepForValidator(const std::string& path) {
#ifdef GLTF_OUTPUTS
    static int kept = 0;
    namespace fs = std::filesystem;
    // The running count keeps apart several files of one test, and tests of the same name in
    // different suites. current_test_info() is null outside a running test, so this is to be
    // called from within one.
    const fs::path folder =
        fs::path(GLTF_OUTPUTS) /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
         std::to_string(++kept));
    fs::create_directories(folder);
    // File names are kept, so that a copied .gltf still finds its buffer by its uri.
    fs::copy_file(path, folder / fs::path(path).filename(), fs::copy_options::overwrite_existing);
    const fs::path binary = fs::path(path).replace_extension(".bin");
    if (fs::path(path).extension() == ".gltf" && fs::exists(binary)) {
        fs::copy_file(binary, folder / binary.filename(), fs::copy_options::overwrite_existing);
    }
#else
    (void)path;
#endif
}

}  // namespace tessmoor::testing
