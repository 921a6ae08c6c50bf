/*
 * Fetches and caches the online catalog. All state lives in the process-wide CatalogState: the
 * checked base address, the cache folder, the held document with its loaded flag, the offline flag
 * and one Http client made on first use. `contents` reads the cached catalog.json once. `refresh`
 * sends a conditional GET with the stored ETag, saves a 200 answer that decodes, together with its
 * ETag, and sets offline for anything other than such an answer or a 304. `file` serves mirrored
 * files from disk before the network, and `download` writes a pack archive to a fresh temporary
 * file.
 */
#include "characters/Catalog.h"

#include <glib.h>

#include "characters/CatalogState.h"
#include "characters/Disk.h"
#include "characters/Http.h"
#include "characters/JsonFields.h"
#include "characters/Pets.h"
#include "core/Log.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

CatalogState& CatalogState::held() {
  static CatalogState current;
  return current;
}

namespace {

CatalogState& state() { return CatalogState::held(); }

// A request's deadline: the given one, unless a test set another.
double deadlineOr(double standard) { return state().deadline.value_or(standard); }

std::string addressText() {
  std::string text = Paths::env("QUILLO_CATALOG").value_or(QUILLO_CATALOG_BASE);
  if (!text.ends_with("/")) text += "/";
  return text;
}

Catalog::Pet decodePet(const Json& json, const std::string& what) {
  JsonFields fields(json, what);
  Catalog::Pet pet;
  pet.id = fields.text("id");
  pet.version = fields.text("version");
  pet.name = fields.texts("name");
  pet.description = fields.optionalTexts("description");
  pet.tier = fields.text("tier");
  pet.added = fields.optionalText("added");
  pet.size = fields.optionalInteger("size");
  pet.preview = fields.optionalText("preview");
  pet.pack = fields.text("pack");
  pet.minApp = fields.optionalText("minApp");
  return pet;
}

} // namespace

nlohmann::json Catalog::Pet::json() const {
  nlohmann::json json{{"id", id}, {"version", version}, {"name", name}, {"tier", tier}, {"pack", pack}};
  if (description) json["description"] = *description;
  if (added) json["added"] = *added;
  if (size) json["size"] = *size;
  if (preview) json["preview"] = *preview;
  if (minApp) json["minApp"] = *minApp;
  return json;
}

nlohmann::json Catalog::Contents::json() const {
  nlohmann::json list = nlohmann::json::array();
  for (auto& pet : pets) list.push_back(pet.json());
  return {{"format", format}, {"pets", list}};
}

std::optional<std::string> Catalog::base() {
  auto& known = state().base;
  // The address is checked once. The outer optional records that the check ran, and the inner one
  // records whether the address parsed, so an invalid address is not parsed again on each call.
  if (!known) {
    std::string text = addressText();
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    known = uri ? std::optional<std::string>(text) : std::nullopt;
    if (uri) g_uri_unref(uri);
  }
  return *known;
}

fs::path Catalog::cache() {
  auto& known = state().cache;
  if (!known) {
    std::string host, port;
    if (GUri* uri = g_uri_parse(addressText().c_str(), G_URI_FLAGS_NONE, nullptr)) {
      if (const char* name = g_uri_get_host(uri)) host = name;
      if (g_uri_get_port(uri) >= 0) port = "-" + std::to_string(g_uri_get_port(uri));
      g_uri_unref(uri);
    }
    // A host is one folder name; anything that is not stays in "local".
    if (host.empty() || host == "." || host == ".." || host.find('/') != std::string::npos) host = "local";
    known = Paths::dataHome() / "Quillo" / "catalog" / (host + port);
  }
  return *known;
}

const std::optional<Catalog::Contents>& Catalog::contents() {
  CatalogState& current = state();
  if (!current.loaded) {
    // `loaded` is set before the read, so a missing or undecodable cache file is read only once
    // and `contents` stays none.
    current.loaded = true;
    if (auto bytes = Disk::read(cache() / "catalog.json")) current.contents = decode(*bytes);
  }
  return current.contents;
}

bool Catalog::offline() { return state().offline; }

fs::path Catalog::mirror() { return cache() / "files"; }

Http& Catalog::session() {
  auto& client = state().session;
  if (!client) client = std::make_unique<Http>("Quillo/" + Pets::appVersion(), state().timeout);
  return *client;
}

std::optional<std::string> Catalog::address(const std::string& path) {
  auto root = base();
  if (!root) return std::nullopt;
  gchar* resolved = g_uri_resolve_relative(root->c_str(), path.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!resolved) return std::nullopt;
  std::string text(resolved);
  g_free(resolved);
  return text;
}

