/*
 * Decodes Ogg Vorbis sounds, either whole into one memory block or piece by piece into queued
 * OpenAL buffers. The player spreads the sources over stream groups, and a group starts its own
 * thread when one of its channels is first needed. Callers only post command bits under the
 * group's lock; the thread collects them once per cycle, opens and closes the decoders and keeps
 * two buffers per channel filled. Results come back through the atomics active, playState and
 * buffersPlayed, and through message text. The player's Tick prints that text and releases voices
 * whose channel has come to rest. Init has to run first, since without groups no channel can be
 * had.
 */
#include "Files/Sound/Audio_Ogg.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Debug/Debug_Console.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Records.h"
#include "Platform/MemoryManager.h"

COggAudio g_OggAudio;

namespace {

// The memory callbacks read the channel's asset's Ogg data as a file.
size_t OggMem_Read(void* destination, size_t size, size_t count, void* source) {
    auto* c = static_cast<SOggChannel*>(source);
    int64_t left = c->asset->oggSize - c->readPosition;
    if (left <= 0 || size == 0) return 0;
    uint64_t want = static_cast<uint64_t>(size) * count;
    size_t n = want < static_cast<uint64_t>(left) ? static_cast<size_t>(want) : static_cast<size_t>(left);
    std::memcpy(destination, c->asset->oggData + c->readPosition, n);
    c->readPosition += static_cast<int64_t>(n);
    return n;  // the decoder asks with element size 1
}

int OggMem_Seek(void* source, ogg_int64_t offset, int origin) {
    auto* c = static_cast<SOggChannel*>(source);
    const int64_t size = c->asset->oggSize;
    int64_t position;
    switch (origin) {
        case SEEK_SET: position = offset; break;
        case SEEK_CUR: position = c->readPosition + offset; break;
        case SEEK_END: position = size + offset; break;
        default: return -1;
    }
    // Before the start counts as beyond the end: both stop at the end.
    if (static_cast<uint64_t>(position) > static_cast<uint64_t>(size)) {
        c->readPosition = size;
        return -1;
    }
    c->readPosition = position;
    return 0;
}

// Nothing to release here: the bytes belong to the asset and outlive the decoder.
int OggMem_Close(void*) { return 0; }

long OggMem_Tell(void* source) { return static_cast<long>(static_cast<SOggChannel*>(source)->readPosition); }

// The order is fixed by ov_callbacks: read, seek, close, tell.
const ov_callbacks OggMemCallbacks = {OggMem_Read, OggMem_Seek, OggMem_Close, OggMem_Tell};

// Adds a message to messages, or prints it when there is no collector.
void Note(std::string* messages, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text beyond 255 characters is cut off.
void Note(std::string* messages, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (messages) {
        *messages += text;
    } else {
        g_TraceConsole->Output("%s", text);
    }
}

}  // namespace

// Fills streamPath once for a streamed asset whose file is found; later calls return at the first
// test. The path stays null when the file is missing, and PlaySound and StartChannel check for
// that.
void Audio_FindStreamPath(AudioSound* asset) {
    if (!asset->streamed || asset->streamPath || !asset->fileName) return;
    if (!LoadSave_ProgramFileExists(asset->fileName)) return;
    char path[4096];
    LoadSave_GetProgramPath(path, sizeof path, asset->fileName);
    if (!path[0]) return;
    size_t n = std::strlen(path) + 1;
    asset->streamPath = static_cast<char*>(MemMgr_AllocRaw(n));
    std::memcpy(asset->streamPath, path, n);
}

// The decoder keeps the channel's address as its data source, so the channel must not move or go
// away until ov_clear. Returns 0 on success, otherwise a negative Vorbis error, with open left
// matching the result.
int Ogg_OpenMemory(SOggChannel* channel, AudioSound* asset) {
    channel->asset = asset;
    channel->readPosition = 0;
    if (!asset->oggData || asset->oggSize <= 0) return OV_EREAD;
    int result = ov_open_callbacks(channel, &channel->decoder, nullptr, 0, OggMemCallbacks);
    channel->open = result == 0;
    return result;
}

// Runs on the calling thread with a channel of its own, so it needs neither a group nor an OpenAL
// source. Every return after a successful open clears the decoder first.
bool Ogg_DecodeWhole(AudioSound* asset, OggDecoded* out, std::string* messages) {
    const char* name = asset->fileName ? asset->fileName : "";
    SOggChannel channel;
    int result = Ogg_OpenMemory(&channel, asset);
    if (result != 0) {
        Note(messages, "Error %d opening ogg stream for %s\n", result, name);
        return false;
    }
    vorbis_info* info = ov_info(&channel.decoder, -1);
    if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0) {
        Note(messages, "Error: ogg stream %s has %d channels (at most 2 can be played)\n", name,
                               info ? info->channels : 0);
        ov_clear(&channel.decoder);
        return false;
    }
    // Samples are 16 bit, so a frame takes 2 bytes in mono and 4 in stereo: 44100 stereo frames
    // need 176400 bytes.
    const int64_t bytesPerFrame = info->channels == 1 ? 2 : 4;
    const int64_t total = ov_pcm_total(&channel.decoder, -1);
    const int64_t expected = total > 0 ? total * bytesPerFrame : 0;
    // OpenAL takes at most 2^31 - 1 bytes at once.
    void* block = expected > 0 && expected <= 0x7fffffff ? std::malloc(static_cast<size_t>(expected)) : nullptr;
    if (!block) {
        Note(messages, "ERROR: failed to allocate buffer of %d bytes for sound %s\n",
                               static_cast<int>(expected), name);
        ov_clear(&channel.decoder);
        return false;
    }
    char* bytes = static_cast<char*>(block);
    int64_t decoded = 0;
    // One ov_read call returns just a small part of what was asked for, hence the loop. 0 means
    // the end of the stream, a negative value an error.
    while (decoded < expected) {
        int bitstream = 0;
        long n = ov_read(&channel.decoder, bytes + decoded, static_cast<int>(expected - decoded), &bitstream);
        if (n == 0) break;
        if (n < 0) {
            Note(messages, "ov_read error: %d\n", static_cast<int>(n));
            break;
        }
        decoded += n;
    }
    // A short result is reported but still handed over; out->size then holds the bytes really
    // decoded, not the expected number.
    if (decoded != expected)
        Note(messages, "Ogg unexpected decompressed size: %d (expected: %d)\n", static_cast<int>(decoded),
                               static_cast<int>(expected));
    // The malloc block passes to out here and is not freed in this function.
    out->block = block;
    out->size = decoded;
    out->channels = info->channels;
    out->rate = static_cast<int32_t>(info->rate);
    ov_clear(&channel.decoder);
    return true;
}

