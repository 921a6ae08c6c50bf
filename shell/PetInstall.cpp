// Pack files that reach the pet: opened with Quillo, dropped on the pet or chosen in the gallery. Each
// ends in the install dialog: unpack and check the pack, offer to install, update or use it, select it.
#include <algorithm>
#include <cctype>

#include "core/Locale.h"
#include "core/Log.h"
#include "platform/RemoveTree.h"
#include "shell/InstallOffer.h"
#include "shell/Pet.h"
#include "shell/Texts.h"

namespace {

// Removes the unpacked copy of a pack when the offer ends, however it ends.
struct TemporaryFolder {
  std::filesystem::path path;
  ~TemporaryFolder() { removeTree(path); }
};

} // namespace

void Pet::offerInstall(const std::filesystem::path& file) {
  StringTable t = strings();
  std::string lang = currentLang();
  std::optional<Pets::Inspected> pack;
  try {
    pack = Pets::inspect(file);
  } catch (const std::exception& error) {
    log("[pets] refused " + outsideText(file.filename().string()) + ": " + outsideText(error.what()));
    runAlert({InstallOffer::text(t, "import.invalid")});
    return;
  }
  TemporaryFolder temp{pack->temp};
  const Pack::Manifest& manifest = pack->manifest;

  if (auto alert = InstallOffer::tooNew(manifest, Pets::appVersion(), t, lang)) {
    runAlert(*alert);
    return;
  }
  InstallOffer offer = InstallOffer::make(manifest, pack->dir, Pets::find(manifest.id), t, lang);
  if (runAlert(offer.alert) != 0u) return;

  if (offer.installs()) {
    try {
      Pets::install(pack->dir, manifest);
    } catch (const std::exception& error) {
      log("[pets] install " + manifest.id + " failed: " + outsideText(error.what()));
      runAlert({InstallOffer::text(t, "import.failed", {{"reason", error.what()}})});
      return;
    }
    log("[pets] installed " + manifest.id + " " + outsideText(manifest.version));
    gallery.refresh();
  }
  if (auto installed = Pets::find(manifest.id)) select(*installed, true);
}

void Pet::choosePack() {
  StringTable t = strings();
  auto chooser = Gtk::FileChooserNative::create(text(t, "import.choose", ""), Gtk::FILE_CHOOSER_ACTION_OPEN);
  auto packs = Gtk::FileFilter::create();
  packs->set_name("Quillo");
  // Any case, as a pack file opened or dropped is recognised.
  packs->add_pattern("*.[qQ][uU][iI][lL][lL][oO]");
  packs->add_mime_type("application/x-quillo-pack");
  chooser->add_filter(packs);
  chooser->set_modal(true);
  if (chooser->run() != Gtk::RESPONSE_ACCEPT) return;
  auto chosen = chooser->get_file();
  if (chosen && !chosen->get_path().empty()) offerInstall(chosen->get_path());
}

bool Pet::isPackFile(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return extension == ".quillo";
}

Pet::Json Pet::dropped() {
  auto file = std::exchange(web->dropped, std::nullopt);
  if (!file || !isPackFile(*file)) return {{"error", "drop.notPack"}};
  mainQueue().async([weak = weak_from_this(), file = *file] {
    if (auto self = weak.lock()) self->offerInstall(file);
  });
  return Json::object();
}
