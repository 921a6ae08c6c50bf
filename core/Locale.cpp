/*
 * Loads the string tables in WEB_DIR/locales and chooses the language. `strings` starts from the
 * English table and overlays the table of `currentLang`, which takes the saved "lang" when LANGS
 * holds it and otherwise asks `systemLang`. `systemLang` lowers the desktop's first preferred tag
 * to a code through `chooseLang`.
 */
#include "core/Locale.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/Globals.h"
#include "core/State.h"
#include "platform/FileText.h"

StringTable locale(const std::string& code) {
  auto text = readFileText(WEB_DIR / "locales" / (code + ".json"));
  if (!text) return {};
  Json table = Json::parse(*text, nullptr, false);
  if (table.is_discarded() || !table.is_object()) return {};
  StringTable result;
  for (auto& [key, value] : table.items()) {
    // A single value that is not text throws away the whole table, so `strings` then keeps plain
    // English.
    if (!value.is_string()) return {};
    result[key] = value.get<std::string>();
  }
  return result;
}

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    std::string tag(*name);
    // Drop the encoding and modifier ("pt_BR.UTF-8@euro"), then write the region with a dash.
    tag = tag.substr(0, tag.find_first_of(".@"));
    // GLib also lists the "C" locale; it and "POSIX" name no language.
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    for (auto& c : tag)
      if (c == '_') c = '-';
    // GLib lists each locale followed by its shorter forms ("pt-BR", "pt"); keep the order, once each.
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  return tags;
}

std::string chooseLang(const std::vector<std::string>& langs, const std::string& preferred) {
  std::string wanted = preferred.empty() ? "en" : preferred;
  // Lowercased, so "pt-BR" is compared as "pt-br".
  for (auto& c : wanted) c = static_cast<char>(g_ascii_tolower(c));
  for (auto& code : langs) {
    // A code matches exactly or as a prefix before a dash. LANGS is sorted, so with "pt" and
    // "pt-br" both present, "pt-br" returns "pt", the first match.
    if (code == wanted || wanted.starts_with(code + "-")) return code;
  }
  return "en";
}

std::string systemLang() {
  auto tags = preferredLanguages();
  // Only the first preferred language counts; with none, the choice is "en".
  return chooseLang(LANGS, tags.empty() ? std::string() : tags.front());
}

std::string currentLang() {
  Json state = loadState();
  if (auto it = state.find("lang"); it != state.end() && it->is_string()) {
    auto saved = it->get<std::string>();
    if (std::find(LANGS.begin(), LANGS.end(), saved) != LANGS.end()) return saved;
  }
  return systemLang();
}

StringTable strings() {
  StringTable table = locale("en");
  std::string lang = currentLang();
  // Otherwise any key the language's table lacks keeps its English text.
  if (lang == "en") return table;
  for (auto& [key, text] : locale(lang)) table[key] = text;
  return table;
}
