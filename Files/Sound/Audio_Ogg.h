// Ogg Vorbis streaming: up to four stream groups, each a thread decoding its
// channels a little ahead into two OpenAL buffers queued on the channel's source.
// Source s is channel s / groupCount of group s % groupCount. The main thread
// only queues commands and, once a frame, prints the threads' messages and
// releases voices whose streams ended.
#pragma once

#include <AL/al.h>
#include <tremor/ivorbisfile.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Thread.h"

struct AudioSound;
struct AudioVoice;

// Command bits of a channel.
enum OggCommand : uint8_t {
    OGG_PLAY = 1,
    OGG_LOOP = 2,
    OGG_PAUSE_PENDING = 4,
    OGG_STOP = 8,
    OGG_SEEK = 16,
};

constexpr int OggBufferBytes = 32768;

struct SOggChannel {
    OggVorbis_File decoder{};
    bool open = false;
    vorbis_info* info = nullptr;
    ALuint buffers[2] = {0, 0};
    ALuint source = 0;
    bool hasSource = false;
    int32_t voiceIndex = -1;
    AudioSound* asset = nullptr;  // also the memory callbacks' data
    int64_t readPosition = 0;
    // 0 idle, 1 once, 2 looping, 3 finished. Written by the thread; the main
    // thread reads it to know the source is free again.
    std::atomic<int32_t> playState{0};
    uint8_t buffersMade = 0;
    // Written by both threads, read without the lock.
    std::atomic<uint8_t> active{0};
    std::atomic<int32_t> buffersPlayed{0};
    std::atomic<float> startSeconds{0.0f};
    // Under the group's lock.
    uint8_t command = 0;
    AudioSound* commandAsset = nullptr;
};

// Opens the decoder on the asset's Ogg data in memory (read position 0): the
// decoder's result (0 on success).
int Ogg_OpenMemory(SOggChannel* channel, AudioSound* asset);
// A whole Ogg Vorbis stream decoded into 16-bit interleaved samples.
struct OggDecoded {
    void* block = nullptr;  // malloc'd; the caller frees it
    int64_t size = 0;       // bytes decoded
    int32_t channels = 0;
    int32_t rate = 0;
};
// Decodes the asset's Ogg data in memory whole. Messages go to messages, or to
// the trace console when it is null (workers collect theirs). False when the stream cannot be opened, has more than two channels
// or its block cannot be had; a read error ends the decoding early and what was
// decoded is kept.
bool Ogg_DecodeWhole(AudioSound* asset, OggDecoded* out, std::string* messages = nullptr);

// The stream path of a streamed asset without one: its file name in the program
// folder, kept when that file exists.
void Audio_FindStreamPath(AudioSound* asset);

class OggStreamGroup {
public:
    ~OggStreamGroup();
    // Makes the channels, buffers, decode area and lock, and starts the thread;
    // false (nothing kept) when the thread cannot start.
    bool Start(int groupIndex, int groupCount, int channelCount, const std::vector<ALuint>& sources);
    void Quit();
    bool Started() const { return m_started; }
    // Appends a message for the main thread (formatted to at most 255 characters).
    void AddMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::vector<SOggChannel> channels;  // sized once at start
    Mutex lock;
    int32_t groupIndex = -1;

    // Main thread: the collected messages, emptied (under the lock).
    std::string TakeMessages();
    // Main thread: the channel is inactive, has no command waiting and its
    // thread has stopped it, so its source may serve another voice.
    bool ChannelReleased(SOggChannel& c);

private:
    static int ThreadMain(Thread* thread);
    void Run();
    void Cycle(bool* quit);
    bool StartChannel(SOggChannel& c, bool loop, int64_t startMs, bool pausePending);
    long FillBuffer(SOggChannel& c, ALuint buffer, bool loop);
    void UpdateChannel(SOggChannel& c, bool loop);
    void SeekChannel(SOggChannel& c, int64_t milliseconds);
    void StopChannel(SOggChannel& c);
    void ChannelEnded(SOggChannel& c);
    void Free();

    char m_message[2048] = {};
    uint8_t m_hasMessage = 0;
    uint8_t m_quit = 0;
    bool m_started = false;
    std::vector<uint8_t> m_decodeArea;
    int m_currentHalf = 0;
    std::vector<uint8_t> m_commandCopies;
    std::vector<AudioSound*> m_assetCopies;
    std::vector<int64_t> m_startCopies;
    Thread m_thread;
};

class COggAudio {
public:
    void Init(int groupCount, int sourceCount);
    bool PlaySound(int source, AudioSound* asset, bool loop, float startSeconds);
    void Stop(int source);
    void Seek(int source, float seconds);
    void Pause(int source);
    void Resume(int source);
    SOggChannel* GetChannel(int source);
    void GetInfo(AudioSound* asset);
    void Tick(std::vector<AudioVoice*>& voices);
    void Quit();

    int GroupCount() const { return static_cast<int>(m_groups.size()); }
    OggStreamGroup* Group(int g) { return g >= 0 && g < GroupCount() ? m_groups[g] : nullptr; }

private:
    // The started group of a source and its channel; null when the source is
    // outside the pool or the thread cannot start.
    SOggChannel* StartedChannel(int source, OggStreamGroup** group);

    std::vector<OggStreamGroup*> m_groups;
    int m_totalChannels = 0;
    int m_sourceCount = 0;
};

extern COggAudio g_OggAudio;

// Stream-group cycle length in milliseconds.
constexpr int OggCycleMilliseconds = 16;
