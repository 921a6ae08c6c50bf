#pragma once
// String tables: one flat JSON object per language in WEB_DIR/locales. Nothing is cached, so a change
// of language or an edited table is seen by the next call.
#include <map>
#include <string>
#include <vector>

using StringTable = std::map<std::string, std::string>;

// The table of one language; empty when the file is missing, broken or holds a value that is no text.
StringTable locale(const std::string& code);
// The code to use when the user chose none, from the desktop's preferred languages.
std::string systemLang();
// The saved "lang" when it names an available table, else systemLang().
std::string currentLang();
// English overlaid with the current language.
StringTable strings();

// The desktop's preferred languages as tags ("pt_BR.UTF-8" reads "pt-BR"; "C" and "POSIX" are none).
std::vector<std::string> preferredLanguages();
// The language choice itself, for a given first preferred language tag (empty: none).
std::string chooseLang(const std::vector<std::string>& langs, const std::string& preferred);
