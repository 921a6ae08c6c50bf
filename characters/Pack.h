#pragma once
// The character pack: a folder with "manifest.json", for installed and imported packs a "signature", and
// the page's files; as a file, a zip archive of that folder's content with the extension "quillo".
// `Pack` holds only static operations and keeps no state. Every operation runs on the caller's thread.
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class Pack {
public:
  inline static const std::string MANIFEST = "manifest.json";
  inline static const std::string SIGNATURE = "signature";

  // An Ed25519 public key.
  using Key = std::array<unsigned char, 32>;
  using Texts = std::map<std::string, std::string>;

  // The decoded "manifest.json". Unknown keys are ignored.
  struct Manifest {
    std::int64_t format = 0;
    std::string id;
    std::string version;
    Texts name;
    std::optional<Texts> description;
    std::string tier;
    std::optional<std::string> minApp;
    std::string renderer;
    std::string entry;
    std::optional<std::string> preview;
    std::optional<std::vector<std::string>> states;
    // Pack-relative path of every file but the manifest and the signature -> lower-case hex SHA-256.
    std::optional<Texts> files;

    // Decodes the manifest JSON; a missing required key or a wrong JSON type throws a DecodingError.
    static Manifest decode(const std::string& bytes);
    // The same keys back (optional ones only when present).
    nlohmann::json json() const;

    // The text for `lang`, else for "en", else any one; empty without a map or with an empty one.
    static std::string text(const std::optional<Texts>& map, const std::string& lang);
  };

  // The error of the pack, catalog and install code: its message is the whole description.
  class Problem : public std::exception {
  public:
    explicit Problem(std::string description) : description(std::move(description)) {}
    const char* what() const noexcept override { return description.c_str(); }
    std::string description;
  };

  // Reads and checks the manifest of a folder (no signature). Read and decoding errors pass through.
  static Manifest manifest(const std::filesystem::path& dir);
  // Checks a signed pack folder: signature, manifest, file list, digests. Returns the manifest.
  static Manifest verify(const std::filesystem::path& dir, const Key& key);
  // The sorted pack-relative paths of the folder's regular files; throws on any symbolic link.
  static std::vector<std::string> files(const std::filesystem::path& dir);
  // Lower-case hexadecimal SHA-256 of the file's bytes; a read error passes through.
  static std::string sha256(const std::filesystem::path& file);
  // An acceptable pack-relative path: not empty, no leading "/", no backslash, no ".." piece.
  static bool safe(const std::string& path);
  // A pack id: 1 to 40 of a-z, 0-9 and "-", not beginning with "-".
  static bool validId(const std::string& id);

  // Unpacks a pack archive into `dir` (created when missing). Refuses entries that would land outside
  // the folder, links, special files, repeated names and archives that unpack to more than UNPACKED_MAX.
  static void unzip(const std::filesystem::path& zip, const std::filesystem::path& dir);
  // Packs the folder's content at the archive's root.
  static void zip(const std::filesystem::path& dir, const std::filesystem::path& zip);

  // Dotted version order: true when `a` is older than `b` ("1.9" < "1.10", "1.2" == "1.2.0").
  static bool older(const std::string& a, const std::string& b);

  inline static constexpr std::uint64_t UNPACKED_MAX = 64ull << 20;
  inline static constexpr std::size_t ENTRIES_MAX = 10000;
};
