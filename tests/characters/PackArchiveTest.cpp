/*
 * Runs Pack::zip and Pack::unzip on real archives in a temporary home. A round trip must give back
 * a folder with the same tree that still verifies with the fixture's key. Archives built entry by
 * entry with writeZip must either unpack into sandbox/out/pack or be refused with a Pack::Problem
 * whose text names the fault. Each hostile row rebuilds the sandbox, then checks that nothing
 * appeared outside out/pack and that neither escape target exists.
 */
#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "characters/Pack.h"
#include "characters/PackMaker.h"
#include "platform/Paths.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

class PackArchiveTest : public ::testing::Test {
protected:
  // Every path below `folder`, relative to it, sorted.
  static std::vector<std::string> tree(const fs::path& folder) {
    // Folders are listed as well as files, and a symlinked folder is not entered because the
    // iterator is built without follow_directory_symlink; sorting removes the iterator's
    // unspecified order so two trees compare equal.
    std::vector<std::string> paths;
    for (auto& item : fs::recursive_directory_iterator(folder))
      paths.push_back(item.path().lexically_relative(folder));
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  TempHome home;
  KeyPair key;
  // The archive unpacks into sandbox/out/pack; nothing may appear anywhere else in the sandbox.
  fs::path sandbox = home.root / "sandbox";
  fs::path target = sandbox / "out" / "pack";
  fs::path zip = home.root / "test.quillo";
};

TEST_F(PackArchiveTest, ZipAndUnzipKeepAPackVerifiable) {
  PackRecipe recipe;
  recipe.files["img/a.png"] = std::string("\x89PNG\0\1", 6);
  recipe.files[".hidden/x.js"] = "x";
  writePack(home.root / "source", recipe, &key);
  // Made after writePack and outside the manifest, so the tree comparison below proves that an
  // empty folder survives the round trip.
  fs::create_directories(home.root / "source" / "empty");
  Pack::zip(home.root / "source", zip);
  Pack::unzip(zip, target);
  EXPECT_EQ(Pack::verify(target, key.publicKey).id, "alpha");
  EXPECT_EQ(tree(target), tree(home.root / "source"));
  EXPECT_EQ(readFile(target / "img/a.png"), recipe.files["img/a.png"]);
}

TEST_F(PackArchiveTest, UnzipAcceptsDotAndFolderEntries) {
  // writeZip stores names exactly as given, so unzip must fold "./" and the doubled slash away:
  // the expected tree has no "." entry and lists "sub" once.
  writeZip(zip, {{"./", "", AE_IFDIR}, {"./a.txt", "a"}, {"sub/", "", AE_IFDIR}, {"sub//b.txt", "b"}});
  Pack::unzip(zip, target);
  EXPECT_EQ(tree(target), (std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}));
}

