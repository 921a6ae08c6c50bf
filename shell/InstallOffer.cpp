/*
 * Builds what the install dialog shows for a checked pack. `shortened` caps the pack's own texts,
 * and `text` fills "{name}"-style slots into strings from the table. `tooNew` gives an alert only
 * when the pack's minimum application version is above the running one. `make` picks Install,
 * Update or Use from the installed copy's version and puts the message, description, picture and
 * buttons into the alert.
 */
#include "shell/InstallOffer.h"

#include <glib.h>

#include "shell/Texts.h"

// Example: "abcde" with 3 characters keeps "ab" and adds "…", three characters in all; text no
// longer than the limit comes back whole.
std::string InstallOffer::shortened(const std::string& text, size_t characters) {
  // Counted in UTF-8 characters (manifest texts come from a JSON reader); the last one kept gives way to
  // the ellipsis.
  size_t at = 0, last = 0;
  for (size_t count = 0; at < text.size() && count < characters; ++count) {
    last = at;
    // `g_utf8_skip` gives the byte length of the UTF-8 sequence that starts with this lead byte.
    at += static_cast<size_t>(g_utf8_skip[static_cast<unsigned char>(text[at])]);
  }
  if (at >= text.size()) return text;
  return text.substr(0, last) + "…";
}

std::string InstallOffer::text(const StringTable& t, const std::string& key, const Values& values) {
  std::string result = ::text(t, key, key);
  for (auto& [name, value] : values) result = filled(result, name, value);
  return result;
}

std::optional<Alert> InstallOffer::tooNew(const Pack::Manifest& manifest, const std::string& appVersion,
                                          const StringTable& t, const std::string& lang) {
  // A pack without a minimum version fits any application version.
  if (!manifest.minApp || !Pack::older(appVersion, *manifest.minApp)) return std::nullopt;
  std::string name = shortened(Pack::Manifest::text(manifest.name, lang), SHORT_TEXT_MAX);
  return Alert{
      text(t, "import.needsApp", {{"name", name}, {"version", shortened(*manifest.minApp, SHORT_TEXT_MAX)}})};
}

InstallOffer InstallOffer::make(const Pack::Manifest& manifest, const std::filesystem::path& dir,
                                const std::optional<PetPack>& existing, const StringTable& t, const std::string& lang) {
  InstallOffer offer;
  std::string title = "import.title", button = "import.install";
  // Update only when the installed copy is older; the same or a newer version already installed
  // becomes Use, which selects that copy.
  if (existing && Pack::older(existing->manifest.version, manifest.version)) {
    offer.choice = Choice::Update;
    title = "import.updateTitle";
    button = "import.update";
  } else if (existing) {
    offer.choice = Choice::Use;
    title = "import.installed";
    button = "import.use";
  }
  std::string name = shortened(Pack::Manifest::text(manifest.name, lang), SHORT_TEXT_MAX);
  offer.alert.message = text(t, title, {{"name", name}, {"version", shortened(manifest.version, SHORT_TEXT_MAX)}});

  std::string description = shortened(Pack::Manifest::text(manifest.description, lang), LONG_TEXT_MAX);
  // The official line is always shown; with no description it is the only informative text.
  std::string official = "✓ " + text(t, "import.official");
  offer.alert.informative = description.empty() ? official : description + "\n\n" + official;

  // Only a picture inside the pack folder: the manifest's path is the pack author's text.
  if (manifest.preview && Pack::safe(*manifest.preview)) offer.alert.picture = dir / *manifest.preview;
  // The first button is the alert's default (answer 0) and does the choice; cancel comes second.
  offer.alert.buttons = {text(t, button), text(t, "import.cancel")};
  return offer;
}
