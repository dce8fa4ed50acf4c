#include "Files/Option/Option_Main.h"

bool Option_ErrorDialogs = true;
bool Option_AllErrorsFatal = false;
bool Option_VariableErrors = false;
