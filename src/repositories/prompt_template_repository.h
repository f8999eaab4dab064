// The store of prompt templates.
#pragma once

#include <cstdint>
#include <string>

#include "db/sqlite.h"
#include "error.h"

namespace qn {

class PromptTemplateRepository {
 public:
  // Unlinks the persona from every live template (stamping each); deleted templates keep
  // their link. Answers how many templates changed.
  static Result<uint32_t> clear_persona(const db::Connection& conn, const std::string& persona_id);
};

}  // namespace qn