TEST_F(PackArchiveTest, HostileArchivesAreRefusedWithoutWritingOutside) {
  const std::string absolute = (home.root / "absolute.txt").string();
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string message;
  };
  const std::vector<Case> cases{
      {"climbing entry",
       [&] {
         writeZip(zip, {{"ok.txt", "ok"}, {"../evil.txt", "evil"}});
       },
       "unsafe path in the archive: ../evil.txt"},
      {"climbing deeper",
       [&] {
         writeZip(zip, {{"a/../../../evil.txt", "evil"}});
       },
       "unsafe path in the archive: a/../../../evil.txt"},
      {"absolute entry",
       [&] {
         writeZip(zip, {{absolute, "evil"}});
       },
       "unsafe path in the archive: " + absolute},
      {"link out then a file through it",
       [&] {
         // From the link at sandbox/out/pack/out, "../.." resolves to sandbox, so the second entry
         // would land at sandbox/evil.txt; the expected message names the link, so the refusal
         // must come before anything is written through it.
         writeZip(zip, {{"out", "", AE_IFLNK, "../.."}, {"out/evil.txt", "evil"}});
       },
       "link in the archive: out"},
      {"link inside",
       [&] {
         writeZip(zip, {{"a.txt", "a"}, {"b.txt", "", AE_IFLNK, "a.txt"}});
       },
       "link in the archive: b.txt"},
      {"device file",
       [&] {
         writeZip(zip, {{"dev", "x"}});
         // writeZip can only store a regular file here, so the entry's central-directory mode is
         // rewritten to a character device afterwards.
         setZipFileType(zip, "dev", S_IFCHR);
       },
       "special file in the archive: dev"},
      {"repeated name",
       [&] {
         writeZip(zip, {{"a.txt", "first"}, {"./a.txt", "second"}});
       },
       "repeated name in the archive: ./a.txt"},
      {"file and folder of one name",
       [&] {
         writeZip(zip, {{"a", "file"}, {"a/", "", AE_IFDIR}});
       },
       "repeated name in the archive: a/"},
      {"control characters in a name are not shown",
       [&] {
         writeZip(zip, {{"../a\nb", "x"}});
       },
       "unsafe path in the archive: ../a?b"},
      {"zip bomb",
       [&] {
         // (64 << 20) + 1 is 67108865 bytes, one byte over the 64 MiB limit, in a single entry.
         writeZip(zip, {{"zeros", std::string((64u << 20) + 1, '\0')}});
       },
       "the archive unpacks to more than 64 MiB"},
      {"bombs spread over files",
       [&] {
         // Five entries of 14 MiB each stay under the limit one by one but total 70 MiB, so only a
         // sum over all entries refuses them.
         std::vector<ZipEntry> entries;
         for (int i = 0; i < 5; ++i)
           entries.push_back({"part" + std::to_string(i), std::string(14u << 20, 'x')});
         writeZip(zip, entries);
       },
       "the archive unpacks to more than 64 MiB"},
      {"too many entries",
       [&] {
         std::vector<ZipEntry> entries;
         for (size_t i = 0; i <= Pack::ENTRIES_MAX; ++i) entries.push_back({"f" + std::to_string(i), ""});
         writeZip(zip, entries);
       },
       "the archive holds more than 10000 entries"},
      {"truncated archive",
       [&] {
         writeZip(zip, {{"a.txt", std::string(5000, 'a')}, {"b.txt", std::string(5000, 'b')}});
         std::string bytes = readFile(zip);
         writeFile(zip, bytes.substr(0, bytes.size() / 2));
       },
       "unpacking failed"},
      {"not an archive", [&] { writeFile(zip, "just text, not a zip"); }, "unpacking failed"},
      {"no archive", [&] { fs::remove(zip); }, "unpacking failed"},
  };
  for (auto& row : cases) {
    // Each row starts from a sandbox that holds only the empty out folder, so files left by an
    // earlier row can't count against this one.
    fs::remove_all(sandbox);
    fs::create_directories(sandbox / "out");
    row.make();
    std::string message;
    try {
      // message stays empty when unzip succeeds, so an archive that should have been refused fails
      // the comparison under its row name.
      Pack::unzip(zip, target);
    } catch (const Pack::Problem& error) {
      message = error.what();
    }
    EXPECT_EQ(message, row.message) << row.name;
    for (auto& path : tree(sandbox))
      EXPECT_TRUE(path == "out" || path.starts_with("out/pack")) << row.name << ": " << path;
    EXPECT_FALSE(fs::exists(absolute)) << row.name;
    EXPECT_FALSE(fs::exists(home.root / "evil.txt")) << row.name;
  }
}

// A symlink named img already sits in the target and points at sandbox/elsewhere; unzip must throw
// rather than write img/a.png through it, which is why elsewhere must stay empty.
TEST_F(PackArchiveTest, UnzipNeverFollowsALinkAlreadyInTheFolder) {
  fs::create_directories(target);
  fs::create_directories(sandbox / "elsewhere");
  fs::create_directory_symlink(sandbox / "elsewhere", target / "img");
  writeZip(zip, {{"img/a.png", "png"}});
  EXPECT_THROW(Pack::unzip(zip, target), Pack::Problem);
  EXPECT_TRUE(fs::is_empty(sandbox / "elsewhere"));
}

} // namespace
