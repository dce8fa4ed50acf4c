// A shader chunk and the texts it points at, in one block laid out as the game
// data lays them out (offsets count from the block's start).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct ShaderEntryDef {
    std::string name;
    int32_t kind = 1;
    std::string sources[8];       // empty: offset 0
    std::vector<std::string> attributes;
    bool extension = false;
    uint32_t version = 0;
};

struct ShaderChunkBytes {
    std::vector<uint8_t> data;  // the container: the chunk first, then the texts
    uint32_t chunkLength = 0;
};

inline ShaderChunkBytes BuildShaderChunk(const std::vector<ShaderEntryDef>& shaders) {
    std::vector<uint32_t> words;
    std::vector<std::pair<size_t, std::string>> texts;  // word index, text
    words.push_back(uint32_t(shaders.size()));
    size_t table = words.size();
    for (size_t i = 0; i < shaders.size(); ++i) words.push_back(0);
    auto text = [&](const std::string& t, bool none) {
        if (!none) texts.push_back({words.size(), t});
        words.push_back(0);
    };
    for (size_t i = 0; i < shaders.size(); ++i) {
        const ShaderEntryDef& s = shaders[i];
        words[table + i] = uint32_t(words.size() * 4);
        text(s.name, false);
        words.push_back(uint32_t(s.kind) | (s.extension ? 0x80000000u : 0));
        for (const std::string& src : s.sources) text(src, src.empty());
        words.push_back(uint32_t(s.attributes.size()));
        for (const std::string& a : s.attributes) text(a, false);
        if (s.extension) {
            words.push_back(s.version);
            if (s.version > 0)
                for (int k = 0; k < 8; ++k) words.push_back(0);
            if (s.version >= 2)
                for (int k = 0; k < 4; ++k) words.push_back(0);
        }
    }
    ShaderChunkBytes out;
    out.chunkLength = uint32_t(words.size() * 4);
    out.data.resize(out.chunkLength);
    for (const auto& [at, t] : texts) {
        words[at] = uint32_t(out.data.size());
        out.data.insert(out.data.end(), t.begin(), t.end());
        out.data.push_back(0);
    }
    memcpy(out.data.data(), words.data(), out.chunkLength);
    return out;
}
