#pragma once
// The online catalog: "catalog.json" and the files it names below one base address, mirrored in a cache
// folder per server. Completions run on the main loop; a cached file or a refused path answers at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class Http;

class Catalog {
public:
  using Texts = std::map<std::string, std::string>;

  struct Pet {
    std::string id;
    std::string version;
    Texts name;
    std::optional<Texts> description;
    std::string tier;
    std::optional<std::string> added;
    std::optional<std::int64_t> size;
    std::optional<std::string> preview;
    std::string pack;
    std::optional<std::string> minApp;
    nlohmann::json json() const;
  };

  struct Contents {
    std::int64_t format = 1;
    std::vector<Pet> pets;
    nlohmann::json json() const;
  };

  // A downloaded pack archive in the temporary folder (the caller owns it), or the failure's description.
  struct Download {
    std::optional<std::filesystem::path> file;
    std::string error;
  };

  // QUILLO_CATALOG, else the build's catalog address, ending with "/"; none when it is no valid address.
  static std::optional<std::string> base();
  // Quillo/catalog/<host or "local">[-<port>] in the data folder. It holds the document
  // ("catalog.json"), its ETag ("catalog.etag") and the folder of mirrored catalog files (`mirror`).
  static std::filesystem::path cache();
  // The catalog files fetched for the scheme, by their catalog paths. A folder of their own, so that a
  // catalog path such as "catalog.json" never replaces the document or its ETag.
  static std::filesystem::path mirror();
  // The held document, read from the cache at first use.
  static const std::optional<Contents>& contents();
  // True after a refresh that failed.
  static bool offline();

  static void refresh(std::function<void()> completion);
  static void file(const std::string& path, std::function<void(std::optional<std::string>)> completion);
  static void download(const Pet& pet, std::function<void(Download)> completion);
  static std::optional<Pet> pet(const std::string& id);
  // A catalog-relative path: "^[A-Za-z0-9_][A-Za-z0-9_./-]*$" without "..".
  static bool safe(const std::string& path);

  static std::optional<Contents> decode(const std::string& bytes);

  // How long the client waits for data before it gives up.
  inline static constexpr double TIMEOUT = 15;
  // How long a whole request may take, however steadily data comes: a refresh, a file, a pack download.
  inline static constexpr double REFRESH_DEADLINE = 60;
  inline static constexpr double FILE_DEADLINE = 60;
  inline static constexpr double DOWNLOAD_DEADLINE = 300;

private:
  static void save(const std::string& data, const std::filesystem::path& target);
  static Http& session();
  static std::optional<std::string> address(const std::string& path);
};