std::optional<Catalog::Contents> Catalog::decode(const std::string& bytes) {
  // Any exception from parsing or from a field turns into none. Every entry is decoded before the
  // format is checked, so one bad entry refuses the whole document, and a format other than 1 is
  // refused even when all entries decode.
  try {
    Json json = JsonFields::parse(bytes, "catalog.json");
    JsonFields fields(json, "catalog.json");
    Contents contents;
    contents.format = fields.integer("format");
    const Json& pets = fields.value("pets");
    if (!pets.is_array()) return std::nullopt;
    for (size_t i = 0; i < pets.size(); ++i)
      contents.pets.push_back(decodePet(pets[i], "catalog entry " + std::to_string(i)));
    if (contents.format != 1) return std::nullopt;
    return contents;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void Catalog::save(const std::string& data, const fs::path& target) {
  std::error_code ignored;
  fs::create_directories(target.parent_path(), ignored);
  Disk::writeAtomically(target, data);
}

void Catalog::refresh(std::function<void()> completion) {
  auto url = address("catalog.json");
  if (!url) {
    log("[catalog] couldn't read " + addressText() + "catalog.json:", "not a valid address");
    mainQueue().async([completion = std::move(completion)] {
      state().offline = true;
      completion();
    });
    return;
  }
  Http::Headers headers;
  // The ETag is sent only while a document is held, because a 304 answer carries no body and would
  // otherwise leave nothing to show. It is also sent only when it is valid UTF-8.
  if (contents()) {
    auto etag = Disk::read(cache() / "catalog.etag");
    if (etag && g_utf8_validate(etag->data(), static_cast<gssize>(etag->size()), nullptr))
      headers.emplace_back("If-None-Match", *etag);
  }
  auto done = [url = *url, completion = std::move(completion)](Http::Response response) {
    std::optional<Contents> fresh;
    bool current = false;
    // A 200 whose body does not decode falls through to the logging branch and counts as offline.
    if (response.error.empty() && response.status == 200 && (fresh = decode(response.body))) {
      save(response.body, cache() / "catalog.json");
      if (response.etag) {
        save(*response.etag, cache() / "catalog.etag");
      } else {
        std::error_code ignored;
        fs::remove(cache() / "catalog.etag", ignored);
      }
    } else if (response.error.empty() && response.status == 304) {
      current = true;
    } else {
      log("[catalog] couldn't read " + url + ":",
          response.error.empty() ? "status " + std::to_string(response.status) : response.error);
    }
    CatalogState& now = state();
    // A fresh document replaces the held one and marks the catalog online. A 304 keeps the held
    // document and is also online. Every other outcome marks the catalog offline.
    if (fresh) {
      // Setting `loaded` keeps `contents` from later replacing this document with the cache read.
      now.loaded = true;
      now.contents = std::move(fresh);
      now.offline = false;
    } else {
      now.offline = !current;
    }
    completion();
  };
  session().get(*url, headers, deadlineOr(REFRESH_DEADLINE), std::move(done));
}

void Catalog::file(const std::string& path, std::function<void(std::optional<std::string>)> completion) {
  // A refused path answers at once with none. A mirrored copy also answers at once from disk,
  // without asking the server for a newer one.
  if (!safe(path)) return completion(std::nullopt);
  if (auto bytes = Disk::read(mirror() / path)) return completion(std::move(bytes));
  auto url = address(path);
  if (!url) {
    // The failure is queued so the completion still runs on the main loop rather than inside this
    // call.
    mainQueue().async([completion = std::move(completion)] { completion(std::nullopt); });
    return;
  }
  auto done = [path, completion = std::move(completion)](Http::Response response) {
    if (!response.error.empty() || response.status != 200) return completion(std::nullopt);
    // Only 200 bodies are mirrored, under a path that `safe` has already accepted.
    save(response.body, mirror() / path);
    completion(std::move(response.body));
  };
  session().get(*url, {}, deadlineOr(FILE_DEADLINE), std::move(done));
}

void Catalog::download(const Pet& pet, std::function<void(Download)> completion) {
  if (!safe(pet.pack)) return completion({.error = "bad pack path " + pet.pack});
  auto url = address(pet.pack);
  if (!url) {
    mainQueue().async([completion = std::move(completion)] { completion({.error = "not a valid address"}); });
    return;
  }
  // The uuid gives each download its own file name, so downloads that run at the same time do not
  // write to the same file.
  fs::path file = Paths::temporary() / ("quillo-" + Paths::uuid() + ".quillo");
  auto done = [file, completion = std::move(completion)](Http::Response response) {
    if (!response.error.empty()) return completion({.error = response.error});
    if (response.status != 200) return completion({.error = "status " + std::to_string(response.status)});
    completion({.file = file});
  };
  session().download(*url, file, deadlineOr(DOWNLOAD_DEADLINE), std::move(done));
}

std::optional<Catalog::Pet> Catalog::pet(const std::string& id) {
  if (!contents()) return std::nullopt;
  // The first entry whose id matches is returned, as a copy.
  for (auto& entry : contents()->pets)
    if (entry.id == id) return entry;
  return std::nullopt;
}

bool Catalog::safe(const std::string& path) {
  // Any "..", even inside a name such as "a..b", is refused. An empty path is also refused.
  if (path.empty() || path.find("..") != std::string::npos) return false;
  auto word = [](char c) { return g_ascii_isalnum(c) || c == '_'; };
  // The first character must be a letter, digit or underscore, so "/abs" and ".hidden" fail while
  // "packs/cat-1.0.quillo" passes.
  if (!word(path.front())) return false;
  for (char c : path)
    if (!word(c) && c != '.' && c != '/' && c != '-') return false;
  return true;
}
