#pragma once
// Whether some client holds the pointer grabbed right now, as every open menu does: a panel that shows
// our exported menu without telling us when it closes is watched this way. Asked on a connection of
// its own, so a grab of this process counts too. False where there is no X display.
bool pointerGrabbed();
