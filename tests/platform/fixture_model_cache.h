// The tiny embedding model of tests/fixtures/embedding_model in the web view's cache, as a first
// launch leaves it: its files under the hub addresses the page asks for, so meaning search loads
// with no network at all (none is reachable from the tests, and a product build cannot be
// pointed at a stand-in hub).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qn::gtk {

// A page script that puts the model's files in the cache and returns how many it put.
inline std::string cache_model_files_script() {
  const std::filesystem::path model = std::filesystem::path(QN_SOURCE_DIR) /
                                      "tests/fixtures/embedding_model/Xenova/multilingual-e5-small";
  nlohmann::json files = nlohmann::json::object();
  for (const char* name :
       {"config.json", "tokenizer.json", "tokenizer_config.json", "onnx/model_quantized.onnx"}) {
    std::string bytes = test::read_file(model / name);
    files[name] = nlohmann::json(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  return "const files = " + files.dump() +
         ";"
         "const cache = await caches.open('transformers-cache');"
         "for (const [name, bytes] of Object.entries(files))"
         "  await cache.put('https://huggingface.co/Xenova/multilingual-e5-small/resolve/main/' + "
         "name, new Response(new Uint8Array(bytes)));"
         "return Object.keys(files).length";
}

}  // namespace qn::gtk
