#include "System/MCI/MCI_MpegVideo.h"

#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "System/MCI/MCI.h"

namespace {

constexpr int BufferCount = 4;
// Frames a buffer: about 0.09 s at 44.1 kHz, so the four buffers queued hold a
// third of a second and a play starts after one buffer is decoded.
constexpr int BufferFrames = 4096;

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

// A decoder on a plain file, quiet, giving 16-bit samples at the file's own
// rate and channel count; null when the file holds no MP3 frames.
mpg123_handle* OpenDecoder(int fd, long* rate, int* channels) {
    InitLibrary();
    int error = MPG123_OK;
    mpg123_handle* decoder = mpg123_new(nullptr, &error);
    if (!decoder) return nullptr;
    // Junk or another format must not pass for music: no hunting for frames
    // through the file. The music is one stream: frames of another stream
    // stitched behind it (a change of rate, channels or layer) end it, rather
    // than being converted to its format (a fuzzed stream of such frames had
    // the library corrupt the heap).
    mpg123_param(decoder, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_NO_RESYNC | MPG123_NO_FRANKENSTEIN, 0);
    mpg123_param(decoder, MPG123_RESYNC_LIMIT, 2048, 0);
    int encoding = 0;
    if (mpg123_open_fd(decoder, fd) != MPG123_OK ||
        mpg123_getformat(decoder, rate, channels, &encoding) != MPG123_OK || *rate <= 0 || *rate > 192000 ||
        *channels < 1 || *channels > 2) {
        mpg123_delete(decoder);
        return nullptr;
    }
    mpg123_format_none(decoder);
    if (mpg123_format(decoder, *rate, *channels, MPG123_ENC_SIGNED_16) != MPG123_OK) {
        mpg123_delete(decoder);
        return nullptr;
    }
    return decoder;
}

int OpenPlainFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info;
    // A pipe or a device would never end, or never answer.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Fills up to frames frames of 16-bit samples; the frames given, 0 at the end
// of the file (or at damage past which nothing more can be read).
int64_t Decode(mpg123_handle* decoder, int channels, int16_t* out, int64_t frames) {
    const size_t want = static_cast<size_t>(frames) * static_cast<size_t>(channels) * 2;
    size_t have = 0;
    while (have < want) {
        size_t done = 0;
        const int result =
            mpg123_read(decoder, reinterpret_cast<unsigned char*>(out) + have, want - have, &done);
        have += done;
        if (result == MPG123_NEW_FORMAT) continue;  // stays 16-bit, as set
        if (result != MPG123_OK) break;
        if (done == 0) break;
    }
    return static_cast<int64_t>(have / (static_cast<size_t>(channels) * 2));
}

}  // namespace

uint32_t MciMpegVideo::Open(const std::string& path, std::unique_ptr<MciMpegVideo>* out) {
    const int fd = OpenPlainFile(path);
    if (fd < 0) return MCIERR_FILE_NOT_FOUND;
    long rate = 0;
    int channels = 0;
    mpg123_handle* decoder = OpenDecoder(fd, &rate, &channels);
    if (!decoder) {
        close(fd);
        return MCIERR_INVALID_FILE;
    }
    // A file cut short of its first frame, or whose frames do not decode, is
    // no music either.
    std::vector<int16_t> probe(static_cast<size_t>(1152 * channels));
    if (Decode(decoder, channels, probe.data(), 1152) <= 0 || mpg123_seek(decoder, 0, SEEK_SET) < 0) {
        mpg123_delete(decoder);
        close(fd);
        return MCIERR_INVALID_FILE;
    }
    alGetError();
    ALuint source = 0;
    ALuint buffers[BufferCount] = {};
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
        mpg123_delete(decoder);
        close(fd);
        return MCIERR_HARDWARE;
    }
    alGenBuffers(BufferCount, buffers);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &source);
        mpg123_delete(decoder);
        close(fd);
        return MCIERR_HARDWARE;
    }
    std::unique_ptr<MciMpegVideo> device(new MciMpegVideo());
    device->decoder_ = decoder;
    // mpg123 keeps reading through the descriptor; it is ours to close.
    device->fd_ = fd;
    device->rate_ = rate;
    device->channels_ = channels;
    const off_t length = mpg123_length(decoder);
    device->length_ = length > 0 ? static_cast<int64_t>(length) : 0;
    device->endFrame_ = device->length_;
    device->source_ = source;
    device->free_.assign(buffers, buffers + BufferCount);
    device->scratch_.resize(static_cast<size_t>(BufferFrames * channels));
    alSourcef(source, AL_GAIN, 1.0f);
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alGetError();
    MciMpegVideo* raw = device.get();
    device->worker_ = std::thread([raw] { raw->Worker(); });
    *out = std::move(device);
    return 0;
}

MciMpegVideo::~MciMpegVideo() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
    alDeleteSources(1, &source_);
    for (const Queued& q : queued_) free_.push_back(q.buffer);
    alDeleteBuffers(static_cast<ALsizei>(free_.size()), free_.data());
    alGetError();
    mpg123_delete(decoder_);
    if (fd_ >= 0) close(fd_);
}

void MciMpegVideo::Worker() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!quit_) {
        if (state_ == State::Playing) {
            Feed();
            wake_.wait_for(hold, std::chrono::milliseconds(10));
        } else {
            wake_.wait(hold);
        }
    }
}

void MciMpegVideo::SeekDecoder(int64_t frame) {
    frame = std::max<int64_t>(0, frame);
    if (length_ > 0) frame = std::min(frame, length_);
    const off_t at = mpg123_seek(decoder_, static_cast<off_t>(frame), SEEK_SET);
    decodeAt_ = at >= 0 ? static_cast<int64_t>(at) : frame;
    decoderDone_ = false;
}

