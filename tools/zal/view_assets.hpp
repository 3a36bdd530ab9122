// The page of zal view, built from tools/zal/view/ by esbuild and embedded in
// the tool (view_assets.cpp is generated at build time by view/embed.cmake).
#pragma once

#include <cstddef>

namespace zal_tool {

struct ViewAsset {
  const char* path;  // as requested: "/", "/view.js", ...
  const char* content_type;
  const unsigned char* data;
  std::size_t size;
};

extern const ViewAsset kViewAssets[];
extern const std::size_t kViewAssetCount;

}  // namespace zal_tool
