// The legacy sound layer through the real start-up on OpenAL Soft's loopback
// device: the sound and wave chunks read into the legacy table, samples on
// four sources, volumes and fades counted in ticks, slots given back, and the
// music played from MP3 files through the command interface's music device
// (the commands it sends, and what it renders).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/IO/Linux/LoadSave.h"
#include "Files/Runner/Runner_Main.h"
#include "System/MCI/MCI.h"
#include "System/MCI/MCI_MpegVideo.h"
#include "tests/AllocationWatch.h"
#include "tests/AudioFixtures.h"

namespace {

// A sine as an MP3 file made by sox and lame (mono unless asked); its bytes, made once per run.
std::vector<uint8_t> Mp3Sine(double seconds, int frequency, int channels = 1) {
    // The cache lives for the whole process, keyed by length, frequency and channels: Mp3Sine(1,
    // 440) is stored under "1.000000_440_1". A repeated tone costs neither a sox nor a lame run,
    // and callers receive a copy they may cut or extend.
    static std::map<std::string, std::vector<uint8_t>> made;
    const std::string key = std::to_string(seconds) + "_" + std::to_string(frequency) + "_" + std::to_string(channels);
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    const std::string base = ::testing::TempDir() + "vimble_mp3_" + std::to_string(getpid()) + "_" + key;
    // The && keeps lame from running when sox has failed, so a nonzero status covers both tools.
    // The checks here are EXPECT because a function that returns a value cannot use ASSERT.
    const std::string command = "sox -n -r 44100 -c " + std::to_string(channels) + " -b 16 '" + base +
                                ".wav' synth " + std::to_string(seconds) +
                                " sine " + std::to_string(frequency) + " vol 0.5 2>/dev/null && lame --quiet '" +
                                base + ".wav' '" + base + ".mp3'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string bytes = ReadFile(base + ".mp3");
    std::remove((base + ".wav").c_str());
    std::remove((base + ".mp3").c_str());
    EXPECT_FALSE(bytes.empty());
    return made[key] = std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// An empty vector still creates the file, which the "empty" case of the music tests needs. The
// ASSERT leaves only this helper; the calling test runs on with the failure recorded.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The frequency of the left channel from its rising zero crossings (those of
// a tone, not of the silence before it).
double Frequency(const std::vector<int16_t>& stereo) {
    // Positions are kept in frames, as fractions, so that the result is not bound to whole
    // samples.
    double first = -1, last = -1;
    int crossings = 0;
    // The samples are interleaved, so a step of 2 stays on the left channel; starting at 2 leaves
    // a previous left sample to compare with.
    for (size_t i = 2; i < stereo.size(); i += 2) {
        const double a = stereo[i - 2], b = stereo[i];
        // The rise of more than 50 drops noise around zero. At 44100 frames a second a 440 Hz sine
        // climbs about 0.063 of its peak per frame there, so a tone needs a peak of roughly 800 to
        // be counted.
        if (a < 0 && b >= 0 && b - a > 50) {
            // Linear interpolation between the two samples: with i = 20, a = -30 and b = 90 the
            // crossing is at frame 9 + 30/120 = 9.25.
            const double at = static_cast<double>(i / 2 - 1) + (-a) / (b - a);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    // One crossing gives no period, and first would equal last, making the division below one by
    // zero. Silence therefore reads as 0 Hz.
    if (crossings < 2) return 0;
    // n crossings enclose n - 1 periods: 45 crossings spread over 4410 frames at 44100 a second
    // give 44 * 44100 / 4410 = 440 Hz.
    return (crossings - 1) * SoundHardware_LoopbackRate / (last - first);
}

// The fixture prepares a game that uses the legacy layer and records what is sent to the music
// device. A test first fills the builder through AddLegacy, then calls Open to start the game,
// then drives it with built-ins and judges the rendered samples, the OpenAL sources, the trace
// text or the command log.
class LegacySound : public AudioGame {
protected:
    void SetUp() override {
        AudioGame::SetUp();
        // The option has to be cleared before Open, since it decides at start-up which sound
        // system is loaded. A test of the new system sets the bit again before its own Open.
        builder.Options().bits &= ~GameData::OPTION_NEW_AUDIO;
        MCI_SetLog(&log);
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vimble-legacy-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // The game closes while the log is still attached, so a command sent during closing lands
        // in a live vector. The log is detached afterwards because the device holds a pointer to a
        // member of this fixture.
        Close();
        MCI_SetLog(nullptr);
        // These files lie outside dir, where removing the folder does not reach them.
        for (const std::string& f : made) std::remove(f.c_str());
        std::system(("rm -rf '" + dir + "'").c_str());
        AudioGame::TearDown();
    }

    // A legacy sound of that kind (0 sample, 1 music) whose AUDO entry holds bytes.
    int AddLegacy(const std::string& name, int kind, const std::string& fileName, std::vector<uint8_t> bytes,
                  float volume = 1.0f) {
        GameData::SoundDef sound;
        sound.name = name;
        sound.kind = kind;
        sound.volume = volume;
        sound.fileName = fileName;
        const size_t dot = fileName.rfind('.');
        // The extension keeps its dot: "beep.wav" gives ".wav", and a name without a dot gives an
        // empty extension.
        sound.extension = dot == std::string::npos ? "" : fileName.substr(dot);
        sound.audioIndex = builder.AddAudio(std::move(bytes));
        return builder.AddSound(sound);
    }
    static CSound* Sound(int index) { return Sound_Get(index); }
    // Null stands for three cases: no such sound, a sound without a hardware slot, and a slot
    // whose wave could not be loaded. The negative slot is caught before the cast, which would
    // turn it into a huge index.
    static SoundHardwareSample* Sample(int index) {
        CSound* s = Sound_Get(index);
        if (!s || s->hardwareSlot < 0) return nullptr;
        return Sound_Slots()[static_cast<size_t>(s->hardwareSlot)].sample;
    }
    // The commands sent since the last call.
    std::vector<std::string> Sent() {
        // Only the command texts are copied; the error codes go when the log is cleared. A test
        // that wants the codes has to read log before calling this.
        std::vector<std::string> commands;
        for (const MciLogEntry& e : log) commands.push_back(e.command);
        log.clear();
        return commands;
    }
    static std::string Mode(int alias) {
        char reply[64] = {};
        mciSendStringA(("status MediaFile" + std::to_string(alias) + " mode").c_str(), reply, sizeof reply, nullptr);
        return reply;
    }
    // Plays frames with the music's worker keeping up: each frame ticks,
    // waits a little longer than a frame and renders a frame's time.
    std::vector<int16_t> Listen(int frames) { return PlayFrames(frames); }

    // Filled by the command interface through the pointer given in SetUp, one entry per logged
    // command with its text and error code.
    std::vector<MciLogEntry> log;
    std::string dir;
    // Paths of files a test wrote outside dir, for TearDown to remove.
    std::vector<std::string> made;
};

// ---------------------------------------------------------------------------
// Samples

TEST_F(LegacySound, TheChunksFillTheLegacyTableAndASampleIsHeard) {
    const int s = AddLegacy("snd_beep", 0, "beep.wav", Sine(0.5, 1, false), 0.75f);
    ASSERT_TRUE(Open());
    // The second search starts where the first line was found, so it checks the order as well: the
    // waves are read after the sounds. The missing Audio_Load() line shows that the new system's
    // loading did not run.
    const size_t sounds = trace.text.find("Sound_Init()\n");
    EXPECT_NE(sounds, std::string::npos) << trace.text;
    EXPECT_NE(trace.text.find("Wave_Init()\n", sounds), std::string::npos) << trace.text;
    EXPECT_EQ(trace.text.find("Audio_Load()"), std::string::npos);
    ASSERT_NE(Sound(s), nullptr);
    EXPECT_STREQ(Sound_GetName(s), "snd_beep");
    EXPECT_EQ(Sound(s)->kind, 0);
    EXPECT_STREQ(Sound(s)->extension, ".wav");
    EXPECT_STREQ(Sound(s)->fileName, "beep.wav");
    EXPECT_DOUBLE_EQ(Sound(s)->volume, 0.75);
    EXPECT_NE(Sample(s), nullptr) << "preloaded at start-up";

    // Silence before the play proves that the tone below comes from sound_play. 2205 stereo frames
    // are 4410 values, and the temporary vector lives until the whole expression has been
    // evaluated.
    EXPECT_LT(Rms(Render(2205).data(), 4410), 1.0);
    Call("sound_play", {R(s)});
    const std::vector<int16_t> out = Render(4410);
    EXPECT_GT(Rms(out.data(), out.size()), 1000.0);
    EXPECT_NEAR(Frequency(out), 440.0, 2.0);
    EXPECT_EQ(Call("sound_isplaying", {R(s)}), 1);
}

TEST_F(LegacySound, AFifthPlayRestartsTheOldestSource) {
    // Two seconds is far longer than the 0.4 s rendered below, so the four sources are still
    // playing when the fifth play arrives and none is free.
    const int s = AddLegacy("snd_long", 0, "long.wav", Sine(2, 1, false));
    ASSERT_TRUE(Open());
    SoundHardwareSample* sample = Sample(s);
    ASSERT_NE(sample, nullptr);
    for (int k = 0; k < 4; ++k) {
        Call("sound_play", {R(s)});
        Render(4410);  // 0.1 s between the plays
    }
    for (ALuint source : sample->sources) EXPECT_EQ(SourceState(source), AL_PLAYING);
    ALint before = 0;
    alGetSourcei(sample->sources[0], AL_SAMPLE_OFFSET, &before);
    // The first source has played through all four renders, 17640 frames, and the second through
    // three, 13230. The margin of 10 allows for a slightly late start.
    EXPECT_GE(before, 4 * 4410 - 10);
    Call("sound_play", {R(s)});
    // Nothing is rendered between the fifth play and these queries, so a restarted source is still
    // at its beginning while the others keep the offsets they had.
    ALint after = -1, second = 0;
    alGetSourcei(sample->sources[0], AL_SAMPLE_OFFSET, &after);
    alGetSourcei(sample->sources[1], AL_SAMPLE_OFFSET, &second);
    EXPECT_LT(after, 100) << "the first source started over";
    EXPECT_GE(second, 3 * 4410 - 10) << "the others play on";
}

TEST_F(LegacySound, VolumeLandsOneTickLaterAndAFadeTakesItsTicksLinearly) {
    const int s = AddLegacy("snd_long", 0, "long.wav", Sine(3, 1, false));
    // At 30 ticks a second the fade of 1000 ms below takes exactly 30 ticks.
    ASSERT_TRUE(Open(30));
    SoundHardwareSample* sample = Sample(s);
    ASSERT_NE(sample, nullptr);
    // The global volume multiplies the sound's own: 0.5 set on the sound is heard as a gain of 0.5
    // * 0.8 = 0.4.
    Call("sound_global_volume", {R(0.8)});
    Call("sound_play", {R(s)});
    Frame();
    const ALuint source = sample->sources[0];
    EXPECT_FLOAT_EQ(SourceFloat(source, AL_GAIN), 0.8f);

    Call("sound_volume", {R(s), R(0.5)});
    EXPECT_FLOAT_EQ(SourceFloat(source, AL_GAIN), 0.8f) << "not before the tick";
    Frame();
    EXPECT_FLOAT_EQ(SourceFloat(source, AL_GAIN), 0.5f * 0.8f);
    EXPECT_DOUBLE_EQ(Sound(s)->volume, 0.5);

    // Back to full volume, and a tick for it to land, so that the fade starts from 1.0.
    Call("sound_volume", {R(s), R(1.0)});
    Frame();
    Call("sound_fade", {R(s), R(0), R(1000)});
    for (int tick = 1; tick <= 30; ++tick) {
        Frame();
        // The expected gain falls in equal steps: at tick 15 it is 0.8 * (1 - 15/30) = 0.4, at
        // tick 30 it is 0.
        EXPECT_NEAR(SourceFloat(source, AL_GAIN), 0.8f * (1.0f - tick / 30.0f), 1e-5f) << "tick " << tick;
    }
    // One tick past the end: the gain has to stay at 0 and not spring back to the stored volume,
    // which is still 1.0.
    Frame();
    EXPECT_FLOAT_EQ(SourceFloat(source, AL_GAIN), 0.0f);
    EXPECT_DOUBLE_EQ(Sound(s)->volume, 1.0) << "a fade leaves the stored volume";
}

TEST_F(LegacySound, AWaveFreealutRefusesLeavesASlotWithoutSample) {
    const int s = AddLegacy("snd_bad", 0, "bad.wav", std::vector<uint8_t>(100, 0x55));
    ASSERT_TRUE(Open());
    EXPECT_NE(trace.text.find("ALUT error on load "), std::string::npos) << trace.text;
    ASSERT_NE(Sound(s), nullptr);
    ASSERT_GE(Sound(s)->hardwareSlot, 0);
    EXPECT_EQ(Sample(s), nullptr);
    // The load error itself contains the word "error", so it is cleared before the search at the
    // end, which is about the built-ins called on a slot without a sample.
    trace.text.clear();
    Call("sound_play", {R(s)});
    Call("sound_volume", {R(s), R(0.5)});
    Frame();
    Call("sound_stop", {R(s)});
    EXPECT_EQ(Call("sound_isplaying", {R(s)}), 0);
    EXPECT_LT(Rms(Render(4410).data(), 8820), 1.0);
    EXPECT_EQ(trace.text.find("error"), std::string::npos) << trace.text;
}

// A WAV whose data chunk declares 4 GB in a few hundred bytes: the sample
// loader would allocate what it declares. The check before it refuses the image.
TEST_F(LegacySound, AWaveDeclaringGigabytesIsRefusedWithoutAskingForThem) {
    std::vector<uint8_t> wave = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0,
                                 'd', 'a', 't', 'a', 0xF0, 0xFF, 0xFF, 0xFF};
    // The image is padded to 300 bytes, so some data does follow the header, though far less than
    // it declares.
    wave.resize(300, 0x10);
    const int s = AddLegacy("snd_huge", 0, "huge.wav", wave);
    size_t largest = 0;
    {
        // The watch covers the start-up alone, and its largest request is read before it goes out
        // of scope.
        AllocationWatch watch;
        ASSERT_TRUE(Open());
        largest = watch.largest();
    }
    EXPECT_NE(trace.text.find("ALUT error on load "), std::string::npos) << trace.text;
    EXPECT_EQ(Sample(s), nullptr);
    // The limit is 256 MiB, far below the declared size yet roomy enough for the start-up's own
    // requests. Where allocations cannot be watched, only the refusal is checked.
    if (AllocationWatch::Available()) { EXPECT_LT(largest, size_t(256) << 20); }
}

TEST_F(LegacySound, AddingMissingFilesAndReplacingOverAndOver) {
    ASSERT_TRUE(Open());
    // Sounds are read from the game's folder.
    char cwd[4096];
    // The working directory is kept because the test moves into dir and has to leave it again
    // before TearDown deletes it.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    LoadSave_SetProgramFolder(dir.c_str());
    const std::string wav = "a.wav";
    WriteBytes(dir + "/" + wav, Sine(0.2, 1, false));
    EXPECT_EQ(Call("sound_add", {S("missing.wav"), R(0), R(1)}), -1);
    // The failed add before this one has used up an index although it returned -1, so the first
    // sound that succeeds gets at least 1 and the entry below it exists.
    const int added = static_cast<int>(Call("sound_add", {S(wav.c_str()), R(0), R(1)}));
    EXPECT_GE(added, 1);
    EXPECT_EQ(Sound_Get(added - 1) != nullptr, true) << "the failed add keeps its index";

    // Each replace gives the old slot back: the slot table and OpenAL's
    // sources stay as they were.
    const size_t slots = Sound_Slots().size();
    // A slot or its sources kept by each replace would add up over 400 rounds, showing as a longer
    // slot table or as an OpenAL error in the trace.
    for (int k = 0; k < 400; ++k) ASSERT_EQ(Call("sound_replace", {R(added), S(wav.c_str()), R(0), R(1)}), 1) << k;
    EXPECT_EQ(Sound_Slots().size(), slots);
    Call("sound_play", {R(added)});
    const std::vector<int16_t> out = Render(4410);
    EXPECT_GT(Rms(out.data(), out.size()), 1000.0);
    EXPECT_EQ(trace.text.find("AL Error"), std::string::npos) << trace.text.substr(0, 2000);
    EXPECT_EQ(Call("sound_delete", {R(added)}), 1);
    // Both the working directory and the program folder belong to the whole process, so they are
    // put back for the tests that follow.
    EXPECT_EQ(chdir(cwd), 0);
    LoadSave_SetProgramFolder(GetGameDirectory());
}

TEST_F(LegacySound, WithTheNewAudioSystemSoundPlayIsSilent) {
    // This undoes the clearing in SetUp; it works because Open has not been called yet.
    builder.Options().bits |= GameData::OPTION_NEW_AUDIO;
    const int s = AddSound("snd_beep", 101, Sine(0.5, 1, false));
    ASSERT_TRUE(Open());
    Frame();  // the first frame's own lines (the application surface made)
    trace.text.clear();
    Call("sound_play", {R(s)});
    Frame();
    EXPECT_EQ(trace.text, "");
    EXPECT_LT(Rms(Render(4410).data(), 8820), 1.0);
    // An empty log means that sound_play did not reach the music device either.
    EXPECT_TRUE(log.empty());
}

// ---------------------------------------------------------------------------
// Music

TEST_F(LegacySound, AMidiSoundPlaysTheMp3OfItsNameFromTheGameFolder) {
    // The game folder is the program's; the name is the test's own.
    const std::string base = "legacy_music_" + std::to_string(getpid());
    // The audio entry is empty: what is played comes from the MP3 file beside the game, found by
    // replacing ".mid" in the name.
    const int s = AddLegacy("mus_title", 1, base + ".mid", {});
    ASSERT_TRUE(Open());
    const std::string folder = GetGameDirectory();
    const std::string mp3 = folder + base + ".mp3";
    // The file is written after the start-up, which suffices because it is opened when the sound
    // is played.
    WriteBytes(mp3, Mp3Sine(1, 440));
    made.push_back(mp3);
    log.clear();

    Call("sound_play", {R(s)});
    // The whole vectors are compared, so an extra, missing or reordered command fails. The volume
    // goes out in thousandths: 1.0 becomes 1000.
    const std::vector<std::string> expected = {
        "open \"" + mp3 + "\" type mpegvideo alias MediaFile1", "set MediaFile1 time format milliseconds",
        "set MediaFile1 seek exactly on", "play MediaFile1", "setaudio MediaFile1 volume to 1000"};
    EXPECT_EQ(Sent(), expected);
    for (const MciLogEntry& e : log) EXPECT_EQ(e.error, 0u) << e.command;

    const std::vector<int16_t> first = Listen(1);
    EXPECT_GT(Rms(first.data(), first.size()), 1000.0) << "heard from the next frame";
    const std::vector<int16_t> heard = Listen(24);
    EXPECT_NEAR(Frequency(heard), 440.0, 2.0);
    EXPECT_EQ(Mode(1), "playing");
    EXPECT_EQ(Call("sound_isplaying", {R(s)}), 1);

    // The rest of the second: then the music has ended by itself.
    Listen(45);
    // By now 1 + 24 + 45 = 70 frames have been played, about 1.17 s at 60 a second, which is past
    // the end of the one-second file.
    EXPECT_EQ(Mode(1), "stopped");
    EXPECT_EQ(Call("sound_isplaying", {R(s)}), 0);
    EXPECT_LT(Rms(Render(4410).data(), 8820), 1.0);

    // The next play closes the ended one first; the alias counts on.
    log.clear();
    Call("sound_play", {R(s)});
    const std::vector<std::string> again = Sent();
    const auto close = std::find(again.begin(), again.end(), "close MediaFile1");
    const auto open = std::find(again.begin(), again.end(), "open \"" + mp3 + "\" type mpegvideo alias MediaFile2");
    EXPECT_NE(open, again.end());
    // This covers a missing close too: find would then return end(), which is not before open.
    EXPECT_LT(close, open);
    EXPECT_EQ(MCI_OpenCount(), 1);
}

TEST_F(LegacySound, MusicVolumeRepeatAndStop) {
    const std::string mp3 = dir + "/loop.mp3";
    WriteBytes(mp3, Mp3Sine(1, 440));
    const int s = AddLegacy("mus_loop", 1, mp3, {});
    ASSERT_TRUE(Open());
    Call("sound_loop", {R(s)});
    std::vector<std::string> sent = Sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "play MediaFile1 repeat"), sent.end());
    Listen(3);
    const std::vector<int16_t> full = Listen(6);

    // Volume 500 halves what is heard.
    Call("sound_volume", {R(s), R(0.5)});
    // The new volume is sent at the tick, so the command appears only after a frame.
    Frame();
    sent = Sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "setaudio MediaFile1 volume to 500"), sent.end());
    // These two frames are thrown away, as they may still hold sound mixed at the old volume.
    Listen(2);
    const std::vector<int16_t> half = Listen(6);
    // RMS grows in proportion to amplitude, so half the volume gives a ratio of 0.5. Both
    // stretches are six frames long, taken from the same steady tone.
    const double ratio = Rms(half.data(), half.size()) / Rms(full.data(), full.size());
    EXPECT_NEAR(ratio, 0.5, 0.025);

    // Past the end of the file it goes on.
    Listen(50);
    // At least 67 frames have been played since the start, more than the 60 that one pass of the
    // file lasts, so the music must have started over.
    EXPECT_EQ(Mode(1), "playing");
    const std::vector<int16_t> later = Listen(6);
    EXPECT_NEAR(Frequency(later), 440.0, 2.0);

    // A fade below 0 stops at 0.
    Call("sound_fade", {R(s), R(-2), R(100)});
    Listen(5);
    // A straight line from 0.5 to -2 crosses 0 after a fifth of its 100 ms, well within the five
    // frames played, so negative volumes would have been sent by now if they were not held at 0.
    for (const MciLogEntry& e : log) {
        EXPECT_EQ(e.command.find("volume to -"), std::string::npos) << e.command;
        EXPECT_EQ(e.error, 0u) << e.command;
    }
    EXPECT_FLOAT_EQ(SoundHardware_MusicVolume(), 0.0f);
    Call("sound_volume", {R(s), R(1)});
    Listen(2);
    log.clear();

    Call("sound_stop", {R(s)});
    sent = Sent();
    const std::vector<std::string> tail = {"seek MediaFile1 to start", "stop MediaFile1", "close MediaFile1"};
    // At least three commands are needed, or end() - 3 would point before the beginning. Only the
    // tail is compared, because the order seek, stop, close is what matters here.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()), tail);
    EXPECT_EQ(MCI_OpenCount(), 0);
    Frame();
    // Whatever was still buffered at the stop is rendered and dropped before silence is measured.
    Render(2205);
    EXPECT_LT(Rms(Render(4410).data(), 8820), 1.0);
}

