// The command interface's interpreter and the CD functions over it: the
// commands each CD function sends on a scripted disc, how it reads the
// replies, the paths without a CD device, and commands from game code that
// are wrong in every way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Sound/CD_Main.h"
#include "System/MCI/MCI.h"

namespace {

// Gives a test a fresh ten-track disc and a log of the commands sent to it. Track t lasts 180000 +
// t * 1000 ms, so no two lengths are equal and an answer for the wrong track shows up.
class CdAudio : public ::testing::Test {
protected:
    void SetUp() override {
        MciScriptedDisc disc;
        // Ten tracks of 3 minutes and a few seconds each.
        for (int t = 1; t <= 10; ++t) disc.trackMilliseconds.push_back(180000 + t * 1000);
        MCI_InstallScriptedDisc(&disc);
        MCI_SetLog(&log_);
    }
    void TearDown() override {
        // The log goes first because log_ dies with the fixture: the closing below must not write
        // to it. Closing everything keeps a device left open here from reaching the next test, and
        // some tests check that the open count is 0.
        MCI_SetLog(nullptr);
        MCI_InstallScriptedDisc(nullptr);
        MCI_CloseAll();
    }
    // Empties the log as it reads it, so a call returns what was sent since the call before. Tests
    // also call it and drop the result, to forget the commands of their preparation.
    std::vector<std::string> Sent() {
        std::vector<std::string> commands;
        for (const MciLogEntry& e : log_) commands.push_back(e.command);
        log_.clear();
        return commands;
    }
    static MciScriptedDisc& Disc() { return *MCI_ScriptedDisc(); }

    std::vector<MciLogEntry> log_;
};

// What CD_Play sends first on a device not yet opened.
const std::vector<std::string> Present = {"open cdaudio", "status cdaudio media present"};

// Takes a by value, so appending b leaves the shared constant Present as it was.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(CdAudio, PlayRangesSendTheirCommandsInOrder) {
    // The last track lies before the first: the device is opened and its time format set, but no
    // play follows.
    CD_Play(3, 2);
    EXPECT_EQ(Sent(), Then(Present, {"set cdaudio time format tmsf wait"}));
    EXPECT_EQ(Disc().mode, "stopped");

    // First track 0 is raised to 1. The "to" position is where playing ends, so playing through
    // track 5 means "to 6", the start of the next track.
    CD_Play(0, 5);
    std::vector<std::string> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "play cdaudio from 1 to 6");
    EXPECT_EQ(Disc().mode, "playing");
    EXPECT_EQ(CD_CurrentTrack(), 1);

    // Track 10 is the disc's last, so there is no track 11 to name and "to" is left out.
    CD_Play(2, 10);
    sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "play cdaudio from 2");
    EXPECT_EQ(CD_CurrentTrack(), 2);
    for (const MciLogEntry& e : log_) EXPECT_EQ(e.error, 0u) << e.command;
}

TEST_F(CdAudio, TrackLengthZeroDoesNotAskForTheTrackCount) {
    // Track 0 is answered after the open alone. Track 11 is past the count of ten and gives 0 too.
    EXPECT_EQ(CD_TrackLength(0), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{"open cdaudio"});
    EXPECT_EQ(CD_TrackLength(11), 0);
    EXPECT_EQ(CD_TrackLength(4), 184000);
    EXPECT_EQ(CD_TrackCount(), 10);
    // The seconds 1 to 10 add up to 55, hence the 55000 ms over ten times three minutes.
    EXPECT_EQ(CD_Length(), 10 * 180000 + 55000);
}

TEST_F(CdAudio, TrackPositionsAreBuiltAndReadByTheirFields) {
    CD_Play(3, 10);
    CD_Stop();
    Sent();
    // 125000 ms is 2 minutes 5 seconds into the current track, so the target is 3:2:5 as
    // track:minute:second. A stopped disc is moved with seek.
    CD_SetTrackPosition(125000);
    std::vector<std::string> sent = Sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "seek cdaudio to 3:2:5"), sent.end());
    EXPECT_EQ(sent.back(), "set cdaudio time format tmsf");
    EXPECT_EQ(CD_TrackPosition(), 125000);
    EXPECT_EQ(CD_CurrentTrack(), 3);

    CD_Resume();
    EXPECT_EQ(CD_Playing(), true);
    Sent();
    // On a playing disc the move is a new play command. It carries whole seconds, so 61500 ms
    // becomes 1:1 and reads back as 61000.
    CD_SetTrackPosition(61500);
    sent = Sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "play cdaudio from 3:1:1"), sent.end());
    EXPECT_EQ(CD_TrackPosition(), 61000);
    // Tracks 1 and 2 come before the current one: 181000 + 182000 + 61000 = 424000 ms.
    EXPECT_EQ(CD_Position(), 181000 + 182000 + 61500 / 1000 * 1000);
}

