// Agent icons as data: attributes, colours, the art of an SVG text, the layout, and the icon files.
#include <gtest/gtest.h>

#include "sessions/Agents.h"
#include "support/TempHome.h"

namespace {

void expectColor(const std::optional<Color>& color, double red, double green, double blue,
                 const std::string& what) {
  ASSERT_TRUE(color) << what;
  EXPECT_NEAR(color->red, red, 1e-9) << what;
  EXPECT_NEAR(color->green, green, 1e-9) << what;
  EXPECT_NEAR(color->blue, blue, 1e-9) << what;
  EXPECT_EQ(color->alpha, 1.0) << what;
}

std::string svg(const std::string& paths) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">" + paths + "</svg>";
}

} // namespace

TEST(Agents, Attribute) {
  struct Case {
    const char* name;
    const char* element;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"d", "<path d=\"M0 0\" fill=\"#fff\"", "M0 0"},
      {"fill", "<path d=\"M0 0\" fill=\"#fff\"", "#fff"},
      {"d", "<path fill=\"#fff\" d=\"M1 1\"", "M1 1"},
      {"d", "<path\n    fill=\"#fff\"\n    d=\"M1 1\"", "M1 1"}, // on their own lines, indented by blanks
      {"d", "<path\nd=\"M1 1\"", {}},                            // no blank before it
      {"d", "<path\td=\"M1 1\"", {}},
      {"d", "<path d='M1 1'", {}},
      {"d", "<path d=\"M1 1", {}}, // no closing quote
      {"d", "<path data-d=\"1\" d=\"2\"", "2"},
      {"d", "<path d = \"M1 1\"", {}},
      {"fill", "<path d=\"M0 0\"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Agents::attribute(c.name, c.element), c.value) << c.element;
}

TEST(Agents, Hex) {
  expectColor(Agents::hex("#D97757"), 0xd9 / 255.0, 0x77 / 255.0, 0x57 / 255.0, "#D97757");
  expectColor(Agents::hex("#abc"), 0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0, "#abc");
  expectColor(Agents::hex("#ABCDEF"), 0xab / 255.0, 0xcd / 255.0, 0xef / 255.0, "#ABCDEF");
  // Any four characters are expanded: the first one is dropped whatever it is.
  expectColor(Agents::hex("xabc"), 0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0, "xabc");
  expectColor(Agents::hex("\u00e9abc"), 0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0, "four characters");
  for (const char* none : {"#abcd", "abc", "", "#", "#12345", "#1234567", "#gggggg", "#12 456", "#+12345",
                           "black", "red", "none", "currentColor", "rgb(0,0,0)", "#\xc3\xa9\xc3\xa9"})
    EXPECT_FALSE(Agents::hex(none)) << none;
}

TEST(Agents, DarknessThreshold) {
  struct Case {
    const char* fill;
    bool black;
  };
  const Case cases[] = {
      {"#000000", true},  {"#000", true},     {"#0c0c0c", true}, // 0.141
      {"#0d0d0d", false},                                        // 0.153
      {"#260000", true},                                         // 0.149, all in one channel
      {"#270000", false},                                        // 0.153
      {"#ffffff", false}, {"#D97757", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Agents::isBlack(*Agents::hex(c.fill)), c.black) << c.fill;
}

TEST(Agents, ArtColour) {
  struct Case {
    std::string paths;
    std::optional<std::string> color; // the hex text of the expected colour, "label", or none for black art
  };
  const std::string square = " d=\"M0 0H10V10H0Z\"";
  const Case cases[] = {
      {"<path fill=\"#D97757\"" + square + "/>", "#D97757"},
      {"<path" + square + "/><path" + square + "/>", {}},
      {"<path fill=\"black\"" + square + "/><path fill=\"#000\"" + square + "/>", {}},
      {"<path fill=\"#0c0c0c\"" + square + "/>", {}},
      {"<path fill=\"#0d0d0d\"" + square + "/>", "#0d0d0d"},
      {"<path" + square + "/><path fill=\"#D97757\"" + square + "/>", "#D97757"},
      // A fill that names no colour we read still counts as a colour of its own: the label colour.
      {"<path fill=\"none\"" + square + "/><path" + square + "/>", "label"},
      {"<path fill=\"currentColor\"" + square + "/>", "label"},
      // The fill of a dropped outline does not count.
      {"<path fill=\"#D97757\" d=\"M0 0 l10 0\"/><path" + square + "/>", {}},
  };
  for (const auto& c : cases) {
    auto art = Agents::read(svg(c.paths));
    ASSERT_TRUE(art) << c.paths;
    if (!c.color) {
      EXPECT_FALSE(art->color) << c.paths;
    } else if (*c.color == "label") {
      ASSERT_TRUE(art->color) << c.paths;
      EXPECT_TRUE(art->color->followsTheme) << c.paths;
    } else {
      auto want = *Agents::hex(*c.color);
      expectColor(art->color, want.red, want.green, want.blue, c.paths);
      EXPECT_FALSE(art->color->followsTheme);
    }
  }
}

TEST(Agents, ArtShape) {
  // Usable outlines are joined in document order; other elements and unusable outlines add nothing.
  auto art = Agents::read(svg("<g transform=\"scale(2)\"><circle cx=\"50\" cy=\"50\" r=\"50\"/>"
                              "<path d=\"M0 0 L10 0 10 10 Z\"/>\n"
                              "<path d=\"M0 0 l100 100\"/>"
                              "<rect width=\"100\" height=\"100\"/>"
                              "<path\n  fill=\"#000\"\n  d=\"M20 0 L24 12\"/></g>"));
  ASSERT_TRUE(art);
  EXPECT_EQ(art->shape.size(), 6u);
  EXPECT_DOUBLE_EQ(art->box.width(), 24);
  EXPECT_DOUBLE_EQ(art->box.height(), 12);

  // The last element may run to the end of the text.
  EXPECT_TRUE(Agents::read("<path d=\"M0 0 L1 1\""));

  for (const char* none : {
           "<svg><circle r=\"5\"/></svg>",        // no path element
           "<svg><path fill=\"#fff\"/></svg>",    // no path data
           "<svg><path d=\"M0 0 l1 1\"/></svg>",  // outside the subset
           "<svg><path d=\"\"/></svg>",           // empty
           "<svg><path\nd=\"M0 0 L1 1\"/></svg>", // the attribute is not found at a line's start
           "<svg><path d=\"M5 5\"/></svg>",       // a lone point: nothing to scale to a size
           "<svg><path d=\"M5 5 Z M5 5\"/></svg>",
       })
    EXPECT_FALSE(Agents::read(none)) << none;
}

TEST(Agents, Fit) {
  // A 24 × 12 box at size 14: scaled by 14/24, 7 high, 3.5 above and below.
  auto fit = Agents::fit({0, 0, 24, 12}, 14);
  EXPECT_DOUBLE_EQ(fit.scale, 14.0 / 24);
  EXPECT_DOUBLE_EQ(fit.x, 0);
  EXPECT_DOUBLE_EQ(fit.y, 3.5);
  EXPECT_DOUBLE_EQ(fit.scale * 12 + fit.y, 10.5);

  // A box away from the origin, taller than wide: its corners land centred horizontally.
  SvgPath::Box box{10, 20, 22, 44};
  fit = Agents::fit(box, 16);
  EXPECT_DOUBLE_EQ(fit.scale, 16.0 / 24);
  EXPECT_DOUBLE_EQ(fit.scale * box.minX + fit.x, 4);
  EXPECT_DOUBLE_EQ(fit.scale * box.maxX + fit.x, 12);
  EXPECT_DOUBLE_EQ(fit.scale * box.minY + fit.y, 0);
  EXPECT_DOUBLE_EQ(fit.scale * box.maxY + fit.y, 16);
}

TEST(Agents, Key) {
  EXPECT_EQ(Agents::key("claude", 14), "claude@14.0");
  EXPECT_EQ(Agents::key("claude", 14.5), "claude@14.5");
  EXPECT_EQ(Agents::key("codex", 0.1), "codex@0.1");
  EXPECT_EQ(Agents::key("grok", 16.25), "grok@16.25");
}

TEST(Agents, Load) {
  TempHome home;
  home.write(home.web() / "agents" / "claude.svg", svg("<path fill=\"#D97757\" d=\"M0 0H24V12H0Z\"/>"));
  home.write(home.web() / "agents" / "broken.svg", "<path d=\"M0 0 L1 1\" fill=\"\xff\"/>");
  home.write(home.web() / "outside.svg", "<path d=\"M0 0 L1 1\"/>");
  EXPECT_EQ(Agents::file("claude"), home.web() / "agents" / "claude.svg");

  auto art = Agents::load("claude");
  ASSERT_TRUE(art);
  EXPECT_TRUE(art->color);
  EXPECT_FALSE(Agents::load("codex"));  // no file
  EXPECT_FALSE(Agents::load("broken")); // not UTF-8
  // An id names a file in the icon folder only.
  for (const char* id : {"../outside", "", ".", ".."}) EXPECT_FALSE(Agents::load(id)) << id;
}
