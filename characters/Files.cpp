/*
 * Serves the "quillo" scheme: `start` decodes the address with `path`, sends "/remote/..."
 * requests to the catalog asynchronously and reads other files at once through `local`, then
 * `send` answers with a MIME type chosen by extension. Catalog requests are tracked in `pending`,
 * which `stop` empties, so a task stopped before its data arrives is never answered. `local`
 * refuses any path that normalizes to a point outside its root folder.
 */
#include "characters/Files.h"

#include <glib.h>

#include "characters/Catalog.h"
#include "characters/Disk.h"
#include "characters/Pets.h"
#include "core/Globals.h"
#include "platform/Split.h"

namespace fs = std::filesystem;

namespace {

// `start` strips this prefix, so "/remote/a/b.png" asks the catalog for "a/b.png".
const std::string REMOTE = "/remote/";

// Up to three pieces, empty ones dropped; the third keeps the rest of the path, slashes included.
std::vector<std::string> splitThree(const std::string& path) {
  std::vector<std::string> pieces;
  for (auto piece : split(path, '/')) {
    if (pieces.size() == 2) {
      // The rest from here, as the path has it (a slash it starts with included).
      auto rest = path.substr(static_cast<size_t>(piece.data() - path.data()));
      if (!rest.empty()) pieces.push_back(rest);
      break;
    }
    if (!piece.empty()) pieces.emplace_back(piece);
  }
  return pieces;
}

} // namespace

const std::map<std::string, std::string>& Files::types() {
  // Built once, on the first call.
  static const std::map<std::string, std::string> table{
      {"html", "text/html"},        {"css", "text/css"},      {"js", "text/javascript"},
      {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
      {"webp", "image/webp"}};
  return table;
}

std::optional<std::string> Files::path(const std::string& uri) {
  gchar* host = nullptr;
  gchar* raw = nullptr;
  // Split without resolving dot segments, so that ".." pieces reach the containment check.
  if (!g_uri_split(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr, nullptr, &host, nullptr, &raw, nullptr, nullptr,
                   nullptr))
    return std::nullopt;
  // Only host "app" is decoded; any other host, or none, gives no path.
  bool app = host && std::string(host) == "app";
  // A null from unescaping leaves the result empty, so the request fails.
  gchar* decoded = app ? g_uri_unescape_string(raw, nullptr) : nullptr;
  std::optional<std::string> result;
  if (decoded) result = decoded;
  g_free(decoded);
  g_free(raw);
  g_free(host);
  return result;
}

std::optional<fs::path> Files::local(const std::string& path) {
  fs::path root = WEB_DIR;
  std::string relative = path;
  auto pieces = splitThree(path);
  // Only a three-piece path whose id `Pets::find` knows switches to the pack's folder; any other
  // path is looked up below WEB_DIR as it stands.
  if (pieces.size() == 3 && pieces[0] == "pets") {
    if (auto pack = Pets::find(pieces[1])) {
      root = pack->dir;
      relative = pieces[2];
    }
  }
  std::string base = Disk::standard(root);
  std::string file = fs::path(base + "/" + relative).lexically_normal().string();
  // Comparing with base + "/" rejects both a climb like "../etc/x" and a sibling folder that
  // merely starts with the same name, such as "/web2" beside "/web".
  if (!file.starts_with(base + "/")) return std::nullopt;
  return file;
}

void Files::start(const std::shared_ptr<SchemeTask>& task) {
  auto found = path(task->uri());
  if (!found) return task->fail();
  std::string requested = *found;

  if (requested.starts_with(REMOTE)) {
    // Registered before the catalog call, since its callback answers only tasks still in this set.
    pending.insert(task.get());
    Catalog::file(requested.substr(REMOTE.size()),
                  [self = shared_from_this(), task, requested](std::optional<std::string> data) {
                    if (self->pending.erase(task.get()) == 0) return; // stopped meanwhile
                    if (data) {
                      send(*task, requested, *data);
                    } else {
                      task->fail();
                    }
                  });
    return;
  }

  auto file = local(requested);
  auto data = file ? Disk::read(*file) : std::nullopt;
  if (!data) return task->fail();
  send(*task, requested, *data);
}

void Files::stop(const SchemeTask* task) { pending.erase(task); }

void Files::send(SchemeTask& task, const std::string& path, const std::string& data) {
  std::string extension = fs::path(path).extension().string();
  // Drops the leading dot: ".PNG" becomes "PNG", then "png" after lowering.
  if (!extension.empty()) extension.erase(0, 1);
  gchar* lower = g_ascii_strdown(extension.c_str(), -1);
  auto it = types().find(lower);
  g_free(lower);
  std::string mime = it != types().end() ? it->second : "application/octet-stream";
  // A charset goes only with "text/..." types, so JSON and SVG are sent without one.
  task.respond(data, mime, mime.starts_with("text") ? std::optional<std::string>("utf-8") : std::nullopt);
}