// ---------------------------------------------------------------------------
// Stream groups

OggStreamGroup::~OggStreamGroup() { Quit(); }

// Sets up channels, buffers and copy arrays before the thread is created, because the thread uses
// them without further checks. On a thread failure everything is freed again and m_started stays
// false, so the next request for a channel tries anew.
bool OggStreamGroup::Start(int index, int groupCount, int channelCount, const std::vector<ALuint>& sources) {
    channels = std::vector<SOggChannel>(static_cast<size_t>(channelCount));
    m_hasMessage = 0;
    m_quit = 0;
    m_message[0] = 0;
    groupIndex = index;
    m_decodeArea.assign(2 * OggBufferBytes, 0);
    m_currentHalf = 0;
    for (int i = 0; i < channelCount; ++i) {
        SOggChannel& c = channels[static_cast<size_t>(i)];
        // Sources are dealt out in turn: with 2 groups, channel 2 of group 1 serves source 1 + 2 *
        // 2 = 5. StartedChannel and GetChannel do the reverse with % and /, so the three must
        // change together.
        int64_t s = index + static_cast<int64_t>(groupCount) * i;
        c.voiceIndex = static_cast<int32_t>(s);
        // The channel count is rounded up, so the last channels may have no source; Cycle passes
        // over them.
        if (s < static_cast<int64_t>(sources.size())) {
            c.source = sources[static_cast<size_t>(s)];
            c.hasSource = true;
        }
        Audio_CheckError("SOggChannel before alGenBuffers");
        alGenBuffers(2, c.buffers);
        Audio_CheckError("SOggChannel alGenBuffers");
        c.buffersMade = 1;
    }
    m_commandCopies.assign(static_cast<size_t>(channelCount), 0);
    m_assetCopies.assign(static_cast<size_t>(channelCount), nullptr);
    m_startCopies.assign(static_cast<size_t>(channelCount), 0);
    lock.Init("OggMutex");
    if (!m_thread.Start(ThreadMain, this)) {
        g_TraceConsole->Output("Error %d creating ogg thread\n", m_thread.m_errorCode);
        Free();
        return false;
    }
    m_started = true;
    return true;
}

