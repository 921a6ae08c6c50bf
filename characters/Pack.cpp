/*
 * Checks pack folders and orders pack versions. manifest decodes and checks manifest.json on its
 * own. verify first checks the detached Ed25519 signature over the exact manifest bytes, then runs
 * the same checks on those bytes. It then requires the folder's regular files, minus the manifest
 * and the signature, to equal the manifest's file list, with each file's sha256 equal to its
 * listed digest. safe and validId bound what a manifest may name, and older compares dotted
 * versions piece by piece as numbers.
 */
#include "characters/Pack.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <unistd.h>

#include "characters/Disk.h"
#include "characters/JsonFields.h"
#include "platform/Split.h"

namespace fs = std::filesystem;

namespace {

// sodium_init runs once per process, on the first call, through the function-local static; every
// libsodium user here calls this first.
void ensureSodium() {
  static const int ready = sodium_init();
  (void)ready;
}

// Drops leading and trailing ASCII whitespace; an empty or all-blank text gives "". For example "
// abc\n" gives first 1, last 3, so substr(1, 3) is "abc".
std::string trimmed(const std::string& text) {
  const char* blank = " \t\n\r\v\f";
  auto first = text.find_first_not_of(blank);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// The signature text is standard padded base64 of one detached signature. Decoding must consume
// the whole trimmed text and yield exactly crypto_sign_BYTES, so a stray inner character or a
// short or long signature is refused.
bool validSignature(const std::string& manifest, const std::string& signatureText, const Pack::Key& key) {
  std::string text = trimmed(signatureText);
  unsigned char signature[crypto_sign_BYTES];
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(signature, sizeof signature, text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != crypto_sign_BYTES)
    return false;
  // Verification covers the raw manifest bytes rather than a re-encoding of the decoded JSON, so
  // any byte change, even in whitespace, fails.
  return crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(manifest.data()),
                                     manifest.size(), key.data()) == 0;
}

// The manifest checks on bytes already read, so that the bytes the signature covers are the ones used.
Pack::Manifest checked(const fs::path& dir, const std::string& bytes) {
  // A DecodingError passes through unchanged; only the checks below throw Problem.
  Pack::Manifest manifest = Pack::Manifest::decode(bytes);
  if (manifest.format != 1) throw Pack::Problem("unknown format " + std::to_string(manifest.format));
  if (!Pack::validId(manifest.id)) throw Pack::Problem("bad id " + manifest.id);
  static const std::set<std::string> renderers{"svg", "canvas"}, tiers{"free", "pro", "special"};
  if (!renderers.contains(manifest.renderer) || !tiers.contains(manifest.tier))
    throw Pack::Problem("bad renderer or tier");
  std::error_code error;
  // The error_code overload of exists makes an unreadable entry count as missing instead of
  // throwing a filesystem error.
  if (!Pack::safe(manifest.entry) || !fs::exists(dir / manifest.entry, error))
    throw Pack::Problem("missing entry " + manifest.entry);
  return manifest;
}

// One piece of a dotted version: a decimal integer with an optional sign, else 0.
std::int64_t versionNumber(std::string_view piece) {
  if (piece.starts_with('+')) {
    piece.remove_prefix(1);
    if (piece.starts_with('-')) return 0;
  }
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
  if (error != std::errc() || end != piece.data() + piece.size()) return 0;
  return number;
}

// Empty pieces are skipped, so "1..2" gives {1, 2} and "" gives an empty list.
std::vector<std::int64_t> versionNumbers(const std::string& version) {
  std::vector<std::int64_t> numbers;
  for (auto piece : split(version, '.'))
    if (!piece.empty()) numbers.push_back(versionNumber(piece));
  return numbers;
}

} // namespace

// format, id, version, name, tier, renderer and entry are required; the rest stay empty when
// absent or null.
Pack::Manifest Pack::Manifest::decode(const std::string& bytes) {
  Json json = JsonFields::parse(bytes, MANIFEST);
  JsonFields fields(json, MANIFEST);
  Manifest manifest;
  manifest.format = fields.integer("format");
  manifest.id = fields.text("id");
  manifest.version = fields.text("version");
  manifest.name = fields.texts("name");
  manifest.description = fields.optionalTexts("description");
  manifest.tier = fields.text("tier");
  manifest.minApp = fields.optionalText("minApp");
  manifest.renderer = fields.text("renderer");
  manifest.entry = fields.text("entry");
  manifest.preview = fields.optionalText("preview");
  manifest.states = fields.optionalList("states");
  manifest.files = fields.optionalTexts("files");
  return manifest;
}

nlohmann::json Pack::Manifest::json() const {
  nlohmann::json json{{"format", format}, {"id", id},       {"version", version},  {"name", name},
                      {"tier", tier},     {"entry", entry}, {"renderer", renderer}};
  if (description) json["description"] = *description;
  if (minApp) json["minApp"] = *minApp;
  if (preview) json["preview"] = *preview;
  if (states) json["states"] = *states;
  if (files) json["files"] = *files;
  return json;
}

