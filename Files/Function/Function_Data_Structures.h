// The ds_* built-ins: game code's way to the stacks, queues, lists, maps,
// priority queues and grids of Files/Support.
#pragma once

// Registers the group (after the "DS.." caption).
void InitDSFunctions();

// Installs the checked (true) or the fast (false) ds_grid_set and ds_grid_get
// under their registered names. The fast forms skip the out-of-bounds message
// but still refuse a missing grid or a cell outside it.
void DSGrid_SetBoundsChecking(bool check);
