// The audio engine through the real start-up, frame loop and end, on OpenAL
// Soft's loopback device: assets from the game data, voices and stealing, stops
// and fades counted in frames, pitches, emitters and the listener, the built-ins'
// argument rules, "-noaudio" and start-up without a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Profiler.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Sound/Sound_FileImage.h"
#include "tests/AllocationWatch.h"
#include "tests/AudioFixtures.h"
#include "tests/WriterOutput.h"

namespace {

using Audio = AudioGame;

// The search goes on one character after the last hit, so overlapping matches count separately:
// "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The names are added with "second" before "first", so index order differs from the order the
// names suggest. Kind 103 is decoded during start-up and logs one line for each sound; the kind
// 101 WAV has to load without such a line.
TEST_F(Audio, StartUpDecodesEachDecodedAtLoadSoundOnceInIndexOrder) {
    int wav = AddSound("snd_wav", 101, Sine(0.2, 1, false));
    int second = AddSound("snd_second", 103, Sine(1, 1, true));
    int first = AddSound("snd_first", 103, Sine(0.5, 2, true));
    ASSERT_TRUE(Open());
    size_t a = trace.text.find("Decoding ogg snd_second.ogg ...\n");
    size_t b = trace.text.find("Decoding ogg snd_first.ogg ...\n");
    ASSERT_NE(a, std::string::npos) << trace.text;
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b) << "index order";
    EXPECT_EQ(Count(trace.text, "Decoding ogg"), 2u) << "the WAV is not decoded";

    // The mono second of 44100 frames: 88200 bytes, 1.0 s.
    AudioSound* mono = g_AudioSounds[static_cast<size_t>(second)];
    ALint size = 0;
    alGetBufferi(static_cast<ALuint>(mono->buffer), AL_SIZE, &size);
    EXPECT_EQ(size, 88200);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(second), 1.0f);
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(first), 0.5f);
    EXPECT_NEAR(Audio_GetSoundLength(wav), 0.2f, 1e-4);
    EXPECT_EQ(Audio_SourceCount(), 128);

    // Ids from 200001, on through a change of the channel count.
    EXPECT_EQ(Audio_PlaySimpleSound(wav, 1, false), 200001);
    EXPECT_EQ(Audio_PlaySimpleSound(second, 1, false), 200002);
    // Changing the channel count drops the playing voices, but the id counter goes on to 200003.
    // An id kept from before the change therefore finds no voice instead of a newer one. The pool
    // size of 1 afterwards shows that voices are made again as they are needed.
    Call("audio_channel_num", {R(8)});
    EXPECT_EQ(Audio_SourceCount(), 8);
    EXPECT_EQ(Voice(200002), nullptr) << "voices go with the old pool";
    EXPECT_EQ(Audio_PlaySimpleSound(first, 1, false), 200003);
    EXPECT_EQ(Audio_VoicePoolSize(), 1);
}

TEST_F(Audio, ChannelCountsBelowTwoMakeTwoAndTheSameCountPrintsNothing) {
    AddSound("snd", 101, Sine(0.1, 1, false));
    ASSERT_TRUE(Open());
    for (int asked : {0, 1}) {
        Call("audio_channel_num", {R(asked)});
        EXPECT_EQ(Audio_SourceCount(), 2) << asked;
    }
    // The count is 2 already from the loop above, so this request changes nothing and has to leave
    // the log empty.
    trace.text.clear();
    Call("audio_channel_num", {R(2)});
    EXPECT_EQ(trace.text, "");
    // More than the device has: the pool keeps the sources made.
    Call("audio_channel_num", {R(100000)});
    EXPECT_GT(Audio_SourceCount(), 2);
    EXPECT_LT(Audio_SourceCount(), 100000);
    EXPECT_NE(trace.text.find("Error creating audio sources"), std::string::npos);
}

TEST_F(Audio, AFullPoolStealsOnlyForAHigherPriorityAndSoftlyStoppedVoicesFirst) {
    int s = AddSound("snd_loop", 101, Sine(1, 1, false));
    ASSERT_TRUE(Open());
    // Ids are compared with the counter's value at this point, not with a fixed number, so the
    // test does not depend on what was played before.
    const int base = Audio_NextInstanceId;
    std::vector<int> ids;
    for (int i = 0; i < 128; ++i) ids.push_back(Audio_PlaySimpleSound(s, 5, true));
    EXPECT_EQ(ids.front(), base);
    EXPECT_EQ(ids.back(), base + 127);
    // A refused play uses up no id: the 128 voices took base to base + 127, and the next play that
    // succeeds gets base + 128.
    EXPECT_EQ(Audio_PlaySimpleSound(s, 5, true), -1) << "equal priority steals nothing";
    // All voices have priority 5, so 6 is enough to steal, and among equals the voice with the
    // lowest index goes.
    int stolen = Audio_PlaySimpleSound(s, 6, true);
    EXPECT_EQ(stolen, base + 128);
    EXPECT_EQ(g_AudioVoices[0]->instanceId, stolen) << "the first voice of the lowest priority";
    EXPECT_FALSE(Audio_IsPlaying(ids[0]));

    // A softly stopped voice is taken first, even by priority 0.
    Audio_StopSound(ids[70]);
    // Priority 0 is below every playing voice and could steal none of them by rank. It gets voice
    // 70 because that one is already being stopped.
    int next = Audio_PlaySimpleSound(s, 0, false);
    EXPECT_EQ(next, base + 129);
    EXPECT_EQ(g_AudioVoices[70]->instanceId, next);
    EXPECT_EQ(g_AudioVoices[70]->pitch, 1.0f);
}

// A soft stop has two stages. At once the voice counts as not playing and its source gain falls to
// 0; the source itself runs on and is stopped by the second tick, when the voice becomes inactive.
// Code that looks at the source or at the active flag sees the sound for longer than a script that
// asks by its instance id.
TEST_F(Audio, ASoftStopIsHeardAtOnceAndStopsTheSourceTwoTicksLater) {
    int s = AddSound("snd_loop", 101, Sine(1, 1, false));
    ASSERT_TRUE(Open());
    int id = Audio_PlaySimpleSound(s, 1, true);
    Frame();
    ALuint source = SourceOf(id);
    ASSERT_NE(source, 0u);
    Call("audio_stop_sound", {R(id)});  // frame N
    EXPECT_EQ(Call("audio_is_playing", {R(id)}), 0.0);
    EXPECT_EQ(SourceFloat(source, AL_GAIN), 0.0f);
    Frame();  // N + 1
    EXPECT_EQ(SourceState(source), AL_PLAYING);
    Frame();  // N + 2
    EXPECT_EQ(SourceState(source), AL_STOPPED);
    EXPECT_EQ(g_AudioVoices[0]->active, 0);
}

struct FadeCase {
    // The room speed sets the frame length in whole milliseconds: 1000 / 30 gives 33, and a speed
    // of 1000 gives 1. The fade time divided by that length, rounded, is the number of frames, so
    // 1000 ms at speed 30 is 30.3 and makes 30. A half rounds to the even neighbour, as the last
    // two rows show.
    int roomSpeed;
    // The voice's own gain, before it is multiplied by the asset's gain of 0.8.
    double target;
    double milliseconds;
    int frames;       // frames until the gain settles
    double settled;   // the voice gain it settles at
};

