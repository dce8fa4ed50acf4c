// The action built-ins ("Action.." group): the run-time form of drag-and-drop
// actions.
#pragma once

// Registers the group (after the "Action.." caption).
void InitActionFunctions();
