#pragma once
// What a tray that embeds an icon (the XEmbed system tray) lets us know of the panel it sits on.
#include <optional>

// Whether the panel around the embedded window `icon` is dark: from the colours the tray asks its icons
// to draw in (_NET_SYSTEM_TRAY_COLORS), else from the panel's own pixels just around the icon. None when
// neither can be read (no X display, the icon not embedded, nothing of the panel around it).
std::optional<bool> trayPanelDark(unsigned long icon);