TEST_F(Audio, FadesAreCountedInFramesAndMoveTheGainLinearly) {
    const FadeCase cases[] = {
        {30, 0.5, 1000, 30, 0.5},   // frame length 33 ms
        {30, 2.0, 1000, 30, 1.0},   // a fade stops at 1
        {1000, 0.0, 16.5, 16, 0.0},  // 16.5 rounds to 16
        {1000, 0.0, 17.5, 18, 0.0},  // 17.5 rounds to 18
    };
    for (const FadeCase& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        // Each case opens a game of its own, so the builder starts empty again. The option for the
        // new audio layer and the code entry belong to the builder and have to be added once more,
        // or they would be missing after the first case.
        builder = GameData::GameDataBuilder();
        builder.Options().bits |= GameData::OPTION_NEW_AUDIO;
        builder.AddCode(AudioGameCode[0].name);
        int s = AddSound("snd", 101, Sine(1, 1, false), 0.8f);
        ASSERT_TRUE(Open(c.roomSpeed));
        int id = Audio_PlaySimpleSound(s, 1, true);
        ALuint source = SourceOf(id);
        Call("audio_sound_gain", {R(id), R(c.target), R(c.milliseconds)});
        std::vector<float> gains;
        // Two frames more than the fade needs are run, to show that the gain stays where it
        // settled.
        for (int f = 0; f < c.frames + 2; ++f) {
            Frame();
            gains.push_back(SourceFloat(source, AL_GAIN));
        }
        // Down to 0.5 in 30 frames the step is -0.5 / 30, about -0.0167. For a target of 2.0 the
        // first formula gives 0 and the second 1 / 30, but the expected value is capped at 1. The
        // voice starts at 1, so that fade does not move at all, and the source stays at 0.8.
        float step = static_cast<float>((std::min(c.target, 1.0) - 1.0) / c.frames);
        if (c.target > 1.0) step = static_cast<float>((c.target - 1.0) / c.frames);
        for (int f = 0; f < c.frames; ++f) {
            float expected = std::min(1.0f, 1.0f + step * static_cast<float>(f + 1));
            ASSERT_NEAR(gains[static_cast<size_t>(f)], 0.8f * expected, 1e-4) << "frame " << f;
        }
        EXPECT_NEAR(Audio_GetSoundGain(id), c.settled, 1e-4);
        EXPECT_NEAR(gains.back(), 0.8 * c.settled, 1e-4);
        EXPECT_NEAR(gains[static_cast<size_t>(c.frames - 1)], gains.back(), 1e-6) << "done after exactly the frames";
        // The frame before the last must still differ from the settled gain, or the fade ended too
        // early. The fade towards 2.0 is flat from its first frame, so this cannot be asked of it.
        if (c.target <= 1.0) {
            EXPECT_GT(std::fabs(gains[static_cast<size_t>(c.frames - 2)] - gains.back()), 1e-6);
        }
        Close();
    }
}

// With a time of 0 the gain is set directly and may go above 1, while a fade to the same 2.0 stops
// at 1. The source gets the product 2.0 * 0.8 = 1.6, but the built-in answers the voice's own
// gain, 2.0.
TEST_F(Audio, AnImmediateGainIsNotClampedAndMultipliesTheAssetGain) {
    int s = AddSound("snd", 101, Sine(1, 1, false), 0.8f);
    ASSERT_TRUE(Open());
    int id = Audio_PlaySimpleSound(s, 1, true);
    Call("audio_sound_gain", {R(id), R(2.0), R(0)});
    EXPECT_NEAR(SourceFloat(SourceOf(id), AL_GAIN), 1.6f, 1e-6);
    EXPECT_FLOAT_EQ(Call("audio_sound_get_gain", {R(id)}), 2.0);
}

// Gains above 1 are heard: a quiet sine (well under the device's output
// limiter) comes out twice and four times as loud at gains 2 and 4.
TEST_F(Audio, GainsAboveOneAreHeard) {
    int s = AddSound("snd", 101, SoxSound("quiet_sine", "-r 44100 -c 1 -b 16", "synth 1 sine 440 vol 0.05", false));
    ASSERT_TRUE(Open());
    int id = Audio_PlaySimpleSound(s, 1, true);
    // Sets a gain, lets a frame pass it on, throws away 0.1 s of output and measures the next 0.1
    // s. The 4410 rendered frames are stereo, which makes the 8820 samples given to Rms.
    auto loudness = [this](int voice, double gain) {
        Call("audio_sound_gain", {R(voice), R(gain), R(0)});
        Frame();
        Render(4410);  // the device ramps a changed gain over its next update
        return Rms(Render(4410).data(), 8820);
    };
    const double one = loudness(id, 1.0);
    // A floor under the divisor: with near silence at gain 1 the ratios below would mean nothing.
    ASSERT_GT(one, 300);
    EXPECT_NEAR(loudness(id, 2.0) / one, 2.0, 0.1);
    EXPECT_NEAR(loudness(id, 4.0) / one, 4.0, 0.2);
    // OpenAL gives a source a maximum gain of 1 by default and clamps to it, so without a raised
    // limit the gains 2 and 4 would sound like 1.
    EXPECT_GT(SourceFloat(SourceOf(id), AL_MAX_GAIN), 4.0f);
}

TEST_F(Audio, AFadeIsHeardInTheRenderedOutput) {
    int s = AddSound("snd", 101, Sine(1, 1, false));
    ASSERT_TRUE(Open());
    int id = Audio_PlaySimpleSound(s, 1, true);
    // Quiet enough that the device's output limiter leaves it alone.
    Call("audio_sound_gain", {R(id), R(0.2), R(0)});
    Frame();
    Render(4410);
    double before = Rms(Render(4410).data(), 8820);
    Call("audio_sound_gain", {R(id), R(0.05), R(1000)});
    // The fade has to be over before the output is measured. What is left is the ratio of the two
    // gains, 0.05 / 0.2 = 0.25.
    for (int i = 0; i < 31; ++i) Frame();
    Render(4410);  // the device ramps a changed gain over its next update
    double after = Rms(Render(4410).data(), 8820);
    ASSERT_GT(before, 1000);
    EXPECT_NEAR(after / before, 0.25, 0.03);
}

// The pitch is held between 0.0039 and 256, and NaN ends at the lower limit as well. The built-in
// answers the clamped value, not the one asked for.
TEST_F(Audio, PitchesAreClampedAndANewVoiceStartsAtOne) {
    int s = AddSound("snd", 101, Sine(1, 1, false));
    ASSERT_TRUE(Open());
    int id = Audio_PlaySimpleSound(s, 1, true);
    const std::pair<double, float> cases[] = {{0, 0.0039f}, {1000, 256.0f}, {2, 2.0f}, {NAN, 0.0039f}};
    for (auto [asked, got] : cases) {
        Call("audio_sound_pitch", {R(id), R(asked)});
        EXPECT_FLOAT_EQ(SourceFloat(SourceOf(id), AL_PITCH), got) << asked;
        EXPECT_FLOAT_EQ(Call("audio_sound_get_pitch", {R(id)}), got);
    }
    // A hard stop frees the voice at once, without waiting for ticks, so the next play takes the
    // same one. Its last pitch was 0.0039, and reading 1.0 shows that a new play does not inherit
    // it.
    Audio_StopAll(true);
    int again = Audio_PlaySimpleSound(s, 1, true);
    EXPECT_EQ(Voice(again), g_AudioVoices[0]) << "the same voice";
    EXPECT_FLOAT_EQ(Call("audio_sound_get_pitch", {R(again)}), 1.0);
}