TEST_F(LegacySound, AMusicFileThatIsNoMp3PlaysNothing) {
    const std::vector<uint8_t> mp3 = Mp3Sine(1, 440);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool write;
    };
    // The cases range from no file at all, through a file cut after 200 bytes and two of other
    // content, to one of no bytes.
    const std::vector<Case> cases = {
        {"missing", {}, false},
        {"cut", std::vector<uint8_t>(mp3.begin(), mp3.begin() + 200), true},
        {"wave", Sine(0.5, 1, false), true},
        {"text", std::vector<uint8_t>(4000, 'a'), true},
        {"empty", {}, true},
    };
    std::vector<int> sounds;
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name + ".mp3";
        if (c.write) WriteBytes(path, c.bytes);
        // The sounds are part of the game's data, so they are added before Open; each failure is
        // then provoked by its own sound_play.
        sounds.push_back(AddLegacy(std::string("mus_") + c.name, 1, path, {}));
    }
    ASSERT_TRUE(Open());
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        // The trace is emptied for each case, so the message found belongs to this file. It must
        // also name the file's path.
        trace.text.clear();
        Call("sound_play", {R(sounds[k])});
        const std::string path = dir + "/" + cases[k].name + ".mp3";
        EXPECT_NE(trace.text.find("error opening mp3 file " + path + " - "), std::string::npos) << trace.text;
        EXPECT_EQ(MCI_OpenCount(), 0);
        EXPECT_EQ(Call("sound_isplaying", {R(sounds[k])}), 0);
        const std::vector<int16_t> out = Listen(2);
        EXPECT_LT(Rms(out.data(), out.size()), 1.0);
    }
}

