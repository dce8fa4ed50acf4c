// vimble-images: draws the images built into the program and writes them as a
// C++ source holding the built-in image table.
//
//   vimble-images <output.cpp>
//
// Entry 0 is a plain white square; entries 1 to 14 are the particle shapes in
// shape order (pixel, disk, square, line, star, circle, ring, sphere, flare,
// spark, explosion, cloud, smoke, snow). Each is 64 x 64, white, with the shape
// in alpha, stored as a DXT5 DDS file of 4224 bytes. Everything is drawn from
// formulas and a fixed noise seed, so every build makes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "System/D3DX/D3DXImage.h"

namespace {

constexpr int kSide = 64;
constexpr float kPi = 3.14159265358979f;

using Shape = std::function<float(float u, float v)>;  // alpha at (u, v) from the centre, y down

float Clamp01(float a) { return a < 0 ? 0 : a > 1 ? 1 : a; }
float Smooth(float edge0, float edge1, float x) {
    float t = Clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

// Value noise of three octaves in [0, 1], from a fixed integer hash.
float Lattice(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}
float ValueNoise(float x, float y, uint32_t seed) {
    int ix = int(std::floor(x)), iy = int(std::floor(y));
    float fx = x - float(ix), fy = y - float(iy);
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    float a = Lattice(ix, iy, seed), b = Lattice(ix + 1, iy, seed);
    float c = Lattice(ix, iy + 1, seed), d = Lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}
float Fractal(float u, float v, uint32_t seed) {
    float sum = 0, amplitude = 0.5f, total = 0, scale = 1.0f / 16;
    for (int octave = 0; octave < 3; ++octave) {
        sum += amplitude * ValueNoise(u * scale + 50, v * scale + 50, seed + uint32_t(octave));
        total += amplitude;
        amplitude *= 0.5f;
        scale *= 2;
    }
    return sum / total;
}

// Distance from (u, v) to the segment from (0, 0) along angle a for length l.
float ArmDistance(float u, float v, float a, float start, float length) {
    float dx = std::cos(a), dy = std::sin(a);
    float t = u * dx + v * dy - start;
    t = t < 0 ? 0 : t > length ? length : t;
    float px = (start + t) * dx, py = (start + t) * dy;
    return std::hypot(u - px, v - py);
}

bool InsidePolygon(const std::vector<float>& xs, const std::vector<float>& ys, float u, float v) {
    bool inside = false;
    for (size_t i = 0, j = xs.size() - 1; i < xs.size(); j = i++)
        if ((ys[i] > v) != (ys[j] > v) && u < (xs[j] - xs[i]) * (v - ys[i]) / (ys[j] - ys[i]) + xs[i])
            inside = !inside;
    return inside;
}

// Nothing reaches past a radius of 31: the corners of every round shape are clear.
float Round(float r, float alpha) { return r > 31.5f ? 0 : alpha; }

std::vector<Shape> Shapes() {
    std::vector<float> starX, starY;
    for (int i = 0; i < 10; ++i) {
        float a = -kPi / 2 + float(i) * kPi / 5;
        float radius = i % 2 ? 12.0f : 30.0f;
        starX.push_back(radius * std::cos(a));
        starY.push_back(radius * std::sin(a));
    }
    return {
        // pixel: a small dot
        [](float u, float v) { return std::hypot(u, v) <= 2.5f ? 1.0f : 0.0f; },
        // disk
        [](float u, float v) { return std::hypot(u, v) <= 30 ? 1.0f : 0.0f; },
        // square
        [](float, float) { return 1.0f; },
        // line: a bar across, its ends thinning out
        [](float u, float v) { return std::fabs(v) <= 2.5f && std::fabs(u) <= 31 ? 1 - Smooth(24, 31, std::fabs(u)) : 0; },
        // star: five points, one up
        [starX, starY](float u, float v) { return InsidePolygon(starX, starY, u, v) ? 1.0f : 0.0f; },
        // circle: an outline
        [](float u, float v) {
            float r = std::hypot(u, v);
            return r >= 27 && r <= 30 ? 1.0f : 0.0f;
        },
        // ring: a soft band
        [](float u, float v) {
            float r = std::hypot(u, v);
            float d = (r - 22) / 5;
            return Round(r, std::exp(-d * d));
        },
        // sphere: a dome, full at the centre
        [](float u, float v) {
            float r = std::hypot(u, v) / 30;
            return r >= 1 ? 0 : std::sqrt(1 - r * r);
        },
        // flare: a hot core, a halo and four rays
        [](float u, float v) {
            float r = std::hypot(u, v);
            float core = std::exp(-(r / 5) * (r / 5));
            float halo = 0.35f * std::exp(-(r / 16) * (r / 16));
            float fade = Clamp01(1 - r / 31);
            float rays = std::max(std::exp(-std::fabs(u) / 1.2f), std::exp(-std::fabs(v) / 1.2f)) * fade * fade;
            return Round(r, Clamp01(std::max(core, std::max(halo, rays))));
        },
        // spark: a thin four-pointed glint
        [](float u, float v) {
            float r = std::hypot(u, v);
            float fade = Clamp01(1 - r / 31);
            float glint = std::max(std::exp(-u * u / 1.5f), std::exp(-v * v / 1.5f)) * fade * fade * fade;
            return Round(r, Clamp01(std::max(glint, std::exp(-(r / 3) * (r / 3)))));
        },
        // explosion: a ragged burst
        [](float u, float v) {
            float r = std::hypot(u, v);
            float n = Fractal(u, v, 11);
            float reach = 18 + 16 * n;
            return Round(r, Clamp01((1 - Smooth(reach - 8, reach, r)) * (0.55f + 0.9f * n)));
        },
        // cloud: soft and lumpy
        [](float u, float v) {
            float r = std::hypot(u, v);
            float n = Fractal(u * 0.7f, v * 0.7f, 23);
            return Round(r, Clamp01(std::exp(-(r / 20) * (r / 20)) * (0.3f + 1.0f * n)));
        },
        // smoke: thin wisps
        [](float u, float v) {
            float r = std::hypot(u, v);
            float n = Fractal(u * 1.3f, v * 1.3f, 37);
            return Round(r, Clamp01(std::exp(-(r / 22) * (r / 22)) * (1.6f * n * n)));
        },
        // snow: six arms, each with two pairs of side branches
        [](float u, float v) {
            float d = 1e9f;
            for (int arm = 0; arm < 6; ++arm) {
                float a = -kPi / 2 + float(arm) * kPi / 3;
                d = std::min(d, ArmDistance(u, v, a, 0, 28));
                for (float at : {12.0f, 20.0f}) {
                    float bx = at * std::cos(a), by = at * std::sin(a);
                    for (float side : {-1.0f, 1.0f}) {
                        float b = a + side * kPi / 3;
                        d = std::min(d, ArmDistance(u - bx, v - by, b, 0, at == 12 ? 8.0f : 5.0f));
                    }
                }
            }
            return std::hypot(u, v) <= 4 ? 1.0f : d <= 1.6f ? 1.0f : 0.0f;
        },
    };
}

// 4 x 4 samples a pixel: smooth edges.
std::vector<uint32_t> Draw(const Shape& shape) {
    std::vector<uint32_t> pixels(kSide * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            float sum = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    sum += Clamp01(shape(float(x) + (float(sx) + 0.5f) / 4 - 32, float(y) + (float(sy) + 0.5f) / 4 - 32));
            uint32_t alpha = uint32_t(std::lround(sum / 16 * 255));
            pixels[size_t(y) * kSide + x] = alpha << 24 | 0xFFFFFF;
        }
    return pixels;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A DDS file: the 128-byte header of one DXT5 level, then its blocks.
std::vector<uint8_t> DdsFile(const std::vector<uint32_t>& pixels) {
    std::vector<uint8_t> out = {'D', 'D', 'S', ' '};
    const uint32_t blockBytes = uint32_t(D3DX_BlockLevelSize(D3DXFormat::DXT5, kSide, kSide));
    Put32(out, 124);
    Put32(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, linear size
    Put32(out, kSide);
    Put32(out, kSide);
    Put32(out, blockBytes);
    Put32(out, 0);  // depth
    Put32(out, 0);  // mipmap count
    for (int i = 0; i < 11; ++i) Put32(out, 0);
    Put32(out, 32);   // pixel format size
    Put32(out, 0x4);  // a FourCC format
    Put32(out, D3DXFormat::DXT5);
    for (int i = 0; i < 5; ++i) Put32(out, 0);  // bit count and masks
    Put32(out, 0x1000);                          // a texture
    for (int i = 0; i < 4; ++i) Put32(out, 0);
    size_t header = out.size();
    out.resize(header + blockBytes);
    D3DX_EncodeBlocks(D3DXFormat::DXT5, pixels.data(), kSide, kSide, kSide, out.data() + header);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vimble-images <output.cpp>\n");
        return 2;
    }
    std::vector<std::vector<uint8_t>> images;
    images.push_back(DdsFile(Draw([](float, float) { return 1.0f; })));
    for (const Shape& shape : Shapes()) images.push_back(DdsFile(Draw(shape)));

    // The images one after another, each found by its offset and size.
    std::vector<uint8_t> bytes;
    std::string sizes, offsets;
    for (const auto& image : images) {
        offsets += std::to_string(bytes.size()) + ",";
        sizes += std::to_string(image.size()) + ",";
        bytes.insert(bytes.end(), image.begin(), image.end());
    }

    std::string text =
        "// Made by tools/BuiltinImages (vimble-images) at build time.\n"
        "#include \"Files/Graphics/Graphics_BuiltinImages.h\"\n\n"
        "namespace {\nalignas(4) const unsigned char kBytes[] = {\n";
    char number[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(number, sizeof number, "%u,", bytes[i]);
        text += number;
        if (i % 24 == 23) text += '\n';
    }
    text += "\n};\nconst uint32_t kOffsets[] = {" + offsets + "};\nconst uint32_t kSizes[] = {" + sizes +
            "};\nconstexpr int kCount = " + std::to_string(images.size()) +
            ";\n}  // namespace\n\n"
            "const uint8_t* BuiltinImages_Drawn(int index, uint32_t* size) {\n"
            "    if (index < 0 || index >= kCount) return nullptr;\n"
            "    *size = kSizes[index];\n"
            "    return kBytes + kOffsets[index];\n"
            "}\n";

    FILE* file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "vimble-images: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
