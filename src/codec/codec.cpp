#include "codec/codec.h"

#include <algorithm>

namespace qn::codec {

bool TypeMap::has(const std::string& name) const {
  return std::any_of(types_.begin(), types_.end(),
                     [&](const NamedType& t) { return t.name == name; });
}

void TypeMap::reserve(const std::string& name) { types_.push_back({name, {}, {}, {}}); }

void TypeMap::define(NamedType t) {
  for (auto& existing : types_) {
    if (existing.name == t.name) {
      existing = std::move(t);
      return;
    }
  }
  types_.push_back(std::move(t));
}

}  // namespace qn::codec