void MciMpegVideo::Flush() {
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
    for (const Queued& q : queued_) free_.push_back(q.buffer);
    queued_.clear();
    alGetError();
}

void MciMpegVideo::Feed() {
    ALint processed = 0;
    alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0 && !queued_.empty()) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source_, 1, &buffer);
        restFrame_ = queued_.front().start + queued_.front().frames;
        queued_.pop_front();
        free_.push_back(buffer);
    }
    while (!free_.empty() && !decoderDone_) {
        int64_t want = BufferFrames;
        if (endFrame_ > 0 && length_ > 0) want = std::min<int64_t>(want, endFrame_ - decodeAt_);
        int64_t got = want > 0 ? Decode(decoder_, channels_, scratch_.data(), want) : 0;
        if (got <= 0) {
            if (repeat_) {
                SeekDecoder(0);
                // A file that gives nothing from its start would spin here.
                if (Decode(decoder_, channels_, scratch_.data(), 1) <= 0) {
                    decoderDone_ = true;
                    break;
                }
                SeekDecoder(0);
                continue;
            }
            decoderDone_ = true;
            break;
        }
        const ALuint buffer = free_.back();
        free_.pop_back();
        alBufferData(buffer, channels_ == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, scratch_.data(),
                     static_cast<ALsizei>(got * channels_ * 2), static_cast<ALsizei>(rate_));
        alSourceQueueBuffers(source_, 1, &buffer);
        queued_.push_back({buffer, decodeAt_, got});
        decodeAt_ += got;
    }
    ALint sourceState = AL_STOPPED;
    alGetSourcei(source_, AL_SOURCE_STATE, &sourceState);
    if (queued_.empty()) {
        if (decoderDone_) {
            // The music has ended by itself.
            state_ = State::Stopped;
            Flush();
        }
    } else if (sourceState != AL_PLAYING) {
        // Ran dry before the worker came round, or is just starting.
        alSourcePlay(source_);
    }
    alGetError();
}

int64_t MciMpegVideo::PositionFrames() {
    if (queued_.empty()) return restFrame_;
    ALint offset = 0;
    alGetSourcei(source_, AL_SAMPLE_OFFSET, &offset);
    // The offset counts from the first buffer still queued.
    int64_t at = queued_.front().start;
    int64_t into = offset;
    for (const Queued& q : queued_) {
        if (into < q.frames) return q.start + into;
        into -= q.frames;
        at = q.start + q.frames;
    }
    return at;
}

void MciMpegVideo::Play(int64_t fromMs, int64_t toMs, bool repeat) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        repeat_ = repeat;
        endFrame_ = toMs >= 0 ? std::min(length_, toMs * rate_ / 1000) : length_;
        if (fromMs < 0 && state_ == State::Paused) {
            state_ = State::Playing;
            alSourcePlay(source_);
        } else {
            int64_t from = fromMs >= 0 ? fromMs * rate_ / 1000 : PositionFrames();
            if (fromMs < 0 && length_ > 0 && from >= length_) from = 0;
            Flush();
            SeekDecoder(from);
            restFrame_ = decodeAt_;
            state_ = State::Playing;
            // The first buffers now: the music is heard from the next frame on.
            Feed();
        }
    }
    wake_.notify_all();
}

void MciMpegVideo::Pause() {
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ != State::Playing) return;
    alSourcePause(source_);
    state_ = State::Paused;
    alGetError();
}

void MciMpegVideo::Resume() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (state_ != State::Paused) return;
        state_ = State::Playing;
        alSourcePlay(source_);
        alGetError();
    }
    wake_.notify_all();
}

void MciMpegVideo::Stop() {
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ == State::Stopped) return;
    const int64_t at = PositionFrames();
    Flush();
    SeekDecoder(at);
    restFrame_ = decodeAt_;
    state_ = State::Stopped;
}

void MciMpegVideo::Seek(int64_t ms) {
    std::lock_guard<std::mutex> hold(lock_);
    Flush();
    SeekDecoder(ms < 0 ? length_ : ms * rate_ / 1000);
    restFrame_ = decodeAt_;
    state_ = State::Stopped;
}

const char* MciMpegVideo::Mode() {
    std::lock_guard<std::mutex> hold(lock_);
    // The end may have come since the worker last looked.
    if (state_ == State::Playing) Feed();
    switch (state_) {
    case State::Playing: return "playing";
    case State::Paused: return "paused";
    default: return "stopped";
    }
}

int64_t MciMpegVideo::PositionMs() {
    std::lock_guard<std::mutex> hold(lock_);
    return PositionFrames() * 1000 / rate_;
}

void MciMpegVideo::SetVolume(int volume) {
    std::lock_guard<std::mutex> hold(lock_);
    volume_ = std::clamp(volume, 0, 1000);
    alSourcef(source_, AL_GAIN, static_cast<float>(volume_) / 1000.0f);
    alGetError();
}

int64_t MciMpegVideo::DecodeAll(const std::string& path) {
    const int fd = OpenPlainFile(path);
    if (fd < 0) return 0;
    long rate = 0;
    int channels = 0;
    mpg123_handle* decoder = OpenDecoder(fd, &rate, &channels);
    int64_t total = 0;
    if (decoder) {
        std::vector<int16_t> block(static_cast<size_t>(BufferFrames * channels));
        for (int64_t got; (got = Decode(decoder, channels, block.data(), BufferFrames)) > 0;) total += got;
        mpg123_delete(decoder);
    }
    close(fd);
    return total;
}
