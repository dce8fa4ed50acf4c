// vimble-synth: the games' sound effects and music, made from oscillators and
// noise. The same arguments always give the same bytes.
//
//     vimble-synth effect NAME OUT.wav          16-bit mono, 44100 Hz
//     vimble-synth music TRACK intro|loop OUT.wav   16-bit stereo, 44100 Hz
//
// A track is whole 4/4 bars at its own tempo: the intro is two bars, the loop
// eight. Every note fades out before its slot ends, so the intro hands over to
// the loop, and the loop's end to its start, without a click.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// A small generator of our own, so that the sounds never depend on a library's.
struct Noise {
    uint64_t state;
    explicit Noise(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double Next() {  // -1..1
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) / static_cast<double>(1ull << 52) - 1.0;
    }
};

uint64_t Hash(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Scales the samples so that the loudest reaches peak (below full scale: nothing clips).
void Normalise(std::vector<double>& samples, double peak) {
    double top = 0;
    for (double s : samples) top = std::max(top, std::fabs(s));
    if (top > 0)
        for (double& s : samples) s *= peak / top;
}

bool WriteWav(const char* path, const std::vector<double>& samples, int channels) {
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    u32(36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(kRate);
    u32(kRate * 2 * static_cast<uint32_t>(channels));
    u16(static_cast<uint16_t>(2 * channels));
    u16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    u32(dataBytes);
    for (double s : samples) {
        const long v = std::lround(std::clamp(s, -1.0, 1.0) * 32767.0);
        u16(static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
    const std::string temp = std::string(path) + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok) return false;
    return std::rename(temp.c_str(), path) == 0;
}

// ---- effects ---------------------------------------------------------------

double Sine(double phase) { return std::sin(2 * kPi * phase); }
double Square(double phase) { return std::fmod(phase, 1.0) < 0.5 ? 1.0 : -1.0; }
double Saw(double phase) { return 2.0 * std::fmod(phase, 1.0) - 1.0; }

// A tone whose frequency glides from f0 to f1, with a decay envelope; short fades at both ends.
void Sweep(std::vector<double>& out, double start, double length, double f0, double f1, double gain,
           double (*wave)(double)) {
    double phase = 0;
    const size_t first = static_cast<size_t>(start * kRate);
    const size_t count = static_cast<size_t>(length * kRate);
    if (out.size() < first + count) out.resize(first + count, 0.0);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(count);
        const double f = f0 * std::pow(f1 / f0, t);
        phase += f / kRate;
        const double env = std::min(1.0, i / 220.0) * (1.0 - t) * (1.0 - t);
        out[first + i] += gain * env * wave(phase);
    }
}

void Burst(std::vector<double>& out, double start, double length, double gain, double brightness, Noise& noise) {
    const size_t first = static_cast<size_t>(start * kRate);
    const size_t count = static_cast<size_t>(length * kRate);
    if (out.size() < first + count) out.resize(first + count, 0.0);
    double low = 0;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(count);
        const double a = brightness * (1.0 - 0.8 * t);  // darker as it fades
        low += a * (noise.Next() - low);
        out[first + i] += gain * std::min(1.0, i / 100.0) * std::pow(1.0 - t, 2.0) * low;
    }
}

std::vector<double> Effect(const std::string& name) {
    Noise noise(Hash(name));
    const double r = (noise.Next() + 1) / 2;  // a per-sound variation, 0..1
    std::vector<double> s;
    auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
    if (has("explode")) {
        Burst(s, 0, 0.6 + 0.6 * r, 1.0, 0.08 + 0.1 * r, noise);
        Sweep(s, 0, 0.4, 90 + 40 * r, 30, 0.6, Sine);
    } else if (has("megablast")) {
        Sweep(s, 0, 1.4, 1200, 40, 0.5, Saw);
        Burst(s, 0.1, 1.4, 1.0, 0.05, noise);
    } else if (has("enemy_shot") || has("player_shot") || has("cannon_out")) {
        Sweep(s, 0, 0.12 + 0.1 * r, 1400 + 800 * r, 200 + 200 * r, 0.8, Square);
    } else if (has("punch")) {
        Sweep(s, 0, 0.15, 160 + 60 * r, 50, 1.0, Sine);
        Burst(s, 0, 0.08, 0.6, 0.5, noise);
    } else if (has("pickup") || has("rescue") || has("wave_complete") || has("score_multiply")) {
        const int notes = has("wave_complete") ? 6 : 3 + static_cast<int>(name.back() - '0') % 3;
        for (int k = 0; k < notes; ++k)
            Sweep(s, 0.07 * k, 0.12, 523.25 * std::pow(2.0, (k * 4 + (k > 2 ? 1 : 0)) / 12.0),
                  523.25 * std::pow(2.0, (k * 4) / 12.0), 0.5, Square);
    } else if (has("alarm")) {
        for (int k = 0; k < 4; ++k) Sweep(s, 0.25 * k, 0.24, k % 2 ? 660 : 880, k % 2 ? 640 : 860, 0.7, Square);
    } else if (has("grind")) {
        s.resize(kRate / 2);
        double phase = 0, low = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            // Whole periods of the buzz in half a second: the loop's end meets its start.
            phase += 110.0 / kRate;
            low += 0.3 * (noise.Next() - low);
            s[i] = 0.5 * Saw(phase) * (0.6 + 0.4 * std::sin(2 * kPi * 8 * i / s.size())) + 0.4 * low;
        }
        const size_t fade = 64;
        for (size_t i = 0; i < fade; ++i) {
            s[i] *= static_cast<double>(i) / fade;
            s[s.size() - 1 - i] *= static_cast<double>(i) / fade;
        }
    } else if (has("quack")) {
        Sweep(s, 0, 0.22, 480, 300, 0.7, Saw);
        Sweep(s, 0, 0.22, 960, 600, 0.3, Square);
    } else if (has("die")) {
        Sweep(s, 0, 0.5, 900 + 300 * r, 80, 0.8, Square);
    } else if (has("bomber_drop")) {
        Sweep(s, 0, 0.6, 2000, 300, 0.6, Sine);
    } else if (has("pull_it_up")) {
        Sweep(s, 0, 0.5, 200, 1200, 0.7, Saw);
    } else {
        Sweep(s, 0, 0.2, 600 + 600 * r, 300 + 300 * r, 0.8, Square);
    }
    // Room for the overshoot a lossy encoder adds to hard edges: decoded, nothing clips.
    Normalise(s, 0.6);
    return s;
}

