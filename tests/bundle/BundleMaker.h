#pragma once
// Bundle folders and bundle archives (tar.gz) for tests, with exactly the entries a test names.
#include <filesystem>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "characters/PackMaker.h"

struct TarEntry {
  std::string name;
  std::string data;
  unsigned type = AE_IFREG;
  unsigned perm = 0644;
  std::string link; // target of a symbolic or hard link
  bool hard = false;
};

// Writes a gzip-compressed tar archive with exactly these entries, in this order, whatever their names say.
inline std::string tarGz(const std::vector<TarEntry>& entries) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  std::string bytes;
  archive_write_open(
      writer, &bytes, nullptr,
      [](archive*, void* data, const void* chunk, size_t size) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(chunk), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_filetype(entry, item.type);
    archive_entry_set_perm(entry, item.perm);
    if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.link.c_str());
    if (item.hard) archive_entry_set_hardlink(entry, item.link.c_str());
    if (item.type == AE_IFREG && !item.hard)
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
    archive_write_header(writer, entry);
    if (!item.data.empty()) archive_write_data(writer, item.data.data(), item.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return bytes;
}

// The entries of a good bundle of `version` whose program holds `program`.
inline std::vector<TarEntry> bundleEntries(const std::string& version, const std::string& program) {
  return {{"Quillo/", "", AE_IFDIR, 0755},
          {"Quillo/bin/", "", AE_IFDIR, 0755},
          {"Quillo/bin/quillo", program, AE_IFREG, 0755},
          {"Quillo/share/quillo/app/pet.html", "<html></html>"},
          {"Quillo/share/quillo/version", version + "\n"}};
}

// A bundle folder in place: its program and version file.
inline void writeBundle(const std::filesystem::path& folder, const std::string& version,
                        const std::string& program) {
  writeFile(folder / "bin/quillo", program);
  std::filesystem::permissions(folder / "bin/quillo", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  writeFile(folder / "share/quillo/version", version + "\n");
}
