// The highscore built-ins, registered at the end of the interaction group.
#pragma once

void InitHighscoreFunctions();