// ---- music -----------------------------------------------------------------

struct Track {
    double bpm;
    int root;                 // MIDI note of the key
    int chords[8];            // per loop bar: semitones above the root
    double (*lead)(double);
};

double Tri(double phase) { return 1.0 - 4.0 * std::fabs(std::fmod(phase, 1.0) - 0.5); }

const Track kTracks[7] = {
    {128, 45, {0, 0, 5, 5, 3, 3, 7, 7}, Square},  {120, 43, {0, 3, 5, 3, 0, 3, 7, 5}, Tri},
    {136, 47, {0, 5, 7, 5, 0, 5, 8, 7}, Saw},     {112, 40, {0, 0, 3, 3, 8, 8, 7, 7}, Tri},
    {140, 50, {0, 7, 5, 3, 0, 7, 5, 7}, Square},  {124, 42, {0, 3, 8, 7, 0, 3, 10, 7}, Saw},
    {132, 48, {0, 5, 3, 7, 0, 5, 3, 2}, Sine},
};

double Midi(double note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// One note into the stereo buffer: starts at sample first, lasts count samples
// and is silent again at its end (attack and release inside its slot).
void Note(std::vector<double>& out, size_t first, size_t count, double freq, double gain, double pan,
          double (*wave)(double), double decay) {
    const size_t attack = 80, release = std::min<size_t>(count / 3, 900);
    for (size_t i = 0; i < count; ++i) {
        double env = std::exp(-decay * static_cast<double>(i) / kRate);
        if (i < attack) env *= static_cast<double>(i) / attack;
        if (i + release > count) env *= static_cast<double>(count - i) / release;
        const double v = gain * env * wave(freq * static_cast<double>(i) / kRate);
        out[2 * (first + i)] += v * (1 - pan);
        out[2 * (first + i) + 1] += v * (1 + pan);
    }
}

void Drum(std::vector<double>& out, size_t first, size_t count, bool kick, double gain, Noise& noise) {
    double phase = 0;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(count);
        double v;
        if (kick) {
            phase += (50 + 100 * (1 - t) * (1 - t)) / kRate;
            v = std::sin(2 * kPi * phase) * (1 - t);
        } else {
            v = noise.Next() * std::pow(1 - t, 6);
        }
        v *= gain * std::min(1.0, i / 40.0);
        out[2 * (first + i)] += v;
        out[2 * (first + i) + 1] += v;
    }
}