// The thread has to be joined before Free, since it works on the channels and the decode area
// outside the lock. Its last cycle sees m_quit and stops the channels itself.
void OggStreamGroup::Quit() {
    if (!m_started) return;
    lock.Lock();
    m_quit = 1;
    lock.Unlock();
    m_thread.Join();
    Free();
    m_started = false;
}

// Used after the join and after a failed thread start, so no other thread touches the channels.
// Sources are not deleted, as the group merely borrows them.
void OggStreamGroup::Free() {
    for (SOggChannel& c : channels) {
        if (c.open) ov_clear(&c.decoder);
        c.open = false;
        if (c.buffersMade) {
            alDeleteBuffers(2, c.buffers);
            c.buffersMade = 0;
        }
    }
    channels.clear();
    m_decodeArea.clear();
    m_decodeArea.shrink_to_fit();
    m_commandCopies.clear();
    m_assetCopies.clear();
    m_startCopies.clear();
    lock.Destroy();
}

// Takes the group's lock itself, so the thread calls it outside its own locked sections. Messages
// pile up until Tick fetches them; what no longer fits in m_message is dropped.
void OggStreamGroup::AddMessage(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lock.Lock();
    m_hasMessage = 1;
    size_t used = std::strlen(m_message);
    size_t room = sizeof m_message - 1 - used;
    std::strncat(m_message, text, room);
    lock.Unlock();
}

// Copies and empties the text under the lock, so the caller can print without holding up the
// thread.
std::string OggStreamGroup::TakeMessages() {
    std::string text;
    lock.Lock();
    if (m_hasMessage) {
        text = m_message;
        m_message[0] = 0;
        m_hasMessage = 0;
    }
    lock.Unlock();
    return text;
}

// True once no play holds the channel, no command waits and the thread has closed the stream. Tick
// needs all three: after a stop, active is 0 at once while the source may still be sounding.
bool OggStreamGroup::ChannelReleased(SOggChannel& c) {
    if (c.active.load()) return false;
    lock.Lock();
    bool waiting = c.command != 0;
    lock.Unlock();
    // A stop taken this cycle is done once the channel is idle.
    return !waiting && c.playState.load() == 0;
}

int OggStreamGroup::ThreadMain(Thread* thread) {
    static_cast<OggStreamGroup*>(thread->m_userData)->Run();
    return 0;
}

void OggStreamGroup::Run() {
    bool quit = false;
    while (!quit) {
        int64_t start = Timing_GetTime();
        Cycle(&quit);
        if (quit) break;
        // The time spent in the cycle, measured in microseconds, comes off the pause: 3000 spent
        // shortens it by 3 ms. A cycle that overran goes straight on.
        int64_t waitMs = OggCycleMilliseconds - (Timing_GetTime() - start) / 1000;
        if (waitMs > 0) Thread_Sleep(static_cast<int>(waitMs));
    }
}

// Takes the commands in one short locked pass and carries them out afterwards, so callers never
// wait for decoding or file access.
void OggStreamGroup::Cycle(bool* quit) {
    const size_t n = channels.size();
    lock.Lock();
    *quit = m_quit != 0;
    for (size_t i = 0; i < n; ++i) {
        SOggChannel& c = channels[i];
        m_commandCopies[i] = c.command;
        m_assetCopies[i] = c.commandAsset;
        float seconds = c.startSeconds.load(std::memory_order_relaxed);
        m_startCopies[i] = static_cast<int64_t>(static_cast<double>(seconds) * 1000.0);
        // Clearing here makes each command run once; one posted from now on waits for the next
        // cycle.
        c.command = 0;
    }
    lock.Unlock();

    if (*quit) {
        for (SOggChannel& c : channels) {
            StopChannel(c);
            c.active.store(0);
        }
        return;
    }

    for (size_t i = 0; i < n; ++i) {
        SOggChannel& c = channels[i];
        const uint8_t command = m_commandCopies[i];
        if (command == 0 && c.playState == 0) continue;
        if (!c.hasSource) continue;
        // A play on a busy channel first closes the old stream, as otherwise the new decoder would
        // be opened over one still in use.
        if (((command & OGG_PLAY) || command == OGG_STOP) && c.playState.load() != 0) StopChannel(c);
        // With a play, the seek bit merely sets the starting point; alone, it moves the stream
        // that is already running.
        if (command & OGG_PLAY) {
            c.asset = m_assetCopies[i];
            StartChannel(c, (command & OGG_LOOP) != 0, (command & OGG_SEEK) ? m_startCopies[i] : 0,
                         (command & OGG_PAUSE_PENDING) != 0);
        } else if (command & OGG_SEEK) {
            SeekChannel(c, m_startCopies[i]);
        }
        // After a stop or a failed start playState is 0, so the channel is left alone.
        if (c.playState != 0) UpdateChannel(c, c.playState == 2);
    }
}

