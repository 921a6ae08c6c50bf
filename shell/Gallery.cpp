#include "shell/Gallery.h"

#include "characters/Catalog.h"
#include "characters/CharacterUpdates.h"
#include "core/Locale.h"
#include "platform/FileText.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"

namespace {

std::string title() {
  StringTable table = strings();
  auto it = table.find("gallery.title");
  return it == table.end() ? "Quillo" : it->second;
}

// The developer's script of QUILLO_GALLERY_EVAL; nothing when it is unset or unreadable.
std::string developerScript() {
  auto path = Paths::env("QUILLO_GALLERY_EVAL");
  if (!path) return "";
  return readFileText(*path).value_or("");
}

} // namespace

Gallery::~Gallery() {
  if (frame) windowWillClose();
}

void Gallery::show() {
  if (frame) {
    frame->present();
    return;
  }
  web = std::make_unique<PageView>(developerScript());
  web->handle("gallery",
              [this](const nlohmann::json &body, PageView::Reply reply) { receive(body, std::move(reply)); });
  web->clearBackground();

  frame = std::make_unique<ClosableWindow>();
  frame->set_title(title());
  frame->set_default_size(WIDTH, HEIGHT);
  Gdk::Geometry least{};
  least.min_width = MIN_WIDTH;
  least.min_height = MIN_HEIGHT;
  frame->set_geometry_hints(*frame, least, Gdk::HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(frame->gobj()), web->widget());
  gtk_widget_show(web->widget());
  if (!frame->setFrameAutosaveName("QuilloGallery")) frame->set_position(Gtk::WIN_POS_CENTER);
  // Closing hides the window (GTK would destroy it under its owner); the hide tears it down.
  frame->signal_delete_event().connect([this](GdkEventAny *) {
    frame->hide();
    return true;
  });
  closing = frame->signal_hide().connect([this] { windowWillClose(); });

  web->load("quillo://app/gallery.html");
  frame->present();

  std::weak_ptr<bool> living = alive;
  Catalog::refresh([this, living] {
    if (living.expired()) return;
    CharacterUpdates::noted();
    refresh();
  });
}

void Gallery::refresh() {
  if (!frame) return;
  frame->set_title(title());
  web->run("window.galleryRefresh && galleryRefresh()");
}

void Gallery::current(const std::string &id) {
  if (!frame) return;
  std::string text = nlohmann::json(id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  web->run("window.galleryCurrent && galleryCurrent(" + text + ")");
}

void Gallery::windowWillClose() {
  if (!frame) return;
  closing.disconnect();
  web->unhandle();
  web->loadEmpty();
  gtk_container_remove(GTK_CONTAINER(frame->gobj()), web->widget());
  newThisTime.clear();
  // The window is closing inside one of its own signals: it and its view go at the next turn of the loop.
  auto gone = std::make_shared<std::pair<std::unique_ptr<ClosableWindow>, std::unique_ptr<PageView>>>(
      std::move(frame), std::move(web));
  mainQueue().async([gone] {});
}
