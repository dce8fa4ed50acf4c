// Sound fixtures and a game that plays them: WAV and Ogg Vorbis files made by
// sox and oggenc at test time, a writer-made game with those sounds started
// through the real start-up on OpenAL Soft's loopback device (or the null
// output), and helpers to reach sources, built-ins and the rendered samples.
#pragma once

#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alc.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Records.h"
#include "Files/Sound/Sound_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Thread.h"
#include "tests/CaptureConsole.h"
#include "tests/TestFiles.h"
#include "tools/GameData/GameDataWriter.h"

// A file made by sox ("sox -n <format> out.wav <effects>"), as WAV bytes or,
// through oggenc, as Ogg Vorbis bytes. Made once per run and name.
inline std::vector<uint8_t> SoxSound(const std::string& name, const std::string& format, const std::string& effects,
                                     bool ogg) {
    static std::map<std::string, std::vector<uint8_t>> made;
    std::string key = name + (ogg ? ".ogg" : ".wav");
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    const char* run = std::getenv("VIMBLE_TEST_RUN");
    std::string base = ::testing::TempDir() + "vimble_audio_" + (run ? run : "0") + "_" + name;
    std::string wav = base + ".wav", oggPath = base + ".ogg";
    std::string command = "sox -n " + format + " '" + wav + "' " + effects + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string path = wav;
    if (ogg) {
        command = "oggenc -Q -o '" + oggPath + "' '" + wav + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        path = oggPath;
    }
    std::string bytes = ReadFile(path);
    std::remove(wav.c_str());
    std::remove(oggPath.c_str());
    EXPECT_FALSE(bytes.empty()) << path;
    return made[key] = std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A sine of seconds at 44100 Hz, mono or stereo, 16-bit.
inline std::vector<uint8_t> Sine(double seconds, int channels, bool ogg, int frequency = 440) {
    std::string name = "sine_" + std::to_string(seconds) + "_" + std::to_string(channels) + "_" +
                       std::to_string(frequency);
    return SoxSound(name, "-r 44100 -c " + std::to_string(channels) + " -b 16",
                    "synth " + std::to_string(seconds) + " sine " + std::to_string(frequency), ogg);
}

inline void NoCode(CObjectInstance*, CObjectInstance*) {}
inline const CompiledCodeEntry AudioGameCode[] = {{"vns_Room_room_code", NoCode, nullptr}};

// A game of one empty room with the given sounds, the new audio system on.
class AudioGame : public ::testing::Test {
protected:
    void SetUp() override {
        Run_SleepEnabled = 0;
        SoundHardware_UseLoopback = true;
        m_savedTrace = g_TraceConsole;
        g_TraceConsole = &trace;
        builder.General().displayName = "AudioTest";
        builder.Options().bits |= GameData::OPTION_NEW_AUDIO;
        builder.AddCode(AudioGameCode[0].name);
    }
    void TearDown() override {
        if (m_open) Runner_CloseGame();
        g_TraceConsole = m_savedTrace;
        SoundHardware_UseLoopback = false;
        Run_SleepEnabled = 1;
    }

    // A sound with its own AUDO entry; returns its sound index.
    int AddSound(const std::string& name, int kind, std::vector<uint8_t> data, float volume = 1.0f) {
        GameData::SoundDef sound;
        sound.name = name;
        sound.kind = kind;
        sound.volume = volume;
        sound.extension = kind == 101 ? ".wav" : ".ogg";
        sound.audioIndex = builder.AddAudio(std::move(data));
        return builder.AddSound(sound);
    }

    bool Open(int roomSpeed = 30, const char* commandLine = "") {
        GameData::RoomDef room;
        room.name = "room";
        room.speed = roomSpeed;
        builder.AddRoom(room);
        builder.General().roomOrder = {0};
        std::string error;
        EXPECT_TRUE(builder.Build(data, &error)) << error;
        code = {AudioGameCode, 1, m_noVariables, m_noFunctions, 0, 0, data.data(), static_cast<uint32_t>(data.size())};
        m_open = true;
        return Runner_OpenGame(&code, commandLine);
    }
    void Close() {
        if (m_open) Runner_CloseGame();
        m_open = false;
    }

    // One frame: the tick at its start, then the step.
    void Frame() { Runner_StepFrames(1); }

    // Calls a built-in by name; the result is a real (or the string's text in text).
    double Call(const char* name, std::vector<ScriptValue> args, std::string* text = nullptr) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        ScriptValue result;
        ScriptValue_InitReal(&result, 0);
        if (id < 0) return 0;
        Code_Function_Get(id)->function(&result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        double value = ScriptValue_Kind(result) == VALUE_REAL ? result.real : 0;
        if (text && ScriptValue_Kind(result) == VALUE_STRING) *text = result.str ? result.str : "";
        ScriptValue_Free(&result);
        for (ScriptValue& v : args) ScriptValue_Free(&v);
        return value;
    }
    static ScriptValue R(double v) {
        ScriptValue value;
        ScriptValue_InitReal(&value, v);
        return value;
    }
    static ScriptValue S(const char* text) {
        ScriptValue value;
        ScriptValue_InitString(&value, text);
        return value;
    }

    static AudioVoice* Voice(int id) { return Audio_FindVoice(id); }
    static ALuint SourceOf(int id) {
        AudioVoice* v = Audio_FindVoice(id);
        return v ? AudioVoice_Source(v) : 0;
    }
    static float SourceFloat(ALuint source, ALenum what) {
        ALfloat value = -1;
        alGetSourcef(source, what, &value);
        return value;
    }
    static ALint SourceState(ALuint source) { return Audio_SourceState(source); }

    // Renders frames of loopback output (stereo, interleaved).
    static std::vector<int16_t> Render(int frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        EXPECT_TRUE(SoundHardware_RenderLoopback(out.data(), frames));
        return out;
    }
    static double Rms(const int16_t* samples, size_t count) {
        double sum = 0;
        for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
    }

    // Frames with the stream threads keeping up: each frame ticks, waits a
    // stream cycle and renders one frame's time of output.
    std::vector<int16_t> PlayFrames(int frames, int sampleFrames = SoundHardware_LoopbackRate / 60) {
        std::vector<int16_t> all;
        for (int i = 0; i < frames; ++i) {
            Frame();
            Thread_Sleep(20);
            std::vector<int16_t> out = Render(sampleFrames);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }

    GameData::GameDataBuilder builder;
    std::vector<uint8_t> data;
    CompiledGameCode code{};
    CaptureConsole trace;

private:
    VariableLinkRecord* const m_noVariables[1] = {nullptr};
    FunctionLinkRecord* const m_noFunctions[1] = {nullptr};
    tagIConsole* m_savedTrace = nullptr;
    bool m_open = false;
};