// Clears active so that ChannelReleased can let the voice go. PlaySound sets command and active
// under the same lock, so a new play falls wholly before or wholly after this test.
void OggStreamGroup::ChannelEnded(SOggChannel& c) {
    // A play queued since this cycle began keeps the channel for its voice.
    lock.Lock();
    if (!(c.command & OGG_PLAY)) c.active.store(0);
    lock.Unlock();
}

// Opens the asset from file or memory, fills both buffers and starts the source. Every failure
// path goes through ChannelEnded, since the voice would otherwise stay taken for a sound that
// never plays.
bool OggStreamGroup::StartChannel(SOggChannel& c, bool loop, int64_t startMs, bool pausePending) {
    AudioSound* asset = c.asset;
    if (!asset) {
        ChannelEnded(c);
        return false;
    }
    c.readPosition = 0;
    if (asset->streamed) {
        FILE* file = asset->streamPath ? std::fopen(asset->streamPath, "rb") : nullptr;
        if (!file) {
            AddMessage("Could not open Ogg file %s\n", asset->streamPath ? asset->streamPath : "");
            ChannelEnded(c);
            return false;
        }
        int result = ov_open(file, &c.decoder, nullptr, 0);
        if (result < 0) {
            AddMessage("ov_open error %d\n", result);
            // ov_open takes over the file only on success; after a failure it is still ours to
            // close.
            std::fclose(file);
            ChannelEnded(c);
            return false;
        }
        c.open = true;
    } else {
        int result = Ogg_OpenMemory(&c, asset);
        if (result != 0) {
            AddMessage("ov_open_callbacks error %d\n", result);
            ChannelEnded(c);
            return false;
        }
    }
    c.info = ov_info(&c.decoder, -1);
    if (!c.info || c.info->channels < 1 || c.info->channels > 2 || c.info->rate <= 0) {
        AddMessage("Ogg stream of %d channels cannot be played\n", c.info ? c.info->channels : 0);
        ov_clear(&c.decoder);
        c.open = false;
        ChannelEnded(c);
        return false;
    }
    // playState 1 plays once, 2 loops, and 3 means the input is used up while queued buffers still
    // sound; 0 is idle.
    c.playState = loop ? 2 : 1;
    c.buffersPlayed.store(0);

    // Drops any older error, so that the checks below report their own calls.
    alGetError();
    // A source that still holds a plain buffer refuses queued ones, so it is detached first.
    alSourcei(c.source, AL_BUFFER, 0);
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) AddMessage("AL Error %x detaching buffer", error);
    // Looping is done by rewinding the decoder. A looping source would repeat its queue and never
    // report a buffer as processed, so no refill would happen.
    alSourcei(c.source, AL_LOOPING, AL_FALSE);
    error = alGetError();
    if (error != AL_NO_ERROR) AddMessage("AL Error %x set looping to false", error);

    if (startMs > 0) ov_time_seek(&c.decoder, startMs);
    m_currentHalf = 0;
    long first = FillBuffer(c, c.buffers[0], loop);
    if (first <= 0) {
        StopChannel(c);
        ChannelEnded(c);
        return false;
    }
    long second = FillBuffer(c, c.buffers[1], loop);
    // A sound that fits in the first buffer leaves the second unfilled, and then only one is
    // queued.
    alSourceQueueBuffers(c.source, second > 0 ? 2 : 1, c.buffers);
    alSourcePlay(c.source);
    // Pausing has no effect on a source that was never started, so it is played first; it then
    // stands in AL_PAUSED, the state Resume looks for.
    if (pausePending) alSourcePause(c.source);
    return true;
}

