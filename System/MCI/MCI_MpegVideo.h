// The "mpegvideo" device of the command interpreter: one MP3 file, decoded by
// libmpg123 into a few OpenAL buffers queued on a source of its own. A worker
// thread refills the queue while the device plays, so no command waits for
// decoding beyond the first buffers.
#pragma once

#include <AL/al.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mpg123_handle_struct;

class MciMpegVideo {
public:
    // Opens path (a plain file that holds MP3 frames); 0 and the device in
    // out, else an MCI error code.
    static uint32_t Open(const std::string& path, std::unique_ptr<MciMpegVideo>* out);
    ~MciMpegVideo();
    MciMpegVideo(const MciMpegVideo&) = delete;
    MciMpegVideo& operator=(const MciMpegVideo&) = delete;

    // Plays from fromMs (-1: where it stands; from the start when it stands at
    // the end) up to toMs (-1: the end), over and over with repeat.
    void Play(int64_t fromMs, int64_t toMs, bool repeat);
    void Pause();
    // Goes on after a pause, up to where the play was to end.
    void Resume();
    // Stops where it is; seek moves and stops.
    void Stop();
    void Seek(int64_t ms);
    // "playing", "paused" or "stopped".
    const char* Mode();
    int64_t PositionMs();
    int64_t LengthMs() const { return length_ * 1000 / rate_; }
    // 0..1000; the source's gain is volume / 1000.
    void SetVolume(int volume);
    int Volume() const { return volume_; }

    // Decodes the whole file once from the start into nowhere; frames decoded
    // (the benchmark's measure of the decoder).
    static int64_t DecodeAll(const std::string& path);

private:
    MciMpegVideo() = default;
    enum class State { Stopped, Playing, Paused };
    struct Queued {
        ALuint buffer;
        int64_t start;  // the file frame of the buffer's first sample
        int64_t frames;
    };

    void Worker();
    // With the lock held: takes back played buffers, decodes into free ones
    // and restarts a source that ran dry; the end of the music stops it.
    void Feed();
    void Flush();
    void SeekDecoder(int64_t frame);
    int64_t PositionFrames();

    mpg123_handle_struct* decoder_ = nullptr;
    int fd_ = -1;
    long rate_ = 44100;
    int channels_ = 2;
    int64_t length_ = 0;  // frames
    ALuint source_ = 0;
    std::vector<ALuint> free_;
    std::deque<Queued> queued_;
    std::vector<int16_t> scratch_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::thread worker_;
    bool quit_ = false;
    State state_ = State::Stopped;
    bool repeat_ = false;
    bool decoderDone_ = false;
    int64_t decodeAt_ = 0;     // the next file frame the decoder gives
    int64_t endFrame_ = 0;     // play up to here
    int64_t restFrame_ = 0;    // where a stopped device stands
    int volume_ = 1000;
};
