/*
 * Tests the pack checks one at a time on folders written by writePack: the validation order and
 * JSON decoding of Pack::manifest, the signature and file checks of Pack::verify, and the helpers
 * files, sha256, safe, older and Manifest::text. The table tests rebuild the pack folder for every
 * row, so each change starts from a fresh, freshly signed pack, and compare the first
 * Pack::Problem text with the expected one.
 */
#include <functional>

#include <gtest/gtest.h>

#include "characters/JsonFields.h"
#include "characters/Pack.h"
#include "characters/PackMaker.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class PackTest : public ::testing::Test {
protected:
  // The message of the Pack::Problem that `work` throws; "" when it succeeds.
  static std::string problem(const std::function<void()>& work) {
    // Only Pack::Problem is turned into text; exceptions of any other type escape to the test.
    try {
      work();
    } catch (const Pack::Problem& error) {
      return error.what();
    }
    return "";
  }

  TempHome home;
  KeyPair key;
  fs::path dir = home.root / "pack";
};

TEST_F(PackTest, ManifestChecksInOrder) {
  struct Case {
    json extra;
    std::string message;
  };
  // The rows pin rules and their order: the second row breaks both format and id yet expects the
  // format message, so format is checked first. Ids may hold lower-case letters, digits and a
  // non-leading hyphen, up to 40 characters. An entry that climbs, starts with a slash or holds a
  // backslash is reported as missing, while "./index.html" and an existing folder pass.
  const std::vector<Case> cases{
      {json::object(), ""},
      {{{"format", 2}, {"id", "Bad"}}, "unknown format 2"},
      {{{"format", 1.0}}, ""},
      {{{"id", "A"}}, "bad id A"},
      {{{"id", "-a"}}, "bad id -a"},
      {{{"id", std::string(41, 'a')}}, "bad id " + std::string(41, 'a')},
      {{{"id", std::string(40, 'a')}}, ""},
      {{{"id", "a-"}}, ""},
      {{{"id", "7"}}, ""},
      {{{"id", "a_b"}}, "bad id a_b"},
      {{{"renderer", "webgl"}, {"tier", "gold"}}, "bad renderer or tier"},
      {{{"tier", "gold"}}, "bad renderer or tier"},
      {{{"entry", "../index.html"}}, "missing entry ../index.html"},
      {{{"entry", "/index.html"}}, "missing entry /index.html"},
      {{{"entry", "sub\\index.html"}}, "missing entry sub\\index.html"},
      {{{"entry", "gone.html"}}, "missing entry gone.html"},
      {{{"entry", "./index.html"}}, ""},
      {{{"entry", "sub"}}, ""}, // an existing folder counts
  };
  for (auto& row : cases) {
    fs::remove_all(dir);
    PackRecipe recipe;
    // Gives the folder sub that the last row names as its entry.
    recipe.files["sub/a.txt"] = "a";
    recipe.extra = row.extra;
    // Written without a key: these rows expect Pack::manifest to check the manifest with no
    // signature file present.
    writePack(dir, recipe);
    EXPECT_EQ(problem([&] { Pack::manifest(dir); }), row.message) << row.extra.dump();
  }
}

TEST_F(PackTest, ManifestDecodingFailsOnWrongTypes) {
  // Each text breaks one type rule: a string format, a missing id, a numeric version, a numeric
  // name text, a fractional format, a number among the states, or files as an array instead of an
  // object; since format 1.0 passes in the test above, only a real fraction is refused.
  const std::vector<std::string> broken{
      "not json",
      "[1, 2]",
      R"({"format": "1", "id": "a", "version": "1", "name": {}, "tier": "free", "renderer": "svg", "entry": "x"})",
      R"({"format": 1, "version": "1", "name": {}, "tier": "free", "renderer": "svg", "entry": "x"})",
      R"({"format": 1, "id": "a", "version": 1, "name": {}, "tier": "free", "renderer": "svg", "entry": "x"})",
      R"({"format": 1, "id": "a", "version": "1", "name": {"en": 5}, "tier": "free", "renderer": "svg", "entry": "x"})",
      R"({"format": 1.5, "id": "a", "version": "1", "name": {}, "tier": "free", "renderer": "svg", "entry": "x"})",
      R"({"format": 1, "id": "a", "version": "1", "name": {}, "tier": "free", "renderer": "svg", "entry": "x",
          "states": ["idle", 3]})",
      R"({"format": 1, "id": "a", "version": "1", "name": {}, "tier": "free", "renderer": "svg", "entry": "x",
          "files": ["x"]})",
      // Well formed, but nested deeper than any reader should follow: refused before it is parsed.
      R"({"format": 1, "id": "a", "version": "1", "name": {}, "tier": "free", "renderer": "svg", "entry": "x",
          "later": )" + std::string(600, '[') + std::string(600, ']') + "}",
  };
  for (auto& text : broken) {
    writeFile(dir / "manifest.json", text);
    EXPECT_THROW(Pack::manifest(dir), DecodingError) << text;
  }
  fs::remove(dir / "manifest.json");
  // With no manifest file only some std::exception is required, not a DecodingError.
  EXPECT_THROW(Pack::manifest(dir), std::exception);
}

