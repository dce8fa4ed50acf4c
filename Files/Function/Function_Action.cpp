#include "Files/Function/Function_Action.h"

#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"

namespace {

// The running event's handler of the parent object, on self with the same other.
void F_ActionInherited(ScriptValue*, CObjectInstance* self, CObjectInstance* other, int, ScriptValue*) {
    const CObjectDef* running = Object_GetByIndex(g_CurrentEvent.index);
    if (!running || !Object_Exists(running->parentIndex)) return;
    Event_PerformObject(self, other, running->parentIndex, g_CurrentEvent.type, g_CurrentEvent.number);
}

}  // namespace

void InitActionFunctions() { Code_Function_Add("action_inherited", F_ActionInherited, 0); }
