// The message, question and input built-ins of the interaction group, modal and
// asynchronous (Files/Debug/InputQuery does the work).
#pragma once

void InitDialogFunctions();
