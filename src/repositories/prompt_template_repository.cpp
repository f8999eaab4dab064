#include "repositories/prompt_template_repository.h"

namespace qn {

Result<uint32_t> PromptTemplateRepository::clear_persona(const db::Connection& conn,
                                                         const std::string& persona_id) {
  QN_TRY(auto stmt, conn.prepare("UPDATE prompt_templates SET persona_id = NULL, "
                                 "local_updated_at = CURRENT_TIMESTAMP WHERE persona_id = ?1 AND "
                                 "is_deleted = 0"));
  QN_CHECK(stmt.bind(1, persona_id));
  QN_CHECK(stmt.exec());
  return static_cast<uint32_t>(conn.changes());
}

}  // namespace qn