TEST_F(CdAudio, PausedMeansStoppedOrPaused) {
    EXPECT_EQ(CD_Paused(), true);
    CD_Play(1, 10);
    EXPECT_EQ(CD_Paused(), false);
    CD_Pause();
    EXPECT_EQ(CD_Paused(), true);
    EXPECT_EQ(CD_Playing(), false);
    CD_Stop();
    EXPECT_EQ(MCI_Command("status cdaudio mode"), "stopped");
    CD_OpenDoor();
    EXPECT_EQ(MCI_Command("status cdaudio mode"), "open");
    // CD_Present stays true with the door open, so it does not tell whether tracks can be read.
    // The track count does: 0 until the door is closed.
    EXPECT_EQ(CD_Present(), true);
    EXPECT_EQ(CD_TrackCount(), 0) << "not ready with the door open";
    CD_CloseDoor();
    EXPECT_EQ(CD_TrackCount(), 10);
}

TEST_F(CdAudio, RepliesAreCutToTheirBuffers) {
    char reply[4];
    // Nothing is opened beforehand: with a disc installed, cdaudio answers by name alone. Four
    // bytes hold three characters of "stopped" and the terminator, and the cut is not an error.
    EXPECT_EQ(mciSendStringA("status cdaudio mode", reply, sizeof reply, nullptr), 0u);
    EXPECT_STREQ(reply, "sto");
    const std::string longReply = MCI_Command("status cdaudio number of tracks");
    EXPECT_EQ(longReply, "10");
}

