// The host's start and end of a session: the plug-in keeps no session state.
#include "plugin.h"

int32_t QXPlug_InitPlayer(Interface*) {
    return 1;
}

void QXPlug_ExitPlayer(Interface*) {}
