#pragma once
// What the install dialog says and offers for a checked pack: install it, update the installed copy, or
// use the copy already there, decided from the library's pack of that id; and the alerts around it.
// Plain values only: the pet controller shows them and acts on the answer.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "characters/Pets.h"
#include "core/Locale.h"
#include "shell/Alert.h"

struct InstallOffer {
  enum class Choice { Install, Update, Use };
  using Values = std::vector<std::pair<std::string, std::string>>;

  Choice choice = Choice::Install;
  Alert alert; // its first button does the choice

  // Install and update put the pack into the library; use only selects the copy there.
  bool installs() const { return choice != Choice::Use; }

  // The most characters of the pack's own texts that the dialog shows; a longer one ends in "…". A name
  // or description of megabytes would hold the interface for minutes while GTK lays it out.
  inline static constexpr size_t SHORT_TEXT_MAX = 200;
  inline static constexpr size_t LONG_TEXT_MAX = 600;
  // `text` cut to at most `characters` characters (the last of them "…" when it was longer).
  static std::string shortened(const std::string& text, size_t characters);

  // The table's text for `key` (the key itself when missing) with every "{name}" of `values` filled in.
  static std::string text(const StringTable& t, const std::string& key, const Values& values = {});
  // The alert for a pack that needs a newer application than `appVersion`; none when it does not.
  static std::optional<Alert> tooNew(const Pack::Manifest& manifest, const std::string& appVersion,
                                     const StringTable& t, const std::string& lang);
  // The offer for a checked pack unpacked into `dir`, beside the library's pack of that id.
  static InstallOffer make(const Pack::Manifest& manifest, const std::filesystem::path& dir,
                           const std::optional<PetPack>& existing, const StringTable& t, const std::string& lang);
};
