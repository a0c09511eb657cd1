#pragma once
// The cases shared with the page's tests, read from tests/vectors.

#include <fstream>
#include <string>

#include "core/strict_json.h"

namespace reduri::test {

// Members keep the order in which the file lists them.
inline Json load_vectors(const std::string& file) {
  std::ifstream in(std::string(REDURI_VECTORS_DIR) + "/" + file);
  return Json::parse(in);
}

}  // namespace reduri::test