// Example: {"de": "Hallo", "fr": "Salut"} asked for "it" has neither "it" nor "en", so it gives
// the first key in map order, "Hallo".
std::string Pack::Manifest::text(const std::optional<Texts>& map, const std::string& lang) {
  if (!map || map->empty()) return "";
  if (auto it = map->find(lang); it != map->end()) return it->second;
  if (auto it = map->find("en"); it != map->end()) return it->second;
  return map->begin()->second;
}

// Trusts the folder's manifest without any signature; only the structural checks apply.
Pack::Manifest Pack::manifest(const fs::path& dir) { return checked(dir, Disk::load(dir / MANIFEST)); }

Pack::Manifest Pack::verify(const fs::path& dir, const Key& key) {
  ensureSodium();
  std::string bytes = Disk::load(dir / MANIFEST);
  // A missing signature file becomes "", which never decodes to a signature and so fails.
  std::string signature = Disk::read(dir / SIGNATURE).value_or("");
  // A signature file that isn't valid UTF-8 is treated as empty and fails too.
  if (!g_utf8_validate(signature.data(), static_cast<gssize>(signature.size()), nullptr)) signature.clear();
  if (!validSignature(bytes, signature, key)) throw Problem("signature doesn't match");

  Manifest manifest = checked(dir, bytes);
  // The file list must exist, be non-empty and include the entry, so the digests always cover the
  // page's entry.
  if (!manifest.files || manifest.files->empty() || !manifest.files->contains(manifest.entry))
    throw Problem("no file list");

  std::vector<std::string> present = files(dir);
  std::erase_if(present, [](const std::string& path) { return path == MANIFEST || path == SIGNATURE; });
  std::vector<std::string> listed;
  for (auto& [path, digest] : *manifest.files) listed.push_back(path);
  // Both lists are sorted by the same byte order, so equal sets are equal lists.
  if (present != listed) throw Problem("files differ from the manifest");

  // Digests are compared as text, and sha256 yields lower-case hex, so a listed digest in upper
  // case never matches.
  for (auto& path : present)
    if (sha256(dir / path) != manifest.files->at(path)) throw Problem(path + " was changed");
  return manifest;
}

std::vector<std::string> Pack::files(const fs::path& dir) {
  // The trailing "/" keeps a sibling such as "packs2" from passing the prefix test for "packs".
  const std::string root = Disk::standard(dir) + "/";
  std::error_code error;
  // Failing to open the folder gives an empty list; with directory_options::none, links to folders
  // are not entered but reported as links below.
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, error), end;
  if (error) return {};
  std::vector<std::string> paths;
  while (it != end) {
    fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) throw Problem("link " + it->path().filename().string());
    // Only regular files are listed; folders appear only through their files, and other kinds of
    // entry are skipped.
    if (fs::is_regular_file(status)) {
      std::string path = Disk::standard(it->path());
      if (!path.starts_with(root)) throw Problem("outside the pack: " + path);
      paths.push_back(path.substr(root.size()));
    }
    // An error partway through throws instead of returning a partial list that could pass for a
    // complete pack.
    it.increment(error);
    if (error) throw fs::filesystem_error("couldn't list the pack", dir, error);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string Pack::sha256(const fs::path& file) {
  ensureSodium();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Disk::ReadError("couldn't read " + file.string() + ": " + g_strerror(errno));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  unsigned char buffer[64 * 1024];
  // Reads in 64 KiB chunks and retries a read interrupted by a signal.
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      int code = errno;
      ::close(fd);
      throw Disk::ReadError("couldn't read " + file.string() + ": " + g_strerror(code));
    }
    if (count == 0) break;
    crypto_hash_sha256_update(&state, buffer, static_cast<unsigned long long>(count));
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  // Two hex digits per byte plus the terminating NUL that sodium_bin2hex writes.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

bool Pack::safe(const std::string& path) {
  // Examples: "img/a.png" is safe, while "/a", "a\\b" and "a/../b" are not.
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) return false;
  auto pieces = split(path, '/');
  return std::find(pieces.begin(), pieces.end(), "..") == pieces.end();
}

bool Pack::validId(const std::string& id) {
  // Examples: "cat-2" passes; "-cat", "Cat", "cat_2" and a 41-character id fail.
  if (id.empty() || id.size() > 40 || id.front() == '-') return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Missing pieces count as 0. So "1.9" against "1.10" compares 9 with 10 and gives true, and "1.2"
// against "1.2.0" ends equal and gives false. A non-numeric piece counts as 0, so "1.a" equals
// "1.0".
bool Pack::older(const std::string& a, const std::string& b) {
  auto left = versionNumbers(a), right = versionNumbers(b);
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    std::int64_t x = i < left.size() ? left[i] : 0, y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}