TEST_F(Audio, EmitterPitchMultipliesTheAssetPitch) {
    int s = AddSound("snd", 101, Sine(1, 1, false));
    ASSERT_TRUE(Open());
    int e = static_cast<int>(Call("audio_emitter_create", {}));
    EXPECT_EQ(e, 0);
    // Given a sound index, the built-in sets the pitch of the asset, which voices started later
    // take over. The emitter's factor comes on top: 1.5 * 1 at first, then 1.5 * 2 = 3.
    Call("audio_sound_pitch", {R(s), R(1.5)});
    int id = static_cast<int>(Call("audio_play_sound_on", {R(e), R(s), R(1), R(1)}));
    ASSERT_GE(id, Audio_InstanceBase);
    EXPECT_FLOAT_EQ(SourceFloat(SourceOf(id), AL_PITCH), 1.5f);
    // An emitter's pitch reaches the source in the call itself, without a frame in between; its
    // position, below, arrives with the next tick.
    Call("audio_emitter_pitch", {R(e), R(2)});
    EXPECT_FLOAT_EQ(SourceFloat(SourceOf(id), AL_PITCH), 3.0f);

    // The voice follows its emitter at the next tick.
    Call("audio_emitter_position", {R(e), R(10), R(20), R(30)});
    Frame();
    ALfloat x = 0, y = 0, z = 0;
    alGetSource3f(SourceOf(id), AL_POSITION, &x, &y, &z);
    EXPECT_EQ(std::vector<float>({x, y, z}), std::vector<float>({10, 20, 30}));
}

// Nine emitters do not fit the first eight slots, so the table grows to 16. Freeing an emitter
// only ends its existence: the slot keeps position, gain and falloff, and the next emitter made
// there starts with them. Whoever creates an emitter has to set each value it relies on.
TEST_F(Audio, EmittersAreReusedWithTheirValuesAndTheTableGrowsByEight) {
    ASSERT_TRUE(Open());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Call("audio_emitter_create", {}), i);
    EXPECT_EQ(Audio_EmitterSlotCount(), 16);
    Call("audio_emitter_position", {R(0), R(5), R(6), R(7)});
    Call("audio_emitter_gain", {R(0), R(0.5)});
    Call("audio_emitter_gain", {R(0), R(-1)});
    Call("audio_emitter_falloff", {R(0), R(50), R(500), R(2)});
    Call("audio_emitter_free", {R(0)});
    EXPECT_EQ(Call("audio_emitter_exists", {R(0)}), 0.0);
    EXPECT_EQ(Call("audio_emitter_create", {}), 0.0);
    EXPECT_EQ(Call("audio_emitter_get_x", {R(0)}), 5.0);
    EXPECT_EQ(Call("audio_emitter_get_z", {R(0)}), 7.0);
    EXPECT_EQ(Call("audio_emitter_get_gain", {R(0)}), 0.5) << "a negative gain is refused";
    EXPECT_EQ(g_AudioEmitters[0]->falloffMaximum, 500.0f);
    // An emitter that does not exist answers defaults.
    for (double bad : {-1.0, 99.0, std::nan(""), 1e300}) {
        EXPECT_EQ(Call("audio_emitter_get_gain", {R(bad)}), 0.0) << bad;
        EXPECT_EQ(Call("audio_emitter_get_pitch", {R(bad)}), 1.0);
        EXPECT_EQ(Call("audio_play_sound_on", {R(bad), R(0), R(0), R(1)}), -1.0);
    }
}

TEST_F(Audio, FalloffModelsAndTheListener) {
    ASSERT_TRUE(Open());
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE);
    Call("audio_falloff_set_model", {R(4)});
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE_CLAMPED);
    // An unknown model is reported and the one in force stays, as the check after it shows.
    Call("audio_falloff_set_model", {R(7)});
    EXPECT_NE(trace.text.find("Attempting to set audio falloff to unknown model\n"), std::string::npos);
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE_CLAMPED);

    Call("audio_listener_position", {R(1), R(2), R(3)});
    // The first value is the listener's index and only listener 0 exists. If this call went
    // through, the position read after the frame would be 9, 9, 9.
    Call("audio_listener_set_position", {R(1), R(9), R(9), R(9)});  // no listener 1
    Frame();
    ALfloat x, y, z;
    alGetListener3f(AL_POSITION, &x, &y, &z);
    EXPECT_EQ(std::vector<float>({x, y, z}), std::vector<float>({1, 2, 3}));
    // A negative master gain is stored as 0, whereas a negative emitter gain is ignored and leaves
    // the old value.
    Call("audio_master_gain", {R(-2)});
    EXPECT_EQ(Call("audio_get_master_gain", {R(0)}), 0.0);
    Call("audio_set_master_gain", {R(0), R(0.5)});
    ALfloat gain = 0;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.5f);
    EXPECT_EQ(Call("audio_get_master_gain", {R(1)}), 0.0);
    EXPECT_EQ(Call("audio_get_listener_count", {}), 1.0);
}

// A map entry's value as text ("" when missing): reals as numbers, texts quoted.
std::string MapValue(int map, const char* key) {
    CDS_Map* m = DSMap_Get(map);
    if (!m) return "";
    ScriptValue k;
    ScriptValue_InitString(&k, key);
    DSMapEntry* e = m->Find(&k);
    ScriptValue_Free(&k);
    if (!e) return "";
    // The quotes keep a text apart from a number that prints the same: the text 1 comes out as "1"
    // with quotes, the real 1 without.
    if (ScriptValue_Kind(e->value) == VALUE_STRING) return std::string("\"") + e->value.str + "\"";
    char text[64];
    std::snprintf(text, sizeof text, "%g", ScriptValue_AsReal(e->value));
    return text;
}

// Each successful query makes another map, so the two ids differ. A listener index other than 0
// makes none and answers -1, which cannot be mistaken for a map id, as those start at 0.
TEST_F(Audio, TheListenerIsDescribedInNewMaps) {
    ASSERT_TRUE(Open());
    EXPECT_EQ(Call("audio_listener_get_data", {R(1)}), -1.0);
    int data = static_cast<int>(Call("audio_listener_get_data", {R(0)}));
    ASSERT_GE(data, 0);
    EXPECT_EQ(DSMap_Get(data)->Size(), 12);
    EXPECT_EQ(MapValue(data, "lookat_z"), "1");
    EXPECT_EQ(MapValue(data, "up_y"), "1");
    EXPECT_EQ(MapValue(data, "lookat_y"), "0");
    int info = static_cast<int>(Call("audio_get_listener_info", {R(0)}));
    ASSERT_GE(info, 0);
    EXPECT_NE(info, data);
    EXPECT_EQ(MapValue(info, "name"), "\"default\"");
    EXPECT_EQ(MapValue(info, "mask"), "1");
    EXPECT_EQ(MapValue(info, "index"), "0");
    EXPECT_EQ(Call("audio_get_listener_info", {R(2)}), -1.0);
    EXPECT_GE(Call("audio_get_listener_info", {}), 0.0) << "no argument: listener 0";
}

TEST_F(Audio, ListenerMasksAreStoredAndReported) {
    int s = AddSound("snd", 101, Sine(1, 1, false));
    ASSERT_TRUE(Open());
    EXPECT_EQ(Call("audio_get_listener_mask", {}), 1.0);
    // -1 sets all 32 bits of the mask. Read back as an unsigned number that is 4294967295, so a
    // script does not get back the number it passed.
    Call("audio_set_listener_mask", {R(-1)});
    EXPECT_EQ(Call("audio_get_listener_mask", {}), 4294967295.0) << "reported unsigned";
    int id = Audio_PlaySimpleSound(s, 1, true);
    EXPECT_EQ(Call("audio_sound_get_listener_mask", {R(id)}), 4294967295.0);
    Call("audio_sound_set_listener_mask", {R(id), R(6)});
    EXPECT_EQ(Call("audio_sound_get_listener_mask", {R(id)}), 6.0);
    EXPECT_EQ(Call("audio_sound_get_listener_mask", {R(s)}), 1.0) << "a sound index has no mask";
}