TEST_F(PackTest, ManifestWritesBackItsKeys) {
  PackRecipe recipe;
  recipe.extra = {{"description", {{"en", "Types"}}}, {"states", {"idle"}}, {"unknown", true}};
  writePack(dir, recipe);
  // json() writes back the optional description and states along with the required keys but drops
  // keys it doesn't know, so only "unknown" is erased from the expected value.
  json written = Pack::manifest(dir).json();
  json expected = recipe.manifest();
  expected.erase("unknown");
  EXPECT_EQ(written, expected);
}

// Each row changes a freshly signed pack and names the message verification must give ("" = it passes).
TEST_F(PackTest, VerifyReportsTheFirstFailure) {
  KeyPair stranger;
  // resign stores the signature without the trailing line break that writePack adds, which lets
  // the second row show that both forms pass.
  auto resign = [&](const std::string& manifest) {
    writeFile(dir / "manifest.json", manifest);
    writeFile(dir / "signature", key.sign(manifest));
  };
  // relist re-signs the changed, compactly dumped manifest, so the signature still matches and the
  // row reaches the later checks.
  auto relist = [&](const std::function<void(json&)>& change) {
    json manifest = json::parse(readFile(dir / "manifest.json"));
    change(manifest);
    resign(manifest.dump());
  };
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string message;
  };
  // A bad signature wins over an unknown format, and re-indenting signed JSON breaks the
  // signature, so the signature is checked on the raw bytes before the manifest is read. A missing
  // or empty file list, or one without the entry file, gives "no file list". Only the top-level
  // signature file is exempt from the list, and empty folders don't count.
  const std::vector<Case> cases{
      {"untouched, signature followed by a line break", [] {}, ""},
      {"signature without a line break", [&] { resign(readFile(dir / "manifest.json")); }, ""},
      {"no signature file", [&] { fs::remove(dir / "signature"); }, "signature doesn't match"},
      {"empty signature", [&] { writeFile(dir / "signature", ""); }, "signature doesn't match"},
      {"signature not base64", [&] { writeFile(dir / "signature", "not*base64!"); },
       "signature doesn't match"},
      {"blank inside the signature",
       [&] {
         std::string text = key.sign(readFile(dir / "manifest.json"));
         // A blank inside the base64 text must fail; only a trailing line break is tolerated.
         writeFile(dir / "signature", text.substr(0, 10) + " " + text.substr(10));
       },
       "signature doesn't match"},
      {"signed by another key",
       [&] { writeFile(dir / "signature", stranger.sign(readFile(dir / "manifest.json"))); },
       "signature doesn't match"},
      {"manifest re-indented after signing",
       [&] { writeFile(dir / "manifest.json", json::parse(readFile(dir / "manifest.json")).dump(4)); },
       "signature doesn't match"},
      {"bad signature and unknown format",
       [&] {
         json manifest = json::parse(readFile(dir / "manifest.json"));
         manifest["format"] = 9;
         writeFile(dir / "manifest.json", manifest.dump());
       },
       "signature doesn't match"},
      {"signed unknown format", [&] { relist([](json& m) { m["format"] = 9; }); }, "unknown format 9"},
      {"manifest not JSON but signed", [&] { resign("{oops"); }, "(decoding error)"},
      {"no file list", [&] { relist([](json& m) { m.erase("files"); }); }, "no file list"},
      {"empty file list", [&] { relist([](json& m) { m["files"] = json::object(); }); }, "no file list"},
      {"entry not listed", [&] { relist([](json& m) { m["files"].erase("index.html"); }); }, "no file list"},
      {"manifest listed too",
       [&] { relist([](json& m) { m["files"]["manifest.json"] = std::string(64, '0'); }); },
       "files differ from the manifest"},
      {"hidden extra file", [&] { writeFile(dir / ".hidden", "x"); }, "files differ from the manifest"},
      {"listed file missing", [&] { fs::remove(dir / "img/b.png"); }, "files differ from the manifest"},
      {"a nested file called signature is not exempt", [&] { writeFile(dir / "img/signature", "x"); },
       "files differ from the manifest"},
      {"empty subfolder", [&] { fs::create_directories(dir / "empty/deeper"); }, ""},
      {"link pointing inside", [&] { fs::create_symlink("index.html", dir / "img/alias.html"); },
       "link alias.html"},
      {"upper-case digest",
       [&] {
         relist([](json& m) {
           std::string upper = m["files"]["index.html"];
           // Upper-casing the hex digest must count as a change, so digests match only as
           // lower-case text.
           for (auto& c : upper) c = static_cast<char>(toupper(c));
           m["files"]["index.html"] = upper;
         });
       },
       "index.html was changed"},
      {"two changed files: the first in sorted order",
       [&] {
         writeFile(dir / "index.html", "<html>changed</html>");
         // Both files change; img/b.png sorts before index.html, so it is the one named.
         writeFile(dir / "img/b.png", "changed");
       },
       "img/b.png was changed"},
  };
  for (auto& row : cases) {
    fs::remove_all(dir);
    PackRecipe recipe;
    recipe.files["img/b.png"] = "png";
    writePack(dir, recipe, &key);
    row.change();
    std::string message;
    try {
      Pack::verify(dir, key.publicKey);
    } catch (const Pack::Problem& error) {
      message = error.what();
    } catch (const DecodingError&) {
      // Mapped to a marker so decoding failures fit the same table of messages.
      message = "(decoding error)";
    }
    EXPECT_EQ(message, row.message) << row.name;
  }
}

