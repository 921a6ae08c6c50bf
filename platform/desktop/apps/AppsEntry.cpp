/*
 * Hands the X11 lister to C callers, who take over its ownership.
 */
#include "platform/desktop/apps/AppsEntry.h"

#include "platform/desktop/X11Apps.h"

void* quillo_running_apps() { return x11Apps().release(); }