TEST_F(Audio, ThePlayBuiltInChecksItsArgumentsAndUnknownSoundsAnswerMinusOne) {
    int s = AddSound("snd_explode_a", 101, Sine(0.1, 1, false));
    ASSERT_TRUE(Open());
    // First an argument too few, then a text where a number belongs. Both are refused before a
    // voice is taken; the pool grows when a voice is needed, so its size of 0 proves it.
    EXPECT_EQ(Call("audio_play_sound", {R(s), R(1)}), -1.0);
    EXPECT_EQ(Call("audio_play_sound", {R(s), S("high"), R(0)}), -1.0);
    EXPECT_EQ(Audio_VoicePoolSize(), 0) << "nothing played";
    trace.text.clear();
    // One sound exists, at index 0. These ids are past it, negative, not a number, and beyond the
    // range of an int.
    for (double bad : {7.0, -3.0, std::nan(""), 1e12}) {
        EXPECT_EQ(Call("audio_play_sound", {R(bad), R(1), R(0)}), -1.0) << bad;
    }
    EXPECT_NE(trace.text.find("Error: no sound exists for soundid 7\n"), std::string::npos);
    int id = static_cast<int>(Call("audio_play_sound", {R(s), R(1), R(0)}));
    std::string name;
    // An instance id leads to the name of the sound it plays.
    Call("audio_get_name", {R(id)}, &name);
    EXPECT_EQ(name, "snd_explode_a");
    EXPECT_EQ(Audio_FindByName("snd_explode_a"), s);
    // The whole name has to match; the beginning of one is not enough.
    EXPECT_EQ(Audio_FindByName("snd_explode"), -1);
    trace.text.clear();
    Call("audio_music_is_playing", {});
    EXPECT_EQ(trace.text, "audio_music_is_playing :: deprecated function\n");
}

// No frame runs here, so the tick has no chance to release the voice. Audio_IsPlaying nevertheless
// sees that the source ran out, while the active flag stays 1. Code that needs to know whether
// something is heard must therefore not go by the flag alone.
TEST_F(Audio, AFinishedBufferSoundIsNotPlayingThoughItsVoiceStaysActive) {
    int s = AddSound("snd_short", 101, Sine(0.05, 1, false));
    ASSERT_TRUE(Open());
    int id = Audio_PlaySimpleSound(s, 1, false);
    EXPECT_TRUE(Audio_IsPlaying(id));
    Render(4410);  // 0.1 s
    EXPECT_FALSE(Audio_IsPlaying(id));
    EXPECT_EQ(g_AudioVoices[0]->active, 1);
    // The next play takes the ended voice again.
    EXPECT_EQ(Audio_PlaySimpleSound(s, 1, false), id + 1);
    EXPECT_EQ(Audio_VoicePoolSize(), 1);
}

// On a sound index the position is the place where later plays begin. 5 lies beyond the sound's
// one second and leaves the stored 0; 0.5 is kept, the new voice starts there, and 0.1 s of output
// brings it to 0.6.
TEST_F(Audio, TrackPositionsOfBufferSoundsAndSoundIndexes) {
    int s = AddSound("snd", 101, Sine(1, 1, false));
    ASSERT_TRUE(Open());
    Call("audio_sound_set_track_position", {R(s), R(5)});
    EXPECT_EQ(Call("audio_sound_get_track_position", {R(s)}), 0.0) << "beyond the length";
    Call("audio_sound_set_track_position", {R(s), R(0.5)});
    EXPECT_EQ(Call("audio_sound_get_track_position", {R(s)}), 0.5);
    int id = Audio_PlaySimpleSound(s, 1, false);
    EXPECT_NEAR(Call("audio_sound_get_track_position", {R(id)}), 0.5, 0.01);
    Render(4410);
    EXPECT_NEAR(Call("audio_sound_get_track_position", {R(id)}), 0.6, 0.01);
}

// ---------------------------------------------------------------------------
// Streams

TEST_F(Audio, APlayThenStopBeforeTheThreadsCycleLeavesTheStopOnly) {
    // Commands to a stream wait in its channel until the group's thread takes them under the
    // group's lock. Holding that lock makes the test repeatable: the play and the stop both arrive
    // before the thread can act. The first play is needed because a group's thread starts with its
    // first stream.
    int s = AddSound("snd_stream", 102, Sine(1, 1, true));
    ASSERT_TRUE(Open());
    int first = Audio_PlaySimpleSound(s, 1, false);  // starts group 0
    ASSERT_GE(first, Audio_InstanceBase);
    OggStreamGroup* group = g_OggAudio.Group(0);
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(group->Started());
    group->lock.Lock();  // the thread cannot take the commands meanwhile
    AudioSound* asset = g_AudioSounds[static_cast<size_t>(s)];
    ASSERT_TRUE(g_OggAudio.PlaySound(4, asset, true, 0));
    SOggChannel* channel = g_OggAudio.GetChannel(4);
    // Sources are dealt out over four groups: source 4 is channel 4 / 4 = 1 of group 4 % 4 = 0,
    // and source 127 belongs to group 3.
    ASSERT_EQ(channel, &group->channels[1]) << "source 4 is channel 1 of group 0";
    EXPECT_EQ(channel->command, OGG_PLAY | OGG_LOOP);
    // The stop replaces the waiting play instead of being added to it, or the thread would find
    // both and start a sound nobody wants. The channel counts as inactive at once, before the
    // thread has run.
    g_OggAudio.Stop(4);
    EXPECT_EQ(channel->command, OGG_STOP);
    EXPECT_EQ(channel->active.load(), 0);
    // The lock has to be given back before the test ends, since the thread needs it to go on.
    group->lock.Unlock();
    EXPECT_EQ(g_OggAudio.GetChannel(127), nullptr) << "group 3 has not started";
}

// The output is cut into windows of 441 stereo frames, 10 ms at 44100 Hz, and a window with an RMS
// below 1000 counts as silent. A gap where the loop joins would leave such a window. The position
// must fold back below the length of 0.5 s instead of running on to 1.5.
TEST_F(Audio, ALoopingStreamHasNoGapAtItsLoopPointAndItsPositionWraps) {
    int s = AddSound("snd_stream", 102, Sine(0.5, 1, true));
    ASSERT_TRUE(Open());
    int id = Audio_PlaySimpleSound(s, 1, true);
    ASSERT_GE(id, Audio_InstanceBase);
    std::vector<int16_t> out = PlayFrames(90);  // 1.5 s: three loops
    // Stereo output; skip the first frames while the thread starts.
    const size_t window = 2 * 441;
    // Four game frames of 1/60 s, doubled for the two channels: at 44100 Hz that is 1470 * 4 =
    // 5880 samples.
    size_t start = 2 * SoundHardware_LoopbackRate / 60 * 4;
    size_t quiet = 0;
    for (size_t at = start; at + window <= out.size(); at += window)
        if (Rms(&out[at], window) < 1000) ++quiet;
    EXPECT_EQ(quiet, 0u) << "silent windows";
    float position = static_cast<float>(Call("audio_sound_get_track_position", {R(id)}));
    EXPECT_GE(position, 0.0f);
    EXPECT_LT(position, 0.5f) << "wrapped";
    EXPECT_TRUE(Audio_IsPlaying(id));
    EXPECT_EQ(trace.text.find("): "), std::string::npos) << trace.text;
}

// The position counts from the beginning of the sound, not from where the play started. Three
// frames are 0.05 s, so it has to lie a little above 2.5.
TEST_F(Audio, AStreamStartedAtTwoAndAHalfSecondsReportsPositionsFromThere) {
    int s = AddSound("snd_stream", 102, Sine(3, 2, true));
    ASSERT_TRUE(Open());
    Call("audio_sound_set_track_position", {R(s), R(2.5)});
    int id = Audio_PlaySimpleSound(s, 1, false);
    PlayFrames(3);
    float position = static_cast<float>(Call("audio_sound_get_track_position", {R(id)}));
    EXPECT_GE(position, 2.5f);
    EXPECT_LT(position, 2.6f);
}

