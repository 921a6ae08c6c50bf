/*
 * Gives C callers the idle seconds, with -1 when unreadable.
 */
#include "platform/desktop/idle/IdleEntry.h"

#include "platform/desktop/IdleSeconds.h"

double quillo_idle_seconds() { return idleSeconds().value_or(-1); }
