// The update feed: what a feed document must hold and which addresses the updater fetches.
#include <gtest/gtest.h>

#include "bundle/UpdateFeed.h"
#include "bundle/Updater.h"

namespace {

// The feed's own address. A relative archive address resolves against it: "Quillo-0.2.0.tar.gz"
// takes the place of "feed.json" in the last segment, while "/files/Quillo.tar.gz" keeps only the
// scheme and host.
const std::string FEED = "https://example.org/quillo/feed.json";

} // namespace

TEST(UpdateFeed, ReadsAFeedWithAnAbsoluteOrRelativeArchiveAddress) {
  struct Case {
    std::string url;
    std::string resolved;
  } cases[] = {
      {"https://cdn.example.org/Quillo-0.2.0.tar.gz", "https://cdn.example.org/Quillo-0.2.0.tar.gz"},
      {"Quillo-0.2.0.tar.gz", "https://example.org/quillo/Quillo-0.2.0.tar.gz"},
      {"/files/Quillo.tar.gz", "https://example.org/files/Quillo.tar.gz"},
  };
  for (auto& c : cases) {
    // Only the url changes across the cases, so the other fields check that the parse copies them
    // unchanged. The ed25519 value is kept as the text given.
    auto feed = UpdateFeed::parse(R"({"version": "0.2.0", "url": ")" + c.url +
                                      R"(", "size": 1234, "ed25519": "c2ln", "notes": "Faster."})",
                                  FEED);
    EXPECT_EQ(feed.url, c.resolved) << c.url;
    EXPECT_EQ(feed.version, "0.2.0");
    EXPECT_EQ(feed.size, 1234u);
    EXPECT_EQ(feed.ed25519, "c2ln");
    EXPECT_EQ(feed.notes, "Faster.");
  }
}

// Each broken body must throw UpdateFeed::Invalid, and the reason only has to appear somewhere in
// its message, so messages can add context. The three "size" cases cover a missing, a negative and
// a zero size, so a size must be a positive number. A non-HTTPS archive address is refused whether
// its scheme is http or file.
TEST(UpdateFeed, RefusesBrokenFeedsWithTheReason) {
  struct Case {
    std::string body;
    std::string reason;
  } cases[] = {
      {"not json", "not a JSON object"},
      {"[1]", "not a JSON object"},
      {R"({"url": "a.tar.gz", "size": 1, "ed25519": "x"})", "no \"version\""},
      {R"({"version": 2, "url": "a.tar.gz", "size": 1, "ed25519": "x"})", "\"version\" is not a text"},
      {R"({"version": "2.0; rm -rf", "url": "a.tar.gz", "size": 1, "ed25519": "x"})", "is not a version"},
      {R"({"version": "0.2.0", "size": 1, "ed25519": "x"})", "no \"url\""},
      {R"({"version": "0.2.0", "url": "a.tar.gz", "ed25519": "x"})", "\"size\""},
      {R"({"version": "0.2.0", "url": "a.tar.gz", "size": -3, "ed25519": "x"})", "\"size\""},
      {R"({"version": "0.2.0", "url": "a.tar.gz", "size": 0, "ed25519": "x"})", "\"size\""},
      {R"({"version": "0.2.0", "url": "a.tar.gz", "size": 1})", "no \"ed25519\""},
      {R"({"version": "0.2.0", "url": "http://example.org/a.tar.gz", "size": 1, "ed25519": "x"})",
       "not offered over HTTPS"},
      {R"({"version": "0.2.0", "url": "file:///etc/passwd", "size": 1, "ed25519": "x"})",
       "not offered over HTTPS"},
  };
  for (auto& c : cases) {
    try {
      UpdateFeed::parse(c.body, FEED);
      // ADD_FAILURE records the failure without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted " << c.body;
    } catch (const UpdateFeed::Invalid& invalid) {
      EXPECT_NE(std::string(invalid.what()).find(c.reason), std::string::npos)
          << c.body << ": " << invalid.what();
    }
  }
}

TEST(UpdateFeed, FetchesOverHttpsOrFromThisMachineOnly) {
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://updates.example.org/feed.json", true},
      {"http://127.0.0.1:8080/feed.json", true},
      {"http://localhost/feed.json", true},
      {"http://[::1]:99/feed.json", true},
      {"http://updates.example.org/feed.json", false},
      {"http://127.example.org/feed.json", false},
      {"ftp://updates.example.org/feed.json", false},
      {"file:///tmp/feed.json", false},
      {"feed.json", false},
      {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(UpdateFeed::allowed(c.url), c.allowed) << c.url;
}

// A missing last check is due, 23.9 hours is not, and exactly 24 hours is due, so the boundary
// counts as due. A last check one hour in the future (-1) is also due.
TEST(UpdateSchedule, ACheckIsDueOnceADay) {
  Instant now = Clock::fromSeconds(1'780'000'000);
  struct Case {
    std::optional<double> hoursAgo;
    bool due;
  } cases[] = {{std::nullopt, true}, {0, false}, {23.9, false}, {24, true}, {72, true}, {-1, true}};
  for (auto& c : cases) {
    std::optional<Instant> last;
    if (c.hoursAgo)
      last = now -
             std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(*c.hoursAgo * 3600));
    // -99 in the failure message marks the case with no last check.
    EXPECT_EQ(Updater::due(last, now), c.due) << (c.hoursAgo ? *c.hoursAgo : -99);
  }
}