// A seek is carried out by the stream's thread, and the frames after it give the thread time to do
// so. The new position must show while the source stays paused; only the resume may start it, and
// from there.
TEST_F(Audio, ASeekWhilePausedStaysPausedAtTheNewPosition) {
    int s = AddSound("snd_stream", 102, Sine(2, 1, true));
    ASSERT_TRUE(Open());
    int id = Audio_PlaySimpleSound(s, 1, false);
    PlayFrames(3);
    ALuint source = SourceOf(id);
    ASSERT_EQ(SourceState(source), AL_PLAYING);
    Call("audio_pause_sound", {R(id)});
    EXPECT_EQ(Call("audio_is_paused", {R(id)}), 1.0);
    Call("audio_sound_set_track_position", {R(id), R(1.25)});
    PlayFrames(3);
    EXPECT_EQ(SourceState(source), AL_PAUSED);
    EXPECT_NEAR(Call("audio_sound_get_track_position", {R(id)}), 1.25, 0.01);
    Call("audio_resume_sound", {R(id)});
    PlayFrames(3);
    EXPECT_EQ(SourceState(source), AL_PLAYING);
    EXPECT_GT(Call("audio_sound_get_track_position", {R(id)}), 1.25);
}

TEST_F(Audio, AStreamPausedBeforeItsThreadTookThePlayStartsPaused) {
    int s = AddSound("snd_stream", 102, Sine(1, 1, true));
    ASSERT_TRUE(Open());
    // This stream takes voice 0 and with it group 0, so the next one gets voice 1 and is the first
    // channel of group 1.
    int warm = Audio_PlaySimpleSound(s, 1, false);  // starts group 0
    OggStreamGroup* group = g_OggAudio.Group(1);
    ASSERT_NE(group, nullptr);
    AudioSound* asset = g_AudioSounds[static_cast<size_t>(s)];
    int id = Audio_PlaySimpleSound(s, 1, false);  // voice 1: group 1
    ASSERT_EQ(Voice(id)->sourceIndex, 1);
    (void)warm;
    (void)asset;
    // With the lock held, the pause can only be noted in the channel's command next to the play.
    // The thread later finds both and must leave the source paused, not let it play. A stream held
    // back like this still counts as playing.
    group->lock.Lock();
    Call("audio_pause_sound", {R(id)});
    EXPECT_EQ(group->channels[0].command & OGG_PAUSE_PENDING, OGG_PAUSE_PENDING);
    group->lock.Unlock();
    PlayFrames(3);
    EXPECT_EQ(SourceState(SourceOf(id)), AL_PAUSED);
    EXPECT_TRUE(Audio_IsPlaying(id));
}

// The end comes in two steps: the thread clears the channel's active flag, and the voice is
// released by the next tick on the game's side. Between the two the voice is still taken. Each
// round renders 0.1 s; the limit of 60 rounds turns a stream that does not end into a failure
// instead of a hang.
TEST_F(Audio, AStreamThatEndsIsReleasedTheNextFrame) {
    int s = AddSound("snd_stream", 102, Sine(0.2, 1, true));
    ASSERT_TRUE(Open());
    int id = Audio_PlaySimpleSound(s, 1, false);
    SOggChannel* channel = nullptr;
    int frames = 0;
    for (; frames < 60; ++frames) {
        PlayFrames(1, 4410);
        // The channel is null until the group has started, so it is asked for again in each round.
        channel = g_OggAudio.GetChannel(0);
        if (channel && !channel->active.load()) break;
    }
    ASSERT_LT(frames, 60) << "the stream never ended";
    EXPECT_EQ(g_AudioVoices[0]->active, 1) << "released by the tick, not the thread";
    Frame();
    EXPECT_EQ(g_AudioVoices[0]->active, 0);
    EXPECT_FALSE(Audio_IsPlaying(id));
}

TEST_F(Audio, AStoppedStreamsSourceIsFreeOnlyOnceItsThreadHasStoppedIt) {
    int stream = AddSound("snd_stream", 102, Sine(2, 1, true));
    int wav = AddSound("snd_wav", 101, Sine(1, 1, false));
    ASSERT_TRUE(Open());
    int id = Audio_PlaySimpleSound(stream, 1, true);
    PlayFrames(3);
    ALuint source = SourceOf(id);
    ASSERT_EQ(SourceState(source), AL_PLAYING);
    OggStreamGroup* group = g_OggAudio.Group(0);
    group->lock.Lock();  // the thread cannot take the stop yet
    Audio_StopAll(true);
    // Two ticks are enough to stop a buffer sound, but here the thread has not taken the stop. If
    // the voice were released now, the stop would come later and hit whatever sound had been given
    // the same source.
    Frame();
    Frame();
    EXPECT_EQ(g_AudioVoices[0]->active, 1) << "the stop is still waiting";
    group->lock.Unlock();
    PlayFrames(2);
    EXPECT_EQ(g_AudioVoices[0]->active, 0);
    // The new sound gets the very source the stream used. It has to keep playing, and setting its
    // buffer must not fail because stream buffers are still attached.
    int next = Audio_PlaySimpleSound(wav, 1, true);
    EXPECT_EQ(Voice(next), g_AudioVoices[0]);
    PlayFrames(2);
    EXPECT_EQ(SourceState(source), AL_PLAYING) << "nothing stops the new sound";
    EXPECT_EQ(trace.text.find("Error setting sample buffer"), std::string::npos);
}

// A sound of kind 100 is streamed from a file of its own name, so the audio entry it carries is of
// no use and the missing file fails the play. The voice picked for it has to be given back, or
// each failed play would cost one.
TEST_F(Audio, AMissingStreamFileFailsThePlay) {
    GameData::SoundDef sound;
    sound.name = "snd_missing_file";
    sound.kind = 100;
    sound.extension = ".ogg";
    sound.audioIndex = builder.AddAudio(Sine(0.1, 1, true));
    builder.AddSound(sound);
    ASSERT_TRUE(Open());
    EXPECT_EQ(Audio_PlaySimpleSound(0, 1, false), -1);
    EXPECT_NE(trace.text.find("COggAudio::PlaySound- could not find audio file for sound snd_missing_file.ogg\n"),
              std::string::npos);
    EXPECT_EQ(g_AudioVoices[0]->active, 0) << "the voice is free again";
    EXPECT_EQ(Call("audio_get_type", {R(0)}), 1.0);
}