TEST(CdAudioAbsent, EveryQueryIsZeroAndNothingIsPrinted) {
    MCI_InstallScriptedDisc(nullptr);
    // Capturing starts before the first CD call, so a message from any of them would be caught.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(CD_Present(), false);
    EXPECT_EQ(CD_TrackCount(), 0);
    EXPECT_EQ(CD_Playing(), false);
    // Unlike a stopped disc, a missing device has no mode, so it does not count as paused.
    EXPECT_EQ(CD_Paused(), false);
    EXPECT_EQ(CD_CurrentTrack(), 0);
    EXPECT_EQ(CD_Length(), 0);
    EXPECT_EQ(CD_TrackLength(1), 0);
    EXPECT_EQ(CD_Position(), 0);
    EXPECT_EQ(CD_TrackPosition(), 0);
    CD_Init();
    CD_Play(1, 3);
    CD_Stop();
    CD_Pause();
    CD_Resume();
    CD_SetPosition(1000);
    CD_SetTrackPosition(1000);
    CD_OpenDoor();
    CD_CloseDoor();
    EXPECT_EQ(MCI_Command("status cdaudio mode"), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(MCI_OpenCount(), 0);
}

// Whatever game code sends: an error code with a text, an empty reply, and
// nothing left open.
TEST(MciInterpreter, BadCommandsGiveErrorsAndEmptyReplies) {
    MCI_InstallScriptedDisc(nullptr);
    const std::string tenThousand(10000, 'x');
    struct Case {
        std::string command;
        uint32_t error;
    };
    // The codes also fix the order of the checks. The test never creates /tmp/a.mp3, yet a wrong
    // type, a missing alias or a stray word is reported instead of a missing file. /dev/zero
    // exists but would read without end, and counts as not found.
    const std::vector<Case> cases = {
        {"", MCIERR_MISSING_COMMAND_STRING},
        {"   \t ", MCIERR_MISSING_COMMAND_STRING},
        {"frobnicate cdaudio", MCIERR_UNRECOGNIZED_COMMAND},
        {"open", MCIERR_MISSING_DEVICE_NAME},
        {"open \"unterminated.mp3 type mpegvideo", MCIERR_NO_CLOSING_QUOTE},
        {"status \"", MCIERR_NO_CLOSING_QUOTE},
        {tenThousand, MCIERR_UNRECOGNIZED_COMMAND},
        {"play " + tenThousand, MCIERR_INVALID_DEVICE_NAME},
        {"status nosuch mode", MCIERR_INVALID_DEVICE_NAME},
        {"close MediaFile7", MCIERR_INVALID_DEVICE_NAME},
        {"setaudio MediaFile1 volume to 500", MCIERR_INVALID_DEVICE_NAME},
        {"open cdaudio", MCIERR_INVALID_DEVICE_NAME},
        {"status cdaudio mode", MCIERR_INVALID_DEVICE_NAME},
        {"open /tmp/x.wav", MCIERR_EXTENSION_NOT_FOUND},
        {"open \"/nonexistent/x.mp3\" type mpegvideo alias a", MCIERR_FILE_NOT_FOUND},
        {"open /dev/zero type mpegvideo alias z", MCIERR_FILE_NOT_FOUND},
        {"open /proc/self/status type mpegvideo alias p", MCIERR_INVALID_FILE},
        {"open /tmp/a.mp3 type sequencer", MCIERR_CANNOT_LOAD_DRIVER},
        {"open /tmp/a.mp3 alias", MCIERR_MISSING_PARAMETER},
        {"open /tmp/a.mp3 sideways", MCIERR_UNRECOGNIZED_KEYWORD},
        {std::string("open \"\xC3\xA9\xE2\x82\xAC\" type mpegvideo"), MCIERR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        char reply[64];
        // Filled beforehand, so an empty string afterwards proves that the failing call wrote to
        // the buffer.
        std::memcpy(reply, "untouched", 10);
        const uint32_t error = mciSendStringA(c.command.c_str(), reply, sizeof reply, nullptr);
        EXPECT_EQ(error, c.error) << c.command.substr(0, 80);
        EXPECT_STREQ(reply, "") << c.command.substr(0, 80);
        char text[1024];
        EXPECT_TRUE(mciGetErrorStringA(error, text, sizeof text)) << error;
        EXPECT_GT(std::strlen(text), 10u);
    }
    EXPECT_EQ(mciSendStringA(nullptr, nullptr, 0, nullptr), MCIERR_MISSING_COMMAND_STRING);
    char text[8] = "x";
    // An unknown code returns false and still clears the text.
    EXPECT_FALSE(mciGetErrorStringA(12345, text, sizeof text));
    EXPECT_STREQ(text, "");
    EXPECT_EQ(MCI_OpenCount(), 0);
}

TEST_F(CdAudio, BadCommandsOnTheDisc) {
    // Makes a bare number mean a track: "from 11" below is then out of range on ten tracks.
    EXPECT_EQ(MCI_Command("set cdaudio time format tmsf"), "");
    // Track 0 is a number but no track, so it is out of range; 99999999999 does not fit 32 bits,
    // so it is a bad integer. The seek to 1:2:3:4:5 has one field more than tmsf holds.
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"play cdaudio from 11", MCIERR_OUTOFRANGE},
        {"play cdaudio from x", MCIERR_BAD_INTEGER},
        {"play cdaudio from", MCIERR_MISSING_PARAMETER},
        {"play cdaudio from 5 to 2", MCIERR_OUTOFRANGE},
        {"play cdaudio backwards", MCIERR_UNRECOGNIZED_KEYWORD},
        {"seek cdaudio", MCIERR_MISSING_PARAMETER},
        {"seek cdaudio to 1:2:3:4:5", MCIERR_BAD_INTEGER},
        {"set cdaudio time format fortnights", MCIERR_BAD_TIME_FORMAT},
        {"status cdaudio length track 0", MCIERR_OUTOFRANGE},
        {"status cdaudio length track 99999999999", MCIERR_BAD_INTEGER},
        {"status cdaudio colour", MCIERR_UNRECOGNIZED_KEYWORD},
        {"status cdaudio", MCIERR_MISSING_PARAMETER},
        {"setaudio cdaudio volume to 5", MCIERR_UNSUPPORTED_FUNCTION},
        {"stop cdaudio now", MCIERR_UNRECOGNIZED_KEYWORD},
    };
    for (const auto& c : cases) {
        char reply[64] = "untouched";
        EXPECT_EQ(mciSendStringA(c.first.c_str(), reply, sizeof reply, nullptr), c.second) << c.first;
        EXPECT_STREQ(reply, "") << c.first;
    }
    // The refused play commands must not have started the disc.
    EXPECT_EQ(Disc().mode, "stopped");
    // MCI_Command also gives an empty reply on failure, so the queries after each format change
    // are what prove it took effect: milliseconds first, then track:minute:second:frame.
    EXPECT_EQ(MCI_Command("set cdaudio time format ms"), "");
    EXPECT_EQ(MCI_Command("status cdaudio length track 2"), "182000");
    EXPECT_EQ(MCI_Command("set cdaudio time format tmsf"), "");
    EXPECT_EQ(MCI_Command("status cdaudio position track 2"), "02:00:00:00");
    EXPECT_EQ(MCI_Command("close all"), "");
    EXPECT_EQ(MCI_OpenCount(), 0);
}

}  // namespace
