#pragma once
// The C entry point of the desktop part of Quillo. The desktop (windows, WebKit, the status indicator,
// the running applications through libwnck) is a library of its own, `quillo-desktop`, that `quillo`
// loads only when it needs it, so the console modes never map GTK or WebKit. The library holds its own
// copy of the core, the tracker and the characters, and fills its own shared globals.
#include <cstdint>

extern "C" {

// The desktop application (or, with "--previews", the preview renderer) for the program's arguments.
// Returns the exit status.
int quillo_desktop_main(int argc, char** argv);

} // extern "C"