TEST(AudioWriter, AResourceListsSoundsBecomeSondEntriesWithTheirFilesInAudo) {
    std::vector<uint8_t> wav = Sine(0.1, 1, false);
    std::string wavPath = TestFilePath("boom.wav"), list = TestFilePath("list.txt"), out = TestFilePath("out.win");
    WriteFile(wavPath, wav);
    // The list gives no audio index; the writer has to store the file itself and number it.
    WriteFile(list, "[sounds]\nsnd_boom file=\"" + wavPath + "\" kind=101 volume=0.5 preload=0\n");
    // The paths are in single quotes for the shell, and the tool's messages are dropped; only its
    // exit status counts.
    std::string command = std::string("'") + VIMBLE_WAD_EXE + "' '" + list + "' -o '" + out + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string bytes = ReadFile(out);
    WriterOutput::Data d(bytes.begin(), bytes.end());
    size_t sond = 0, audo = 0;
    for (const WriterOutput::Chunk& c : WriterOutput::Chunks(d)) {
        if (c.id == "SOND") sond = c.start;
        if (c.id == "AUDO") audo = c.start;
    }
    // 0 stands for a chunk that was not found, which works because a chunk's content cannot start
    // at the first byte of the file.
    ASSERT_NE(sond, 0u);
    ASSERT_NE(audo, 0u);
    ASSERT_EQ(WriterOutput::Word(d, sond), 1u);
    // A chunk begins with a count and then a table of offsets. These count from the start of the
    // file, not of the chunk, so they index the bytes directly.
    size_t entry = WriterOutput::Word(d, sond + 4);
    EXPECT_EQ(WriterOutput::Word(d, entry + 4), 101u);
    float volume;
    uint32_t bits = WriterOutput::Word(d, entry + 20);
    std::memcpy(&volume, &bits, 4);
    EXPECT_EQ(volume, 0.5f);
    EXPECT_EQ(WriterOutput::Word(d, entry + 28), 0u) << "preload";
    EXPECT_EQ(WriterOutput::Word(d, entry + 32), 0u) << "audio index";
    // The name stored is the sound's name with the extension of its file, "snd_boom.wav", not the
    // "boom.wav" the list refers to.
    size_t file = WriterOutput::Word(d, entry + 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[file])), "snd_boom.wav");
    ASSERT_EQ(WriterOutput::Word(d, audo), 1u);
    // An audio entry is a length word followed by the bytes, so the data to compare starts 4
    // further on.
    size_t data = WriterOutput::Word(d, audo + 4);
    ASSERT_EQ(WriterOutput::Word(d, data), wav.size());
    EXPECT_TRUE(std::equal(wav.begin(), wav.end(), d.begin() + static_cast<long>(data) + 4));
    std::remove(wavPath.c_str());
    std::remove(list.c_str());
    std::remove(out.c_str());
}

// ---------------------------------------------------------------------------
// Bad data and no device

TEST_F(Audio, DataThatCannotBePlayedLeavesTheSoundWithoutABuffer) {
    std::vector<uint8_t> ogg = Sine(1, 1, true);
    std::vector<uint8_t> cut(ogg.begin(), ogg.begin() + static_cast<long>(ogg.size() / 2));
    std::vector<uint8_t> random(4000);
    // A fixed formula instead of a random generator, so that each run sees the same bytes.
    for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(i * 7919 + 13);
    std::vector<uint8_t> notWav = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'};
    int cutIndex = AddSound("snd_cut", 103, cut);
    int randomIndex = AddSound("snd_random", 103, random);
    int wavIndex = AddSound("snd_not_wav", 101, notWav);
    int three = AddSound("snd_three", 103, SoxSound("three", "-r 44100 -c 3 -b 16", "synth 0.2 sine 440", true));
    int kind = AddSound("snd_kind", 140, Sine(0.1, 1, false));
    // An audio index far past the entries there are. This sound is the sixth added, which gives
    // the 5 in the expected message.
    GameData::SoundDef past;
    past.name = "snd_past";
    past.audioIndex = 99;
    int pastIndex = builder.AddSound(past);
    ASSERT_TRUE(Open());
    for (int index : {randomIndex, wavIndex, three, pastIndex}) {
        EXPECT_LE(g_AudioSounds[static_cast<size_t>(index)]->buffer, 0) << index;
        EXPECT_EQ(Audio_PlaySimpleSound(index, 1, false), -1) << index;
    }
    EXPECT_NE(trace.text.find("Error -"), std::string::npos) << "the random data is refused";
    EXPECT_NE(trace.text.find("snd_three.ogg has 3 channels"), std::string::npos);
    EXPECT_NE(trace.text.find("sound 5 names audio 99"), std::string::npos);
    // The first half of a stream decodes what is there.
    AudioSound* cutSound = g_AudioSounds[static_cast<size_t>(cutIndex)];
    if (cutSound->buffer > 0) {
        EXPECT_LT(Audio_GetSoundLength(cutIndex), 1.0f);
    }
    // Kinds above 103 count as a WAV played from a buffer.
    EXPECT_GT(g_AudioSounds[static_cast<size_t>(kind)]->buffer, 0);
    EXPECT_GE(Audio_PlaySimpleSound(kind, 1, false), Audio_InstanceBase);
}

// WAV images whose sizes lie: the sample loader would believe a data chunk of
// 4 GB and allocate it, or look for "data" past the end of the image (a chunk
// "Data" is not it) and read there. Each is refused before it reaches the loader.
TEST_F(Audio, WavesWhoseChunksDoNotFitAreRefusedBeforeTheLoaderReadsThem) {
    const std::vector<uint8_t> good = Sine(0.05, 1, false);
    // Builds a WAVE image from chunks. A lastLength other than 0 replaces the length word of the
    // last chunk alone, so that it claims more than follows. No pad byte is put after an odd
    // chunk: behind the LIST of three bytes, a reader that skips one would start at "ata" and miss
    // the data header.
    auto wave = [](std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks, uint32_t lastLength = 0) {
        std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
        for (size_t c = 0; c < chunks.size(); ++c) {
            const auto& [id, data] = chunks[c];
            body.insert(body.end(), id.begin(), id.end());
            const uint32_t n = c + 1 == chunks.size() && lastLength ? lastLength : uint32_t(data.size());
            for (int k = 0; k < 4; ++k) body.push_back(uint8_t(n >> (8 * k)));
            body.insert(body.end(), data.begin(), data.end());
        }
        std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(body.size() >> (8 * k)));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    const std::vector<uint8_t> fmt = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
    const std::vector<uint8_t> samples(64, 0x10);
    const struct {
        const char* name;
        std::vector<uint8_t> image;
    } cases[] = {
        {"snd_data_4gb", wave({{"fmt ", fmt}, {"data", samples}}, 0xFFFFFFF0u)},
        {"snd_no_data", wave({{"fmt ", fmt}, {"Data", samples}})},
        {"snd_short_fmt", wave({{"fmt ", std::vector<uint8_t>(fmt.begin(), fmt.begin() + 14)}, {"data", samples}})},
        {"snd_odd_before_data", wave({{"fmt ", fmt}, {"LIST", {1, 2, 3}}, {"data", samples}})},
        {"snd_three_bytes", {'R', 'I', 'F'}},
    };
    // The indexes are collected in the order of the cases, so refused[k] belongs to cases[k]
    // below.
    std::vector<int> refused;
    for (const auto& c : cases) refused.push_back(AddSound(c.name, 101, c.image));
    const int fine = AddSound("snd_fine", 101, wave({{"fmt ", fmt}, {"LIST", {1, 2, 3, 4}}, {"data", samples}}));
    const int made = AddSound("snd_made", 101, good);
    size_t largest = 0;
    {
        // The watch covers the start-up alone, so building the images does not count towards the
        // largest allocation.
        AllocationWatch watch;
        ASSERT_TRUE(Open());
        largest = watch.largest();
    }
    if (AllocationWatch::Available()) { EXPECT_LT(largest, size_t(256) << 20) << "no sound asks for gigabytes"; }
    for (size_t k = 0; k < refused.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        // A buffer of 0 or less means that the sound has none. The log line is asked for as well,
        // because without it a refusal would look like a sound that was simply silent.
        EXPECT_LE(g_AudioSounds[size_t(refused[k])]->buffer, 0);
        EXPECT_NE(trace.text.find(std::string("Sound ") + cases[k].name + ".wav has no sample data: "),
                  std::string::npos)
            << trace.text;
    }
    EXPECT_GT(g_AudioSounds[size_t(fine)]->buffer, 0) << "chunks before the data are skipped";
    EXPECT_GT(g_AudioSounds[size_t(made)]->buffer, 0);
}