// The music is one stream: frames of another stream stitched behind it (here
// stereo behind mono) end it rather than being converted to its format, which
// a fuzzed stream of such frames turned into a corrupted heap.
TEST_F(LegacySound, AnotherStreamStitchedBehindTheMusicEndsIt) {
    const std::vector<uint8_t> mono = Mp3Sine(0.5, 440);
    std::vector<uint8_t> stitched = mono;
    // The last piece is mono again, like the first. It shows that decoding ends for good at the
    // stereo frames instead of skipping them and going on with the next mono ones.
    for (const std::vector<uint8_t>& more : {Mp3Sine(0.5, 660, 2), Mp3Sine(0.5, 550)})
        stitched.insert(stitched.end(), more.begin(), more.end());
    WriteBytes(dir + "/one.mp3", mono);
    WriteBytes(dir + "/stitched.mp3", stitched);
    const int64_t one = MciMpegVideo::DecodeAll(dir + "/one.mp3");
    // Half a second is 22050 samples; the tolerance is one MP3 frame of 1152 samples, as the
    // encoder works in whole frames. The stitched file must then give exactly the same count.
    EXPECT_NEAR(static_cast<double>(one), 0.5 * 44100, 1152);
    EXPECT_EQ(MciMpegVideo::DecodeAll(dir + "/stitched.mp3"), one);
}

