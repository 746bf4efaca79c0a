// The page's files, built into the program.
#pragma once

#include <cstddef>
#include <vector>

namespace studio {

struct Asset {
  const char* name;  // file name; index.html is served at /
  const char* type;
  const char* data;
  size_t size;
};

const std::vector<Asset>& page_assets();

}  // namespace studio
