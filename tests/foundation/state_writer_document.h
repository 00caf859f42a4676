#pragma once
// The document the killed-writer test and its writer program share: one generation of a state
// file whose every entry carries the generation number and a time stamp with microseconds.

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>

namespace state_writer_document {

inline boost::json::object document(std::int64_t generation) {
  boost::json::object items;
  for (int i = 0; i < 300; ++i) {
    const std::string key = "fp-" + std::to_string(i);
    items[key] = boost::json::object{{"fingerprint", key},
                                     {"client_name", "Client é " + std::to_string(i)},
                                     {"ranged_at", 1734567890.123456 + generation * 0.000001 + i},
                                     {"generation", generation}};
  }
  return boost::json::object{{"generation", generation}, {"items", std::move(items)}};
}

}  // namespace state_writer_document
