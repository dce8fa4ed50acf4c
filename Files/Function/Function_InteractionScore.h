// The highscore built-ins, registered at the end of the interaction group.
#pragma once

void InitHighscoreFunctions();

// The table in ten rows between y1 and y2: names from x1, scores ending at x2,
// in the current font, colour and alignment.
void Score_DrawTable(double x1, double y1, double x2, double y2);
