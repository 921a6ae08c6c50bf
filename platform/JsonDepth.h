#pragma once
// A bound on how deeply a JSON text nests its lists and objects, checked on the text before it is
// parsed. The JSON library parses without recursion, but copying, comparing and writing a value recurse
// once per level: a small file nested a hundred thousand levels deep would overflow the stack there.
#include <cstddef>
#include <string_view>

// Deeper than any document Quillo reads or writes, and far from what a stack can hold.
inline constexpr std::size_t JSON_DEPTH_MAX = 512;

// False when `text` opens more than `limit` lists and objects inside each other (brackets inside texts
// do not count). Says nothing else about the text: a text that is no JSON at all passes.
bool jsonDepthWithin(std::string_view text, std::size_t limit = JSON_DEPTH_MAX);
