#pragma once
// A connection to a message bus on which no message longer than a limit reaches GIO.
//
// GDBus turns every message it receives into values before anyone looks at it, element by element: a
// reply that lists millions of elements costs gigabytes, whatever the caller keeps of it. Here the
// connection reads through a stream that knows where each message ends, and drops a longer one unread,
// so the call it answers gets no answer and ends at its time-out, as with an application that is hung.
#include <cstddef>
#include <string>

#include <gio/gio.h>

namespace BoundedBus {

// Opens a connection to the message bus at `address`, authenticates (EXTERNAL) and registers on it;
// null on any failure, and after `seconds` when the bus does not answer. The caller owns the reference.
GDBusConnection* open(const std::string& address, std::size_t longest, unsigned seconds);

} // namespace BoundedBus
