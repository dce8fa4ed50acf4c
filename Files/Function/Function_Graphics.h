// The "Graphic.." group of built-ins, registered in blocks whose order fixes
// every built-in's index: display, draw-event switch, window, draw state and
// colour, primitives, textures, text, sprite and background drawing, tiles and
// surfaces, skeletons, and the vector anti-aliasing rows last.
#pragma once

void InitGraphicFunctions();

// Block 7: draw_set_font to draw_text_ext_transformed_colour (Function_GraphicsText).
void InitGraphicTextFunctions();

// Direct entry of compiled code: draw_set_font.
void F_DrawSetFont_Direct(int font);