// Decodes up to OggBufferBytes into one half of the decode area and copies them into the OpenAL
// buffer. Returns the byte count; 0 means the end or an error, and the buffer must then not be
// queued.
long OggStreamGroup::FillBuffer(SOggChannel& c, ALuint buffer, bool loop) {
    // Nearly silent streams are decoded all the same: skipping would replay the
    // held buffer (an audible loop) and freeze the position.
    uint8_t* half = m_decodeArea.data() + m_currentHalf * OggBufferBytes;
    long got = 0;
    bool rewound = false;  // an empty stream must not rewind for ever
    while (got < OggBufferBytes) {
        int bitstream = 0;
        long n = ov_read(&c.decoder, reinterpret_cast<char*>(half + got), static_cast<int>(OggBufferBytes - got),
                         &bitstream);
        // At the end a looping stream rewinds and goes on filling the same buffer, so no gap is
        // heard. A successful read resets rewound, so a very short sound may wrap many times
        // within one buffer.
        if (n == 0) {
            if (!loop || rewound) break;
            int result = ov_raw_seek(&c.decoder, 0);
            if (result != 0) {
                AddMessage("ov_raw_seek error %d\n", result);
                break;
            }
            rewound = true;
            continue;
        }
        // An error discards what this call had gathered, and the callers treat the 0 as the end of
        // the stream.
        if (n < 0) {
            AddMessage("ov_read error: %d\n", static_cast<int>(n));
            m_currentHalf ^= 1;
            return 0;
        }
        rewound = false;
        got += n;
    }
    if (got > 0) {
        ALenum format = c.info->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        // alBufferData copies the samples, so this half may be overwritten as soon as it returns.
        alBufferData(buffer, format, half, static_cast<ALsizei>(got), static_cast<ALsizei>(c.info->rate));
    }
    m_currentHalf ^= 1;
    return got;
}

// Takes played buffers off the queue, refills them and puts them back. When the input runs out,
// the channel goes to state 3 and is stopped only after the source has played what is still
// queued.
void OggStreamGroup::UpdateChannel(SOggChannel& c, bool loop) {
    ALint processed = 0;
    alGetSourcei(c.source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(c.source, 1, &buffer);
        c.buffersPlayed.fetch_add(1);
        // The input has ended, so the remaining buffers are just taken off.
        if (c.playState == 3) continue;
        long n = FillBuffer(c, buffer, loop);
        if (n <= 0) {
            c.playState = 3;
        } else {
            alSourceQueueBuffers(c.source, 1, &buffer);
        }
    }
    ALint state = 0;
    alGetSourcei(c.source, AL_SOURCE_STATE, &state);
    // A stopped source has either finished or run out of data because refills came too late; in
    // the second case the fresh buffers are started again.
    if (state == AL_STOPPED) {
        if (c.playState == 3) {
            StopChannel(c);
            ChannelEnded(c);
        } else {
            alSourcePlay(c.source);  // ran dry
        }
    }
}

// Empties the queue, moves the decoder and refills both buffers, so nothing from the old position
// is heard. The played count restarts at 0 from the new position.
void OggStreamGroup::SeekChannel(SOggChannel& c, int64_t milliseconds) {
    if (c.playState == 0) return;
    ALint state = 0;
    alGetSourcei(c.source, AL_SOURCE_STATE, &state);
    // Remembered because stopping loses the paused state; it is restored at the end.
    bool paused = state == AL_PAUSED;
    alSourceStop(c.source);
    // Buffers still attached to a source cannot be given new data, so they come off before the
    // refill.
    alSourcei(c.source, AL_BUFFER, 0);
    c.buffersPlayed.store(0);
    ov_time_seek(&c.decoder, milliseconds);
    if (c.playState == 3) c.playState = 1;  // the end is ahead again
    m_currentHalf = 0;
    bool loop = c.playState == 2;
    long first = FillBuffer(c, c.buffers[0], loop);
    if (first <= 0) {
        StopChannel(c);
        ChannelEnded(c);
        return;
    }
    long second = FillBuffer(c, c.buffers[1], loop);
    alSourceQueueBuffers(c.source, second > 0 ? 2 : 1, c.buffers);
    alSourcePlay(c.source);
    alSourcei(c.source, AL_SAMPLE_OFFSET, 0);
    if (paused) alSourcePause(c.source);
}

