/*
 * Reads the update feed's JSON into an UpdateFeed whose fields have all been checked, and decides
 * which addresses the updater may fetch. parse bounds the body's size and nesting before parsing.
 * It then requires version, url and ed25519 strings, an optional notes string and a positive
 * unsigned size. Finally it resolves url against the feed address and requires the result to pass
 * allowed. Each rejection throws Invalid carrying a readable reason.
 */
#include "bundle/UpdateFeed.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/JsonDepth.h"

namespace {

// A missing key and a null value are treated alike. An optional key yields "", a required one
// throws, and a present non-string value throws even when the key is optional.
std::string text(const nlohmann::json& doc, const char* key, bool required) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) {
    if (required) throw UpdateFeed::Invalid(std::string("the update feed has no \"") + key + "\"");
    return "";
  }
  if (!it->is_string())
    throw UpdateFeed::Invalid(std::string("the update feed's \"") + key + "\" is not a text");
  return it->get<std::string>();
}

bool validVersion(const std::string& version) {
  // Digits and dots only, 1 to 40 characters, with no leading, trailing or doubled dot. "0.2.0"
  // passes, while ".1", "1..2" and "1.0-beta" fail.
  if (version.empty() || version.size() > 40 || version.front() == '.' || version.back() == '.') return false;
  for (char c : version)
    if (!g_ascii_isdigit(c) && c != '.') return false;
  return version.find("..") == std::string::npos;
}

} // namespace

bool UpdateFeed::allowed(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  std::string scheme = g_uri_get_scheme(uri);
  const char* rawHost = g_uri_get_host(uri);
  std::string host = rawHost ? rawHost : "";
  g_uri_unref(uri);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  return host == "localhost" || host == "::1" ||
         (g_hostname_is_ip_address(host.c_str()) && host.starts_with("127."));
}

UpdateFeed UpdateFeed::parse(const std::string& body, const std::string& feedUrl) {
  if (body.size() > FEED_MAX) throw Invalid("the update feed is larger than 1 MiB");
  // Checked before parsing, so the parser never descends deeper than JSON_DEPTH_MAX.
  if (!jsonDepthWithin(body))
    throw Invalid("the update feed is nested more than " + std::to_string(JSON_DEPTH_MAX) + " levels deep");
  // With exceptions off, malformed JSON yields a discarded value, which then fails the object
  // test.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) throw Invalid("the update feed is not a JSON object");
  UpdateFeed feed;
  feed.version = text(doc, "version", true);
  if (!validVersion(feed.version))
    throw Invalid("the update feed's version \"" + feed.version + "\" is not a version");
  std::string url = text(doc, "url", true);
  feed.ed25519 = text(doc, "ed25519", true);
  feed.notes = text(doc, "notes", false);
  auto size = doc.find("size");
  // A negative integer, a fraction such as 5.5, or a quoted "5" all fail, as does 0.
  if (size == doc.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0)
    throw Invalid("the update feed's \"size\" is not a positive whole number");
  feed.size = size->get<std::uint64_t>();

  GError* error = nullptr;
  gchar* resolved = g_uri_resolve_relative(feedUrl.c_str(), url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!resolved) {
    g_clear_error(&error);
    throw Invalid("the update feed's \"url\" is not an address: " + url);
  }
  feed.url = resolved;
  g_free(resolved);
  // Checked after resolving, so a relative url is judged by the scheme and host it inherits from
  // the feed address.
  if (!allowed(feed.url)) throw Invalid("the update is not offered over HTTPS: " + feed.url);
  return feed;
}