TEST_F(LegacySound, LongAndMidiNamesPlayTheirWholeMp3Name) {
    // The folders and the file name add 347 characters to dir, separators included, while each
    // single name stays short enough for the file system.
    const std::string longFolder = dir + "/" + std::string(120, 'f') + "/" + std::string(120, 'g');
    ASSERT_EQ(std::system(("mkdir -p '" + longFolder + "'").c_str()), 0);
    const std::string longName = longFolder + "/" + std::string(100, 'n') + ".mid";
    WriteBytes(longFolder + "/" + std::string(100, 'n') + ".mp3", Mp3Sine(1, 440));
    WriteBytes(dir + "/x.mp3", Mp3Sine(1, 440));
    const int longSound = AddLegacy("mus_long", 1, longName, {});
    // An extension of four letters: the name must be cut at its dot, not by a fixed length, to
    // arrive at x.mp3.
    const int midi = AddLegacy("mus_midi", 1, dir + "/x.midi", {});
    ASSERT_TRUE(Open());
    Call("sound_play", {R(longSound)});
    std::vector<std::string> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], "open \"" + longFolder + "/" + std::string(100, 'n') + ".mp3\" type mpegvideo alias MediaFile1");
    EXPECT_EQ(Mode(1), "playing");
    Call("sound_play", {R(midi)});
    sent = Sent();
    // The long music is still playing here, and the new one takes alias 1 again, unlike the replay
    // of an ended music, which moved on to MediaFile2. The open count of 1 shows that the first
    // was closed.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "open \"" + dir + "/x.mp3\" type mpegvideo alias MediaFile1"),
              sent.end());
    EXPECT_EQ(MCI_OpenCount(), 1);
    EXPECT_EQ(trace.text.find("error"), std::string::npos) << trace.text;
}