std::vector<double> Music(int track, bool loop) {
    const Track& t = kTracks[track];
    const size_t beat = static_cast<size_t>(std::lround(60.0 / t.bpm * kRate));
    const size_t bar = 4 * beat;
    const int bars = loop ? 8 : 2;
    std::vector<double> out(2 * bar * bars, 0.0);
    Noise noise(static_cast<uint64_t>(track) * 977 + (loop ? 1 : 0));
    for (int b = 0; b < bars; ++b) {
        const int chord = loop ? t.chords[b] : (b == 0 ? 0 : t.chords[7]);
        const size_t at = static_cast<size_t>(b) * bar;
        // Bass: one note a beat, an octave jump on the off beats.
        for (int k = 0; k < 4; ++k)
            Note(out, at + k * beat, beat, Midi(t.root - 12 + chord + (k % 2 ? 12 : 0)), 0.35, 0, Tri, 3.0);
        // Arpeggio in eighths across the stereo field; the intro only builds it up in its second bar.
        if (loop || b == 1) {
            static const int kSteps[8] = {0, 7, 12, 3, 7, 12, 15, 7};
            for (int k = 0; k < 8; ++k)
                Note(out, at + k * beat / 2, beat / 2, Midi(t.root + 12 + chord + kSteps[k]), 0.16,
                     k % 2 ? 0.5 : -0.5, t.lead, 6.0);
        }
        for (int k = 0; k < 4; ++k) {
            if (k % 2 == 0 || loop) Drum(out, at + k * beat, beat / 2, true, 0.55, noise);
            Drum(out, at + k * beat + beat / 2, beat / 4, false, loop ? 0.18 : 0.1, noise);
        }
    }
    Normalise(out, 0.85);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "effect") == 0) {
        if (!WriteWav(argv[3], Effect(argv[2]), 1)) {
            std::fprintf(stderr, "vimble-synth: error: cannot write '%s'\n", argv[3]);
            return 1;
        }
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "music") == 0) {
        const int track = std::atoi(argv[2]);
        const bool loop = std::strcmp(argv[3], "loop") == 0;
        if (track < 0 || track > 6 || (!loop && std::strcmp(argv[3], "intro") != 0)) {
            std::fprintf(stderr, "vimble-synth: error: a track is 0..6, its part intro or loop\n");
            return 2;
        }
        if (!WriteWav(argv[4], Music(track, loop), 2)) {
            std::fprintf(stderr, "vimble-synth: error: cannot write '%s'\n", argv[4]);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr,
                 "usage: vimble-synth effect NAME OUT.wav\n"
                 "       vimble-synth music TRACK intro|loop OUT.wav\n");
    return 2;
}