// The sample loader reads chunk headers until it finds "data", without looking
// where the image ends: only images it can read within their bytes reach it.
TEST(SoundImage, OnlyImagesWhoseChunksFitReachTheLoader) {
    auto le = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    // The length word of a RIFF image covers the form name "WAVE" too, hence the 4 added to the
    // chunks.
    auto riff = [&](const std::string& chunks) { return "RIFF" + le(uint32_t(chunks.size() + 4)) + "WAVE" + chunks; };
    const std::string fmt = "fmt " + le(16) + std::string(16, '\1');
    const std::string data = "data" + le(4) + "abcd";
    auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // AU words have their high byte first, unlike those of RIFF. The header is six words, 24
    // bytes, and total cuts or lengthens the image: 20 leaves an incomplete header, while 32
    // leaves 8 bytes of data. A length of 8 at offset 24 then just fits, and 9 does not.
    auto au = [&](uint32_t offset, uint32_t length, size_t total) {
        std::string a = ".snd" + be(offset) + be(length) + be(3) + be(8000) + be(1);
        a.resize(total, '\0');
        return a;
    };
    const struct {
        const char* what;
        std::string image;
        // True means that the image may be handed to the loader, not that it is a playable sound.
        // The check concerns WAVE and AU images, so another RIFF form or another kind of file
        // passes and is left to the loader's own judgement.
        bool readable;
    } cases[] = {
        {"format then data", riff(fmt + data), true},
        {"an even chunk between", riff(fmt + "LIST" + le(2) + "xy" + data), true},
        {"data past the end", riff(fmt + "data" + le(5) + "abcd"), false},
        {"data of 4 GB", riff(fmt + "data" + le(0xFFFFFFF0u) + "abcd"), false},
        {"no data chunk", riff(fmt + "Data" + le(4) + "abcd"), false},
        {"data before the format", riff(data + fmt), false},
        {"a short format", riff("fmt " + le(14) + std::string(14, '\1') + data), false},
        {"an odd chunk before the data", riff(fmt + "LIST" + le(1) + "x\0" + data), false},
        {"a cut chunk header", riff(fmt + "dat"), false},
        {"RIFF alone", "RIFF", false},
        {"three bytes", "RIF", false},
        {"another RIFF form", "RIFF" + le(4) + "AVI ", true},
        {"AU within", au(24, 8, 32), true},
        {"AU to the end", au(24, 0xFFFFFFFFu, 40), true},
        {"AU data past the end", au(24, 9, 32), false},
        {"AU offset past the end", au(64, 0, 32), false},
        {"AU offset inside the header", au(8, 8, 32), false},
        {"AU header cut", au(24, 0, 20), false},
        {"another kind", "OggS and more", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SoundImage_Readable(reinterpret_cast<const uint8_t*>(c.image.data()), c.image.size()), c.readable)
            << c.what;
    }
    EXPECT_FALSE(SoundImage_Readable(nullptr, 12));
}

// An AU whose length is all ones runs to the end of its image. The sample loader
// alone counts that from the wrong place: 24 bytes short, or below zero (an
// allocation of nearly 2^64 bytes) when fewer than 24 bytes of data follow.
TEST_F(Audio, AnAuRunningToTheEndLoadsEveryByteOfItsData) {
    // The length word is all ones and the bytes after the header are filled up to total.
    auto au = [](uint32_t offset, uint32_t channels, size_t total) {
        std::vector<uint8_t> a = {'.', 's', 'n', 'd'};
        for (uint32_t word : {offset, 0xFFFFFFFFu, 3u, 8000u, channels})
            for (int k = 3; k >= 0; --k) a.push_back(uint8_t(word >> (8 * k)));
        a.resize(total, 0x11);
        return a;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        // The expected size is the image's length less the data offset: 1024 - 24 = 1000, 1024 -
        // 40 = 984 and 30 - 24 = 6. The last two cases have to end without a buffer, the one with
        // 2 bytes for 0x3737 channels and the one with no data at all.
        int size;  // of the sample buffer made; 0 for none
    } cases[] = {
        {"snd_au_long", au(24, 1, 1024), 1000},
        {"snd_au_offset", au(40, 1, 1024), 984},
        {"snd_au_short", au(24, 1, 30), 6},
        {"snd_au_many_channels", au(24, 0x3737, 26), 0},
        {"snd_au_empty", au(24, 1, 24), 0},
    };
    std::vector<int> index;
    for (const auto& c : cases) index.push_back(AddSound(c.name, 101, c.image));
    ASSERT_TRUE(Open());
    for (size_t k = 0; k < index.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const AudioSound* sound = g_AudioSounds[size_t(index[k])];
        if (cases[k].size == 0) {
            EXPECT_LE(sound->buffer, 0);
            continue;
        }
        ASSERT_GT(sound->buffer, 0);
        ALint size = 0;
        alGetBufferi(static_cast<ALuint>(sound->buffer), AL_SIZE, &size);
        EXPECT_EQ(size, cases[k].size);
    }
}

// The chunk says it has one sound and gives an offset far behind the end of the file. Following it
// would read outside the data, so opening fails, and the message names the chunk.
TEST_F(Audio, OffsetsOutsideTheFileAreDamagedData) {
    std::vector<uint8_t> sond(4 + 4);
    uint32_t count = 1, offset = 0x7ffffff0;
    std::memcpy(sond.data(), &count, 4);
    std::memcpy(sond.data() + 4, &offset, 4);
    builder.SetRawChunk("SOND", sond);
    EXPECT_FALSE(Open());
    EXPECT_NE(trace.text.find("SOND"), std::string::npos) << trace.text;
}

TEST_F(Audio, AnAudioEntrySizeBeyondTheFileIsDamagedData) {
    AddSound("snd", 101, Sine(0.1, 1, false));
    ASSERT_TRUE(builder.Build(data, nullptr));
    // The AUDO entry's size word: the first word after the chunk's table.
    std::vector<uint8_t> audo(4 + 4 + 4 + 4);
    // One entry, its offset still open, then the entry itself: a size of almost 4 GB with one word
    // of data behind it.
    uint32_t words[] = {1, 0, 0xfffffff0u, 0};
    std::memcpy(audo.data(), words, sizeof words);
    builder.SetRawChunk("AUDO", audo);
    // The offset must name the entry inside the container: patch it after the build.
    std::string error;
    ASSERT_TRUE(builder.Build(data, &error));
    // The chunk's content starts 8 bytes after its name, behind the name and the length word. The
    // count and the offset take another 8, so the entry lies at at + 8, and its offset is written
    // at at + 4, into the table.
    size_t at = 0;
    for (size_t i = 0; i + 8 <= data.size(); ++i)
        if (std::memcmp(&data[i], "AUDO", 4) == 0) at = i + 8;
    ASSERT_NE(at, 0u);
    uint32_t entry = static_cast<uint32_t>(at + 8);
    std::memcpy(&data[at + 4], &entry, 4);
    // The game is opened from the patched bytes directly, as building it once more would lose the
    // patch. It is closed even though opening failed.
    code = {AudioGameCode, 1, nullptr, nullptr, 0, 0, data.data(), static_cast<uint32_t>(data.size())};
    EXPECT_FALSE(Runner_OpenGame(&code, ""));
    Runner_CloseGame();
    EXPECT_NE(trace.text.find("AUDO"), std::string::npos) << trace.text;
}

