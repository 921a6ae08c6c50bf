#pragma once
// The window of the gallery, welcome and settings windows. Ctrl+W closes it as its close button does,
// and a frame autosave name keeps its size and place across runs in ~/.quillo/"frames.json", a file of
// its own, so the state file keeps only its own keys.
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

class ClosableWindow : public Gtk::Window {
public:
  // Root coordinates of the window's top-left corner and its size, as `move` and `resize` take them.
  struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
  };

  ClosableWindow() = default;
  ~ClosableWindow() override;
  ClosableWindow(const ClosableWindow &) = delete;
  ClosableWindow &operator=(const ClosableWindow &) = delete;

  // From now on the window's frame is kept under `name` (empty: nothing is kept), and a frame saved under
  // that name earlier is applied. True when there was one; the caller places the window otherwise.
  bool setFrameAutosaveName(const std::string &name);
  bool frameRestored() const { return restored; }

  // The frame saved under `name`, when there is one that still lies at least partly on a monitor.
  static std::optional<Frame> savedFrame(const std::string &name);
  // Whether a key press closes the window: W with Ctrl and no other modifier. On a layout that writes no
  // Latin letter on the key (Cyrillic, Greek, …), the key's Latin symbol counts, as it does for GTK's
  // accelerators: `sameKey` lists the symbols the pressed key carries in each group of the layout.
  static bool closes(unsigned keyval, unsigned state, const std::vector<unsigned>& sameKey = {});
  // The same for a key event, its key's symbols read from the display's keyboard map.
  static bool closes(const GdkEventKey& event);

protected:
  bool on_key_press_event(GdkEventKey *event) override;
  bool on_configure_event(GdkEventConfigure *event) override;
  void on_hide() override;

private:
  void saveFrame();
  std::string autosaveName;
  bool restored = false;
  sigc::connection pendingSave;
};