// Does nothing on an idle channel, so it may be called twice. It leaves active alone: callers
// clear that themselves or go through ChannelEnded, because a new play may already be waiting.
void OggStreamGroup::StopChannel(SOggChannel& c) {
    if (c.playState == 0) return;
    alSourceStop(c.source);
    alSourcei(c.source, AL_BUFFER, 0);  // takes every queued buffer off
    if (c.open) ov_clear(&c.decoder);  // closes a stream file too
    c.open = false;
    c.playState = 0;
    c.buffersPlayed.store(0);
}

// ---------------------------------------------------------------------------
// The player

void COggAudio::Init(int groupCount, int sourceCount) {
    Quit();
    if (groupCount < 1) groupCount = 1;
    if (sourceCount < 0) sourceCount = 0;
    m_sourceCount = sourceCount;
    // Rounded up to a whole number of channels per group: 10 sources in 4 groups make 4 * 3 = 12
    // channels.
    m_totalChannels = groupCount * ((sourceCount + groupCount - 1) / groupCount);
    for (int g = 0; g < groupCount; ++g) m_groups.push_back(new OggStreamGroup());
}

// Gives the channel for a source and starts its group on first use. For source 5 with 2 groups
// that is group 1, channel 2. Null for a source out of range, before Init, or when the thread
// cannot be started.
SOggChannel* COggAudio::StartedChannel(int source, OggStreamGroup** group) {
    if (source < 0 || source >= m_sourceCount || m_groups.empty()) return nullptr;
    int count = GroupCount();
    OggStreamGroup* g = m_groups[static_cast<size_t>(source % count)];
    if (!g->Started() && !g->Start(source % count, count, m_totalChannels / count, g_AudioSources)) return nullptr;
    *group = g;
    return &g->channels[static_cast<size_t>(source / count)];
}

// Only queues the play: true means the command was posted, and a stream that fails to open later
// shows up as a message and a released channel.
bool COggAudio::PlaySound(int source, AudioSound* asset, bool loop, float startSeconds) {
    if (asset->streamed && !asset->streamPath) {
        g_TraceConsole->Output("COggAudio::PlaySound- could not find audio file for sound %s\n",
                               asset->fileName ? asset->fileName : "");
        return false;
    }
    OggStreamGroup* group = nullptr;
    SOggChannel* c = StartedChannel(source, &group);
    if (!c) return false;
    group->lock.Lock();
    // Assignment, not |=, so a stop or an older play still waiting is replaced.
    c->command = static_cast<uint8_t>(loop ? OGG_PLAY | OGG_LOOP : OGG_PLAY);
    if (startSeconds > 0) {
        c->command |= OGG_SEEK;
    } else {
        startSeconds = 0;
    }
    c->startSeconds.store(startSeconds);
    c->commandAsset = asset;
    // Set together with the command, so Tick cannot release the voice before the thread has picked
    // up the play.
    c->active.store(1);
    c->buffersPlayed.store(0);
    group->lock.Unlock();
    return true;
}

void COggAudio::Stop(int source) {
    OggStreamGroup* group = nullptr;
    SOggChannel* c = StartedChannel(source, &group);
    if (!c) return;
    group->lock.Lock();
    // Also cancels a play the thread has not yet taken.
    c->command = OGG_STOP;
    c->active.store(0);
    group->lock.Unlock();
}

void COggAudio::Seek(int source, float seconds) {
    OggStreamGroup* group = nullptr;
    SOggChannel* c = StartedChannel(source, &group);
    if (!c) return;
    group->lock.Lock();
    // Added to what is waiting, so a seek right after a play becomes that play's starting point.
    c->command |= OGG_SEEK;
    c->startSeconds.store(seconds);
    group->lock.Unlock();
}

