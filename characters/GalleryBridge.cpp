/*
 * Answers the gallery page's bridge messages. `listing` builds one JSON list from the installed
 * packs and then the catalog entries not installed, and marks the catalog as seen once that list
 * is built. `get` installs a catalog entry through CharacterUpdates and on success calls the
 * `installed` and `select` hooks before replying. Failure texts come from the localized
 * "gallery.failed" string with the reason put in.
 */
#include "characters/GalleryBridge.h"

#include "characters/Catalog.h"
#include "characters/CharacterUpdates.h"
#include "characters/Pets.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "platform/MainQueue.h"

namespace {

using Json = nlohmann::json;

// The "en" name, or an empty text when the pack has none.
std::string english(const Pack::Texts &names) {
  auto it = names.find("en");
  return it == names.end() ? "" : it->second;
}

Json installedEntry(const PetPack &pack, const std::optional<Catalog::Pet> &listed, const std::string &lang,
                    const std::string &current) {
  const Pack::Manifest &manifest = pack.manifest;
  // An installed pack is offered as "update" only when the catalog lists it with a newer version.
  bool update = listed && Pack::older(manifest.version, listed->version);
  // Previews of installed packs are addressed below "pets/<id>/" and catalog previews below
  // "remote/", the two forms Files serves.
  return {{"id", manifest.id},
          {"name", pack.name(lang)},
          {"nameEn", english(manifest.name)},
          {"description", Pack::Manifest::text(manifest.description, lang)},
          {"added", listed && listed->added ? *listed->added : ""},
          {"version", manifest.version},
          {"size", listed && listed->size ? *listed->size : 0},
          {"preview", manifest.preview ? "pets/" + manifest.id + "/" + *manifest.preview : ""},
          {"mine", true},
          {"builtIn", pack.builtIn},
          {"current", manifest.id == current},
          {"state", update ? "update" : "use"}};
}

Json catalogEntry(const Catalog::Pet &entry, const std::string &lang, bool isNew) {
  // "tooNew" when this program's version is older than the entry's minimum.
  bool tooNew = entry.minApp && Pack::older(Pets::appVersion(), *entry.minApp);
  return {{"id", entry.id},
          {"name", Pack::Manifest::text(entry.name, lang)},
          {"nameEn", english(entry.name)},
          {"description", Pack::Manifest::text(entry.description, lang)},
          {"added", entry.added.value_or("")},
          {"version", entry.version},
          {"size", entry.size.value_or(0)},
          {"preview", entry.preview ? "remote/" + *entry.preview : ""},
          {"mine", false},
          {"builtIn", false},
          {"current", false},
          {"new", isNew},
          {"state", tooNew ? "tooNew" : "get"}};
}

} // namespace

Json GalleryBridge::listing() {
  // Read before anything else, so an id new when the window opened stays marked until it closes.
  for (auto &id : CharacterUpdates::fresh())
    newThisTime.insert(id);
  std::string lang = currentLang();
  std::string current = Pets::currentId();
  const auto &catalog = Catalog::contents();

  Json pets = Json::array();
  std::set<std::string> mine;
  // The `mine` set keeps an installed character from being listed a second time as a catalog
  // entry.
  for (auto &pack : Pets::all(lang)) {
    mine.insert(pack.id());
    pets.push_back(installedEntry(pack, Catalog::pet(pack.id()), lang, current));
  }
  // Without a catalog only installed characters are listed; "catalog" in the result tells the page
  // which case it is.
  if (catalog)
    for (auto &entry : catalog->pets)
      if (!mine.contains(entry.id)) pets.push_back(catalogEntry(entry, lang, newThisTime.contains(entry.id)));

  Json result{{"pets", pets}, {"offline", Catalog::offline()}, {"catalog", catalog.has_value()}};
  // Runs last, after `fresh` was read into `newThisTime`, so the marks shown now survive the next
  // listing.
  CharacterUpdates::seen();
  return result;
}

void GalleryBridge::receive(const Json &body, Reply reply) {
  // A body that is not an object is read as empty and gets a null reply.
  const Json message = body.is_object() ? body : Json::object();
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return reply(nullptr);
  std::string what = name->get<std::string>();
  auto arg = message.find("arg");
  bool textArg = arg != message.end() && arg->is_string();

  if (what == "pets") return reply(listing());
  if (what == "strings") return reply(Json(strings()));
  if (what == "log") {
    // A missing argument logs as empty text; a non-text one is logged as its JSON form.
    Json value = arg == message.end() ? Json("") : *arg;
    log("[gallery]", outsideText(value.is_string() ? value.get<std::string>() : value.dump()));
    return reply(nullptr);
  }
  if (what == "select") {
    // Only an id `Pets::find` knows is passed on to `select`.
    if (textArg && Pets::find(arg->get<std::string>())) select(arg->get<std::string>());
    return reply(nullptr);
  }
  if (what == "get") {
    if (!textArg) return reply(nullptr);
    return get(arg->get<std::string>(), std::move(reply));
  }
  if (what == "import") {
    reply(nullptr); // answered before the open panel runs
    // The hook is copied when the message arrives and runs on a later turn of the main loop.
    mainQueue().async([open = importPack] { open(); });
    return;
  }
  reply(nullptr);
}

void GalleryBridge::get(const std::string &id, Reply reply) {
  auto entry = Catalog::pet(id);
  // An id absent from the catalog fails at once, with the id itself as the reason.
  if (!entry) return reply(Json{{"error", failure(id)}});
  CharacterUpdates::install(*entry, [this, id, reply = std::move(reply)](CharacterUpdates::Installed result) {
    if (!result.manifest) {
      log("[gallery] get " + outsideText(id) + " failed:", outsideText(result.error));
      return reply(Json{{"error", failure(result.error)}});
    }
    log("[gallery] installed " + outsideText(id) + " " + outsideText(result.manifest->version));
    // The reply is sent last, after the `installed` and `select` hooks have run.
    installed();
    select(id);
    reply(Json{{"ok", true}});
  });
}

std::string GalleryBridge::failure(const std::string &reason) {
  StringTable table = strings();
  auto it = table.find("gallery.failed");
  std::string text = it == table.end() ? "{reason}" : it->second;
  const std::string mark = "{reason}";
  // The search resumes after the inserted reason, so a reason that itself holds "{reason}" is not
  // expanded again. Without the table entry the text is just the reason.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + reason.size()))
    text.replace(at, mark.size(), reason);
  return text;
}