// The built-ins stay callable without a device and answer in the way they do for something that
// does not exist: -1 for ids, 0 for questions, 1 for a pitch. Looking a sound up by name needs no
// device and still works. The tick leaves no profiler entry, as it is not run at all.
TEST_F(Audio, NoAudioOpensNoDeviceAndEveryBuiltInAnswersItsDefault) {
    int s = AddSound("snd_a", 101, Sine(0.1, 1, false));
    CProfiler::SetActive(true);
    ASSERT_TRUE(Open(30, "-noaudio"));
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    EXPECT_EQ(Call("audio_system", {}), 0.0);
    std::string name;
    Call("audio_get_name", {R(s)}, &name);
    EXPECT_EQ(name, "<undefined>");
    EXPECT_EQ(Call("audio_exists", {R(s)}), 0.0);
    EXPECT_EQ(Call("audio_play_sound", {R(s), R(1), R(0)}), -1.0);
    EXPECT_EQ(Call("audio_emitter_create", {}), -1.0);
    EXPECT_EQ(Call("audio_sound_get_pitch", {R(s)}), 1.0);
    Frame();
    Frame();
    EXPECT_EQ(CProfiler::EnteredCount(PROFILE_SOUND_TICK), 0) << "no sound tick section";
    EXPECT_EQ(Audio_FindByName("snd_a"), s) << "name lookups still answer";
    CProfiler::SetActive(false);
}

TEST_F(Audio, TheTickIsAProfiledSectionWhileTheProfilerIsOn) {
    ASSERT_TRUE(Open());
    CProfiler::SetActive(true);
    Frame();
    Frame();
    EXPECT_EQ(CProfiler::EnteredCount(PROFILE_SOUND_TICK), 2);
    // A depth of 0 shows that the section was left as often as it was entered.
    EXPECT_EQ(CProfiler::Depth(), 0);
    CProfiler::SetActive(false);
}

// OpenAL Soft reads its driver list once per process: a suite of its own runs in
// a process of its own, so the missing driver is the first one it sees.
class AudioWithoutDevice : public Audio {};

TEST_F(AudioWithoutDevice, StartUpGoesOnSilent) {
    // The driver has to be set before Open, since OpenAL Soft does not read its list again. The
    // loopback device is switched off too, because it would open without any driver.
    setenv("ALSOFT_DRIVERS", "no_such_driver", 1);
    SoundHardware_UseLoopback = false;
    int s = AddSound("snd", 101, Sine(0.1, 1, false));
    ASSERT_TRUE(Open());
    EXPECT_NE(trace.text.find("ALUT Error"), std::string::npos) << trace.text;
    EXPECT_EQ(Audio_SourceCount(), 0);
    EXPECT_EQ(Call("audio_play_sound", {R(s), R(1), R(0)}), -1.0);
    EXPECT_EQ(Call("audio_is_playing", {R(s)}), 0.0);
    EXPECT_EQ(Call("audio_sound_length", {R(s)}), -1.0);
    // Cleared so that only messages from the ticks are looked at. Without a device there is no
    // context, and a tick that called OpenAL anyway would report an error in each frame.
    trace.text.clear();
    Frame();
    Frame();
    EXPECT_EQ(trace.text.find("OpenAL error"), std::string::npos) << trace.text;
    Close();
    setenv("ALSOFT_DRIVERS", "null", 1);
}

TEST_F(Audio, TheNullOutputPlaysAWriterMadeGameThroughStartUpLoopAndEnd) {
    SoundHardware_UseLoopback = false;
    int s = AddSound("snd", 101, Sine(0.5, 2, false));
    ASSERT_TRUE(Open());
    EXPECT_NE(alcGetCurrentContext(), nullptr);
    const int expected = Audio_NextInstanceId;
    int id = static_cast<int>(Call("audio_play_sound", {R(s), R(1), R(1)}));
    EXPECT_EQ(id, expected);
    Frame();
    EXPECT_EQ(Call("audio_is_playing", {R(id)}), 1.0);
    // Closing has to give back the context as well as the assets, so that a later game can start
    // from nothing.
    Close();
    EXPECT_EQ(alcGetCurrentContext(), nullptr) << "the device closed at the end";
    EXPECT_EQ(Audio_AssetCount(), 0);
}

// Games built from actions play on whichever sound layer the game uses; with
// the new one, the sound's index is what the action plays, tests and stops.
TEST_F(Audio, TheSoundActionsPlayTestAndStopOnTheNewLayer) {
    int s = AddSound("snd", 101, Sine(1, 1, false));
    ASSERT_TRUE(Open());
    EXPECT_EQ(Call("action_if_sound", {R(s)}), 0.0);
    Call("action_sound", {R(s), R(1)});
    Frame();
    EXPECT_EQ(Call("audio_is_playing", {R(s)}), 1.0);
    EXPECT_EQ(Call("action_if_sound", {R(s)}), 1.0);
    // The voice the action started: the newest instance.
    auto newest = [] {
        for (int v = 0; v < Audio_VoicePoolSize(); ++v)
            if (g_AudioVoices[v] && g_AudioVoices[v]->instanceId == Audio_NextInstanceId - 1) return g_AudioVoices[v];
        return static_cast<AudioVoice*>(nullptr);
    };
    ASSERT_NE(newest(), nullptr);
    EXPECT_EQ(newest()->loop, 1) << "the action's loop flag";
    // 52920 frames, 1.2 s of a sound that lasts 1 s.
    Render(4410 * 12);  // past the sound's end: a looped voice goes on
    EXPECT_EQ(Call("action_if_sound", {R(s)}), 1.0);
    Call("action_end_sound", {R(s)});
    // Asked by its sound index, a softly stopped voice plays until its source stops, two ticks on.
    Frame();
    Frame();
    EXPECT_EQ(Call("audio_is_playing", {R(s)}), 0.0);
    EXPECT_EQ(Call("action_if_sound", {R(s)}), 0.0);
    // Played without the loop flag this time, to show that the flag is set anew by each play.
    Call("action_sound", {R(s), R(0)});
    ASSERT_NE(newest(), nullptr);
    EXPECT_EQ(newest()->loop, 0);
}

TEST_F(Audio, CdQueriesAnswerZeroAndMciCommandsAnswerNothing) {
    ASSERT_TRUE(Open());
    for (const char* query : {"cd_present", "cd_number", "cd_playing", "cd_paused", "cd_track", "cd_length",
                              "cd_position", "cd_track_position"})
        EXPECT_EQ(Call(query, {}), 0.0) << query;
    EXPECT_EQ(Call("cd_track_length", {R(1)}), 0.0);
    // A text other than the empty one is put in first, so that an empty answer can be told from no
    // answer at all.
    std::string reply = "unset";
    Call("MCI_command", {S("status cdaudio mode")}, &reply);
    EXPECT_EQ(reply, "");
}

// Positions are measured from sound_play, so built-ins registered before this group may change
// without breaking the test. A distance of 105 from first to last means 106 built-ins; adding,
// removing or moving one inside the group changes these numbers.
TEST_F(Audio, TheSoundGroupRegistersItsBuiltInsInOrder) {
    ASSERT_TRUE(Open());
    int first = -1, last = -1, mci = -1, play = -1;
    ASSERT_TRUE(Code_Function_Find("sound_play", &first));
    ASSERT_TRUE(Code_Function_Find("audio_get_listener_count", &last));
    ASSERT_TRUE(Code_Function_Find("MCI_command", &mci));
    ASSERT_TRUE(Code_Function_Find("audio_play_sound", &play));
    EXPECT_EQ(last - first, 105);
    EXPECT_EQ(mci - first, 41);
    EXPECT_EQ(play - first, 50);
    EXPECT_EQ(Code_Function_GetArgCount(play), 3);
    // Registered with 0 arguments, though the built-in also takes a listener index when one is
    // given.
    EXPECT_EQ(Code_Function_GetArgCount(last - 1), 0) << "audio_get_listener_info";
}

}  // namespace