// Pauses a sounding source directly, without the thread. If the play is still waiting, the source
// has nothing to pause yet, so a bit in the command makes StartChannel do it.
void COggAudio::Pause(int source) {
    if (source < 0 || source >= m_sourceCount || source >= static_cast<int>(g_AudioSources.size())) return;
    ALint state = Audio_SourceState(g_AudioSources[static_cast<size_t>(source)]);
    if (state == AL_PLAYING) {
        alSourcePause(g_AudioSources[static_cast<size_t>(source)]);
        return;
    }
    if (state == AL_PAUSED) return;
    OggStreamGroup* group = nullptr;
    SOggChannel* c = StartedChannel(source, &group);
    if (!c) return;
    group->lock.Lock();
    if (c->command & OGG_PLAY) c->command |= OGG_PAUSE_PENDING;
    group->lock.Unlock();
}

void COggAudio::Resume(int source) {
    if (source < 0 || source >= m_sourceCount || source >= static_cast<int>(g_AudioSources.size())) return;
    ALint state = Audio_SourceState(g_AudioSources[static_cast<size_t>(source)]);
    if (state == AL_PAUSED) {
        alSourcePlay(g_AudioSources[static_cast<size_t>(source)]);
        return;
    }
    if (state == AL_PLAYING) return;
    OggStreamGroup* group = nullptr;
    SOggChannel* c = StartedChannel(source, &group);
    if (!c) return;
    group->lock.Lock();
    // The play has not begun, so taking the pause bit back is enough.
    if (c->command & OGG_PLAY) c->command = static_cast<uint8_t>(c->command & ~OGG_PAUSE_PENDING);
    group->lock.Unlock();
}

// Like StartedChannel, but never starts a thread, so a mere query returns null for a group not yet
// in use.
SOggChannel* COggAudio::GetChannel(int source) {
    if (source < 0 || source >= m_sourceCount || m_groups.empty()) return nullptr;
    OggStreamGroup* g = m_groups[static_cast<size_t>(source % GroupCount())];
    if (!g->Started()) return nullptr;
    return &g->channels[static_cast<size_t>(source / GroupCount())];
}

// Reads rate, channels and length through a decoder of its own, without a group. When the data
// cannot be opened, the asset's fields keep their values.
void COggAudio::GetInfo(AudioSound* asset) {
    Audio_FindStreamPath(asset);
    SOggChannel channel;
    if (asset->streamed) {
        FILE* file = asset->streamPath ? std::fopen(asset->streamPath, "rb") : nullptr;
        if (!file) return;
        if (ov_open(file, &channel.decoder, nullptr, 0) < 0) {
            std::fclose(file);
            return;
        }
    } else if (Ogg_OpenMemory(&channel, asset) != 0) {
        return;
    }
    vorbis_info* info = ov_info(&channel.decoder, -1);
    if (info && info->rate > 0) {
        asset->sampleRate = static_cast<int32_t>(info->rate);
        asset->channels = info->channels;
        ogg_int64_t total = ov_pcm_total(&channel.decoder, -1);
        asset->totalSamples = total;
        // 88200 samples at 44100 per second give 2 seconds; a negative total means the length
        // could not be found and gives 0.
        asset->length = total >= 0 ? static_cast<float>(total) / static_cast<float>(asset->sampleRate) : 0.0f;
    }
    ov_clear(&channel.decoder);
}

void COggAudio::Tick(std::vector<AudioVoice*>& voices) {
    for (OggStreamGroup* group : m_groups) {
        if (!group->Started()) continue;
        std::string text = group->TakeMessages();
        if (!text.empty()) g_TraceConsole->Output("(%d): %s", group->groupIndex, text.c_str());
        for (SOggChannel& c : group->channels) {
            // Voice indices rise within a group, so the first one beyond the list ends the search.
            if (c.voiceIndex >= static_cast<int32_t>(voices.size())) break;
            AudioVoice* voice = voices[static_cast<size_t>(c.voiceIndex)];
            // The voice's own flags are tested as well, because an idle channel also looks
            // released when its voice plays a sound that is not streamed.
            if (voice && voice->active && voice->streamed && group->ChannelReleased(c)) AudioVoice_Release(voice);
        }
    }
}

// Joins each group's thread before deleting the group. Harmless when nothing was set up, which
// lets Init call it first.
void COggAudio::Quit() {
    for (OggStreamGroup* group : m_groups) {
        group->Quit();
        delete group;
    }
    m_groups.clear();
    m_totalChannels = 0;
    m_sourceCount = 0;
}
