#pragma once
// Real pack folders and zip archives for tests, signed with a key pair made when the test runs (no private
// key is stored anywhere).
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "characters/Pack.h"
#include "platform/FileText.h"

struct KeyPair {
  KeyPair() {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(publicKey.data(), secretKey.data());
  }
  // The detached signature of `bytes` as standard base64 text.
  std::string sign(const std::string& bytes) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), secretKey.data());
    char text[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, signature, sizeof signature, sodium_base64_VARIANT_ORIGINAL);
    return text;
  }
  std::string publicBase64() const {
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, publicKey.data(), publicKey.size(), sodium_base64_VARIANT_ORIGINAL);
    return text;
  }
  Pack::Key publicKey{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
};

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

inline std::string readFile(const std::filesystem::path& file) {
  return readFileText(file).value_or("");
}

inline std::string digest(const std::string& bytes) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

// What goes into a test pack: its files and manifest values. `manifest()` lists every file's digest;
// `extra` is merged over it last (a null value removes a key).
struct PackRecipe {
  std::string id = "alpha";
  std::string version = "1.0";
  std::string name = "Alpha";
  std::map<std::string, std::string> files{{"index.html", "<html>alpha</html>"}};
  nlohmann::json extra = nlohmann::json::object();

  nlohmann::json manifest() const {
    nlohmann::json digests = nlohmann::json::object();
    for (auto& [path, bytes] : files) digests[path] = digest(bytes);
    nlohmann::json json{
        {"format", 1},    {"id", id},          {"version", version},    {"name", {{"en", name}}},
        {"tier", "free"}, {"renderer", "svg"}, {"entry", "index.html"}, {"files", digests}};
    json.merge_patch(extra);
    return json;
  }
};

// Writes the pack's files and manifest into `dir`; signs the manifest's exact bytes when `key` is given.
inline std::filesystem::path writePack(const std::filesystem::path& dir, const PackRecipe& recipe,
                                       const KeyPair* key = nullptr) {
  std::filesystem::create_directories(dir);
  for (auto& [path, bytes] : recipe.files) writeFile(dir / path, bytes);
  std::string manifest = recipe.manifest().dump(2);
  writeFile(dir / "manifest.json", manifest);
  if (key) writeFile(dir / "signature", key->sign(manifest) + "\n");
  return dir;
}

// One entry of a hand-made zip archive.
struct ZipEntry {
  std::string name;
  std::string data;
  unsigned type = AE_IFREG;
  std::string link; // target of a symbolic link
};

// Writes a zip archive with exactly these entries, in this order, whatever their names say.
inline void writeZip(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries) {
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_open_filename(writer, zip.c_str());
  for (auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_filetype(entry, item.type);
    archive_entry_set_perm(entry, 0644);
    if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.link.c_str());
    if (item.type == AE_IFREG) archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
    archive_write_header(writer, entry);
    if (!item.data.empty()) archive_write_data(writer, item.data.data(), item.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

// Rewrites the Unix file type of the zip's central-directory entry `name` (zip writers refuse to store
// device files, so a test makes one this way).
inline void setZipFileType(const std::filesystem::path& zip, const std::string& name, unsigned type) {
  std::string bytes = readFile(zip);
  const std::string signature("PK\x01\x02", 4);
  for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
    auto u16 = [&](size_t offset) {
      return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + offset])) |
             static_cast<unsigned>(static_cast<unsigned char>(bytes[at + offset + 1])) << 8;
    };
    if (bytes.compare(at + 46, u16(28), name) != 0 || u16(28) != name.size()) continue;
    bytes[at + 5] = 3; // made on Unix, so the mode in the external attributes counts
    unsigned mode = type | 0644;
    bytes[at + 40] = static_cast<char>(mode & 0xff);
    bytes[at + 41] = static_cast<char>(mode >> 8);
  }
  writeFile(zip, bytes);
}
