#include "shell/InstallOffer.h"

#include "shell/Texts.h"

std::string InstallOffer::text(const StringTable& t, const std::string& key, const Values& values) {
  std::string result = ::text(t, key, key);
  for (auto& [name, value] : values) result = filled(result, name, value);
  return result;
}

std::optional<Alert> InstallOffer::tooNew(const Pack::Manifest& manifest, const std::string& appVersion,
                                          const StringTable& t, const std::string& lang) {
  if (!manifest.minApp || !Pack::older(appVersion, *manifest.minApp)) return std::nullopt;
  std::string name = Pack::Manifest::text(manifest.name, lang);
  return Alert{text(t, "import.needsApp", {{"name", name}, {"version", *manifest.minApp}})};
}

InstallOffer InstallOffer::make(const Pack::Manifest& manifest, const std::filesystem::path& dir,
                                const std::optional<PetPack>& existing, const StringTable& t, const std::string& lang) {
  InstallOffer offer;
  std::string title = "import.title", button = "import.install";
  if (existing && Pack::older(existing->manifest.version, manifest.version)) {
    offer.choice = Choice::Update;
    title = "import.updateTitle";
    button = "import.update";
  } else if (existing) {
    offer.choice = Choice::Use;
    title = "import.installed";
    button = "import.use";
  }
  std::string name = Pack::Manifest::text(manifest.name, lang);
  offer.alert.message = text(t, title, {{"name", name}, {"version", manifest.version}});

  std::string description = Pack::Manifest::text(manifest.description, lang);
  std::string official = "✓ " + text(t, "import.official");
  offer.alert.informative = description.empty() ? official : description + "\n\n" + official;

  // Only a picture inside the pack folder: the manifest's path is the pack author's text.
  if (manifest.preview && Pack::safe(*manifest.preview)) offer.alert.picture = dir / *manifest.preview;
  offer.alert.buttons = {text(t, button), text(t, "import.cancel")};
  return offer;
}