TEST_F(PackTest, FilesListsRegularFilesSortedWithHiddenOnes) {
  writeFile(dir / "b.txt", "b");
  writeFile(dir / "a/z.txt", "z");
  writeFile(dir / ".hidden", "h");
  writeFile(dir / "B.txt", "B");
  writeFile(dir / "é.txt", "e");
  fs::create_directories(dir / "empty");
  // The expected order is by bytes: a dot before upper case, upper case before lower case, and the
  // two-byte UTF-8 é after all ASCII; the empty folder is left out because only regular files are
  // listed.
  EXPECT_EQ(Pack::files(dir), (std::vector<std::string>{".hidden", "B.txt", "a/z.txt", "b.txt", "é.txt"}));
  // A missing folder gives an empty list rather than an error.
  EXPECT_EQ(Pack::files(home.root / "missing"), std::vector<std::string>{});
  fs::create_symlink("/etc", dir / "a" / "out");
  // A symlink anywhere below the folder throws, and the message names the link's file name.
  EXPECT_EQ(problem([&] { Pack::files(dir); }), "link out");
}

TEST_F(PackTest, Sha256IsLowerCaseHex) {
  writeFile(dir / "abc", "abc");
  EXPECT_EQ(Pack::sha256(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A missing file throws rather than giving an empty digest.
  EXPECT_THROW(Pack::sha256(dir / "missing"), std::exception);
}

TEST_F(PackTest, SafePaths) {
  // Safe paths are relative and use forward slashes: "." segments and doubled slashes pass, while
  // an empty path, a leading slash, a backslash or a segment that is exactly ".." fails, which is
  // why "..a/b" and "a/..b" pass.
  const std::vector<std::pair<std::string, bool>> cases{
      {"index.html", true}, {"./index.html", true}, {"a//b.png", true}, {"a/.hidden", true},
      {"", false},          {"/index.html", false}, {"a\\b", false},    {"..", false},
      {"a/../b", false},    {"a/..", false},        {"..a/b", true},    {"a/..b", true},
  };
  for (auto& [path, safe] : cases) EXPECT_EQ(Pack::safe(path), safe) << path;
}

TEST_F(PackTest, OlderComparesDottedNumbers) {
  struct Case {
    std::string a, b;
    bool older;
  };
  // Parts compare as numbers, so "1.9" is older than "1.10", and missing trailing parts count as
  // zero, so "1.2" and "1.2.0" are equal both ways. "1.x" is older than "1.0" in neither
  // direction, "" is older than "0.1", "-1" is older than "0", and the twenty-digit row fixes the
  // result for a part too large for any integer type.
  const std::vector<Case> cases{
      {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false},
      {"1.9", "1.10", true},   {"1.10", "1.9", false},
      {"2", "10", true},       {"1.x", "1.0", false},
      {"1.0", "1.x", false},   {"1..2", "1.2", false},
      {"0", "", false},        {"", "0.1", true},
      {"+2", "2", false},      {"-1", "0", true},
      {"1.2", "1.2.1", true},  {"99999999999999999999", "1", true},
      {"1.0.0", "1", false},
  };
  for (auto& row : cases) EXPECT_EQ(Pack::older(row.a, row.b), row.older) << row.a << " vs " << row.b;
}

TEST_F(PackTest, ManifestTextFallsBackToEnglish) {
  Pack::Texts names{{"en", "Typist"}, {"de", "Tipper"}};
  // The asked language wins, then English, then whatever entry exists, as the third call shows; no
  // texts or an empty map give an empty string.
  EXPECT_EQ(Pack::Manifest::text(names, "fr"), "Typist");
  EXPECT_EQ(Pack::Manifest::text(names, "de"), "Tipper");
  EXPECT_EQ(Pack::Manifest::text(Pack::Texts{{"de", "Tipper"}}, "fr"), "Tipper");
  EXPECT_EQ(Pack::Manifest::text(std::nullopt, "en"), "");
  EXPECT_EQ(Pack::Manifest::text(Pack::Texts{}, "en"), "");
}

} // namespace
