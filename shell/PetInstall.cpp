// Pack files that reach the pet: opened with Quillo, dropped on the pet or chosen in the gallery.
#include <algorithm>
#include <cctype>

#include "shell/Pet.h"

// The install dialog is still to come: packs are not installed yet.
void Pet::offerInstall(const std::filesystem::path&) {}

void Pet::choosePack() {}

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
