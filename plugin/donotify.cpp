// The host's notifications: the plug-in has none to act on.
#include "plugin.h"

int32_t QXPlug_DoNotify(Interface*) {
    return 0;
}
