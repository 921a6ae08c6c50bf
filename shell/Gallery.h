#pragma once
// The gallery window: the page "gallery.html" in a web view, talking to the application through the
// "gallery" bridge. The controller lives as long as the pet controller; the window, its web view and its
// scheme server are built each time it opens and dropped each time it closes.
#include <memory>
#include <string>

#include "characters/GalleryBridge.h"
#include "platform/desktop/ClosableWindow.h"
#include "shell/PageView.h"

class Gallery : public GalleryBridge {
public:
  inline static constexpr int WIDTH = 860, HEIGHT = 640, MIN_WIDTH = 520, MIN_HEIGHT = 420;

  Gallery() = default;
  ~Gallery();
  Gallery(const Gallery &) = delete;
  Gallery &operator=(const Gallery &) = delete;

  // Opens the window, or brings the open one to the front.
  void show();
  // Re-titles the open window and has its page fetch the listing again.
  void refresh();
  // Tells the open page which character is current.
  void current(const std::string &id);

  // The open window, or none.
  ClosableWindow *window() const { return frame.get(); }

private:
  void windowWillClose();
  std::unique_ptr<ClosableWindow> frame;
  std::unique_ptr<PageView> web;
  sigc::connection closing;
  // Lets a catalog refresh that ends after the controller is gone find nothing.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
