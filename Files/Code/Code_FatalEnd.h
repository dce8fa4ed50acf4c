// Whether a fatal error ends the process once its report is out (it does
// unless turned off). Tests that raise fatal errors in their own process turn
// it off: the game then only stops at the end of its frame (the fatal stop
// flag, the request to end the game, the quit message), as they read it.
#pragma once

void Code_Error_SetFatalEndsProcess(bool ends);
