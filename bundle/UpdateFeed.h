#pragma once
// The update feed: one JSON document at the feed address describing the newest bundle,
//   {"version": "0.2.0", "url": "...", "size": n, "ed25519": "<base64 signature of the archive's bytes>",
//    "notes": "..."}
// "url" is absolute or relative to the feed address. Feeds and archives travel over HTTPS only; plain HTTP
// is accepted for a loopback address alone. The feed is not signed (the archive is), so whoever serves it
// may send anything: it is read only up to FEED_MAX bytes and JSON_DEPTH_MAX levels of nesting.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

struct UpdateFeed {
  std::string version;
  std::string url; // absolute, resolved against the feed address
  std::uint64_t size = 0;
  std::string ed25519;
  std::string notes;

  struct Invalid : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // A feed takes a few hundred bytes.
  inline static constexpr std::size_t FEED_MAX = 1u << 20;

  // Reads a feed document fetched from `feedUrl`; throws Invalid with the reason.
  static UpdateFeed parse(const std::string& body, const std::string& feedUrl);
  // An address the updater may fetch: https, or http to 127.0.0.0/8, ::1 or localhost.
  static bool allowed(const std::string& url);
};
