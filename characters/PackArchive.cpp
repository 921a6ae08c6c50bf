// Pack archives (zip) and program bundles (tar.gz), read and written in-process with libarchive.
//
// Unpacking treats the archive as hostile: every entry is written below the target folder through
// descriptors opened without following links, and whatever could land elsewhere or surprise the pack
// checks later (absolute or climbing paths, links, device files, repeated names, too much data) ends the
// unpacking with a message naming the entry. An archive that cannot be read at all, or a folder that
// cannot be written to, fails with "unpacking failed"; a pack that cannot be written with "packing failed".
#include <algorithm>
#include <memory>
#include <set>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "characters/Archive.h"
#include "characters/Pack.h"
#include "platform/Split.h"

namespace fs = std::filesystem;

namespace {

const std::string UNREADABLE = "unpacking failed";
const std::string UNWRITABLE = "packing failed";

struct ReadArchive {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchive {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

class Descriptor {
public:
  explicit Descriptor(int fd = -1) : fd(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int get() const { return fd; }
  bool valid() const { return fd >= 0; }

private:
  int fd;
};

// An entry name as it can appear in a message: control characters become "?".
std::string shown(const std::string& name) {
  std::string text = name;
  for (auto& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

// The pieces of an entry's path with "." and empty pieces dropped; none when it is absolute or climbs.
std::optional<std::vector<std::string>> pieces(const std::string& name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> list;
  for (auto piece : split(name, '/')) {
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") list.emplace_back(piece);
  }
  return list;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (auto& piece : pieces) text += (text.empty() ? "" : "/") + piece;
  return text;
}

// The folder below `root` made of the first `count` pieces, created as needed; never follows a link.
Descriptor folder(const Descriptor& root, const std::vector<std::string>& pieces, size_t count) {
  Descriptor current(::dup(root.get()));
  for (size_t i = 0; i < count && current.valid(); ++i) {
    ::mkdirat(current.get(), pieces[i].c_str(), 0755);
    current = Descriptor(
        ::openat(current.get(), pieces[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!current.valid()) throw Pack::Problem(UNREADABLE);
  return current;
}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw Pack::Problem(UNREADABLE);
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void expand(archive* reader, const fs::path& dir, const Archive::Limits& limits) {
  std::error_code error;
  fs::create_directories(dir, error);
  Descriptor root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) throw Pack::Problem(UNREADABLE);

  std::set<std::string> names;
  std::uint64_t total = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) throw Pack::Problem(UNREADABLE);
    if (names.size() >= limits.entriesMax)
      throw Pack::Problem("the archive holds more than " + std::to_string(limits.entriesMax) + " entries");

    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    auto path = pieces(name);
    if (!path) throw Pack::Problem("unsafe path in the archive: " + shown(name));
    if (path->empty()) continue; // the archive's root itself
    if (!names.insert(joined(*path)).second)
      throw Pack::Problem("repeated name in the archive: " + shown(name));

    mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_hardlink(entry))
      throw Pack::Problem("link in the archive: " + shown(name));
    if (type == AE_IFDIR) {
      folder(root, *path, path->size());
      continue;
    }
    if (type != AE_IFREG) throw Pack::Problem("special file in the archive: " + shown(name));

    Descriptor parent = folder(root, *path, path->size() - 1);
    // Only the plain execute bits survive, never set-id bits or odd owners.
    mode_t mode = limits.executables && (archive_entry_perm(entry) & 0100) ? 0755 : 0644;
    Descriptor file(::openat(parent.get(), path->back().c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid()) throw Pack::Problem(UNREADABLE);
    char buffer[64 * 1024];
    for (;;) {
      la_ssize_t count = archive_read_data(reader, buffer, sizeof buffer);
      if (count < 0) throw Pack::Problem(UNREADABLE);
      if (count == 0) break;
      total += static_cast<std::uint64_t>(count);
      if (total > limits.unpackedMax)
        throw Pack::Problem("the archive unpacks to more than " + std::to_string(limits.unpackedMax >> 20) +
                            " MiB");
      writeAll(file.get(), buffer, static_cast<size_t>(count));
    }
  }
}

void addEntry(archive* writer, const fs::path& file, const std::string& name) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) throw Pack::Problem(UNWRITABLE);
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_copy_pathname(entry.get(), name.c_str());
  archive_entry_set_mtime(entry.get(), info.st_mtime, 0);
  std::string target;
  if (S_ISDIR(info.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
  } else if (S_ISLNK(info.st_mode)) {
    target = fs::read_symlink(file).string();
    archive_entry_set_filetype(entry.get(), AE_IFLNK);
    archive_entry_set_perm(entry.get(), 0755);
    archive_entry_copy_symlink(entry.get(), target.c_str());
  } else if (S_ISREG(info.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), info.st_size);
  } else {
    return; // sockets and devices have no place in a pack
  }
  if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) throw Pack::Problem(UNWRITABLE);
  if (!S_ISREG(info.st_mode)) return;
  Descriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) throw Pack::Problem(UNWRITABLE);
  char buffer[64 * 1024];
  for (;;) {
    ssize_t count = ::read(in.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw Pack::Problem(UNWRITABLE);
    if (count == 0) break;
    if (archive_write_data(writer, buffer, static_cast<size_t>(count)) != count)
      throw Pack::Problem(UNWRITABLE);
  }
}

void compress(archive* writer, const fs::path& dir) {
  std::error_code error;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, error), end;
  if (error) throw Pack::Problem(UNWRITABLE);
  std::vector<std::pair<std::string, fs::path>> items;
  for (; it != end; it.increment(error)) {
    if (error) throw Pack::Problem(UNWRITABLE);
    std::string name = it->path().lexically_relative(dir).string();
    if (it->is_directory(error) && !it->is_symlink(error)) name += "/";
    items.emplace_back(name, it->path());
  }
  if (error) throw Pack::Problem(UNWRITABLE);
  std::sort(items.begin(), items.end());
  for (auto& [name, file] : items) addEntry(writer, file, name);
}

} // namespace

void Archive::unpack(const fs::path& file, const fs::path& dir, Format format, const Limits& limits) {
  std::unique_ptr<archive, ReadArchive> reader(archive_read_new());
  if (format == Format::Zip) {
    archive_read_support_format_zip(reader.get());
    // Let AppleDouble "__MACOSX/" entries of archives made on a Mac become metadata rather than files.
    archive_read_set_options(reader.get(), "zip:mac-ext");
  } else {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  if (archive_read_open_filename(reader.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK)
    throw Pack::Problem(UNREADABLE);
  expand(reader.get(), dir, limits);
}

void Pack::unzip(const fs::path& zip, const fs::path& dir) {
  Archive::unpack(zip, dir, Archive::Format::Zip, {UNPACKED_MAX, ENTRIES_MAX, false});
}

void Pack::zip(const fs::path& dir, const fs::path& zip) {
  std::unique_ptr<archive, WriteArchive> writer(archive_write_new());
  archive_write_set_format_zip(writer.get());
  if (archive_write_open_filename(writer.get(), zip.c_str()) != ARCHIVE_OK) throw Problem(UNWRITABLE);
  try {
    compress(writer.get(), dir);
    if (archive_write_close(writer.get()) != ARCHIVE_OK) throw Problem(UNWRITABLE);
  } catch (...) {
    writer.reset();
    std::error_code error;
    fs::remove(zip, error);
    throw;
  }
}