// The music device through the interpreter: lengths, positions, ranges,
// pauses and seeks, volumes out of range.
TEST_F(LegacySound, TheMusicDeviceAnswersItsCommands) {
    const std::string mp3 = dir + "/range.mp3";
    WriteBytes(mp3, Mp3Sine(1, 440));
    ASSERT_TRUE(Open());
    // Returns the error code and, if asked, the reply text; the buffer is zeroed so that a command
    // without a reply gives an empty string.
    auto send = [](const std::string& command, std::string* reply = nullptr) {
        char text[256] = {};
        const uint32_t error = mciSendStringA(command.c_str(), text, sizeof text, nullptr);
        if (reply) *reply = text;
        return error;
    };
    std::string reply;
    ASSERT_EQ(send("open \"" + mp3 + "\" type mpegvideo alias Tune"), 0u);
    // Aliases ignore case: "tune" collides with "Tune", and the status query below reaches the
    // same device under either spelling.
    EXPECT_EQ(send("open \"" + mp3 + "\" type mpegvideo alias tune"), MCIERR_DUPLICATE_ALIAS);
    EXPECT_EQ(send("status tune length", &reply), 0u);
    EXPECT_EQ(reply, "1000");
    EXPECT_EQ(send("status Tune mode", &reply), 0u);
    EXPECT_EQ(reply, "stopped");
    EXPECT_EQ(send("set Tune time format frames"), MCIERR_BAD_TIME_FORMAT);
    // The file is 1000 ms long, so a start at 2000 is out of range, and so is a range that ends
    // before it begins. Volumes stop at 1000, and a word in place of the number has an error of
    // its own.
    EXPECT_EQ(send("play Tune from 2000"), MCIERR_OUTOFRANGE);
    EXPECT_EQ(send("play Tune from 800 to 500"), MCIERR_OUTOFRANGE);
    EXPECT_EQ(send("setaudio Tune volume to 1001"), MCIERR_OUTOFRANGE);
    EXPECT_EQ(send("setaudio Tune volume to loud"), MCIERR_BAD_INTEGER);
    EXPECT_EQ(send("setaudio Tune volume to 250"), 0u);
    EXPECT_EQ(send("status Tune volume", &reply), 0u);
    EXPECT_EQ(reply, "250");

    ASSERT_EQ(send("play Tune from 500 to 800"), 0u);
    Listen(6);  // 0.1 s
    EXPECT_EQ(send("status Tune position", &reply), 0u);
    const int at = std::atoi(reply.c_str());
    // Playing from 500 for 0.1 s should bring the position to about 600; the bounds leave room for
    // buffering.
    EXPECT_GE(at, 550);
    EXPECT_LE(at, 700);
    EXPECT_EQ(send("pause Tune"), 0u);
    EXPECT_EQ(send("status Tune mode", &reply), 0u);
    EXPECT_EQ(reply, "paused");
    Listen(1);  // the mixer takes the pause at its next update
    const std::vector<int16_t> paused = Listen(3);
    EXPECT_LT(Rms(paused.data(), paused.size()), 1.0);
    EXPECT_EQ(send("resume Tune"), 0u);
    Listen(30);  // past 800
    EXPECT_EQ(send("status Tune mode", &reply), 0u);
    EXPECT_EQ(reply, "stopped");
    EXPECT_EQ(send("status Tune position", &reply), 0u);
    // The end given to play survives the pause: about 200 ms were left, the 30 frames last 500,
    // and the music stops near 800 instead of running on to 1000.
    EXPECT_NEAR(std::atoi(reply.c_str()), 800, 30);

    EXPECT_EQ(send("seek Tune to start"), 0u);
    EXPECT_EQ(send("status Tune position", &reply), 0u);
    EXPECT_EQ(reply, "0");
    EXPECT_EQ(send("close Tune"), 0u);
    // Closing frees the alias, so a later command finds no device of that name.
    EXPECT_EQ(send("status Tune mode"), MCIERR_INVALID_DEVICE_NAME);
    EXPECT_EQ(MCI_OpenCount(), 0);
}

}  // namespace
