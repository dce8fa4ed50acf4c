// Linked into every fuzz target. One input's fatal error must not end the
// process: the target reads the stop the game would act on at the end of its
// frame and goes on with the next input, as the tests do.
#include "Files/Code/Code_FatalEnd.h"

namespace {
struct FatalErrorsReturn {
    FatalErrorsReturn() { Code_Error_SetFatalEndsProcess(false); }
} g_fatalErrorsReturn;
}  // namespace
