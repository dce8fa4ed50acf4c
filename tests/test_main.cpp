// Test entry: every test runs headless and unattended, so no dialog ever waits
// for a person and no window opens.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Files/Code/Code_FatalEnd.h"
#include "tests/TestDevice.h"

extern "C" const char* __asan_default_options() {
    // Exhaustion tests need a failing allocation to return null, as the heap does.
    //
    // The runtime's bookkeeping of dynamic TLS is off. On this glibc it learns
    // nothing from it (every block comes out as static or of unknown size), but
    // when a block that glibc allocated for a dlopen'ed library (Mesa's) happens
    // to start 16 bytes into a page, the runtime takes the allocator's own chunk
    // header in front of it for a glibc 2.19 TLS header and records a range such
    // as 0x55f0 + 0x18000011xx; the leak check at exit then faults scanning it
    // ("Tracer caught signal 11"). Whether that happens depends only on how many
    // allocations came first. Leak checking is unchanged: those blocks are heap
    // blocks reached through glibc's thread vector like any other.
    return "allocator_may_return_null=1:intercept_tls_get_addr=0";
}

int main(int argc, char** argv) {
    // Names this run's temporary files; a death test's child keeps its parent's.
    if (!std::getenv("VIMBLE_TEST_RUN")) setenv("VIMBLE_TEST_RUN", std::to_string(getpid()).c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // OpenAL Soft renders into nothing: no sound card is needed.
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("VIMBLE_UNATTENDED", "1", 1);
    // Mesa's software rasteriser draws on the calling thread and keeps no shader
    // cache: no worker threads outlive a test for the leak checker to stop at
    // exit, and nothing is written into the home folder.
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    // The programs the tests start (the game, the host, the tools) are sanitized
    // too and load Mesa as well: the same dynamic-TLS setting as above keeps
    // their leak check at exit from faulting.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") +
                            "intercept_tls_get_addr=0").c_str(), 1);
    D3D9_SetFactory(Test_DefaultDirect3D);
    // Tests raise fatal errors in this process and read what they left; the
    // programs they start end at a fatal error as any run does.
    Code_Error_SetFatalEndsProcess(false);
    ::testing::InitGoogleTest(&argc, argv);
    // A suite shares one process, whose earlier tests may have started threads: a
    // death test's child is a fresh run of this program, never a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
