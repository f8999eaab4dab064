// Listing the template library as the page asks for it: 5,000 templates of 30 tags each, and
// 1,000 folders, read and parsed by the store, then also written as the command's JSON answer.
// The reference is stepping the same query over the same rows without reading them, which
// tells how fast this machine and SQLite are right now.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "bench_support.h"
#include "codec/codec.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "repositories/prompt_template_repository.h"
#include "repositories/template_folder_repository.h"

using namespace qn;
using bench::check;
using bench::temp_dir;
using Clock = std::chrono::steady_clock;

namespace {
double ms(Clock::time_point a) {
  return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

// The best of several runs: the figure least disturbed by the rest of the machine.
template <typename F>
double best_ms(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    f();
    best = std::min(best, ms(t));
  }
  return best;
}

// Steps a query to its end without reading a column.
void step_all(const db::Connection& c, const char* sql) {
  auto stmt = *c.prepare(sql);
  while (*stmt.step()) {
  }
}

const char* CATEGORIES[] = {"SUBJECT", "HAIR_STYLE", "LIGHTING_COLOR", "COMPOSITION", nullptr};
const char* WORDS[] = {"long flowing hair", "soft rim light",    "{subject}",    "film grain",
                       "golden hour",       "close-up portrait", "denim jacket", "bokeh"};
}  // namespace

int main() {
  auto dir = temp_dir();
  auto pool = db::DbPool::create((dir / "quillnook.db").string());
  auto conn = std::move(*pool->get());
  const auto& c = *conn;
  check(db::run_migrations(c), "migrate");

  check(c.exec("BEGIN"), "begin");
  for (int i = 0; i < 5000; ++i) {
    NewPromptTemplate t;
    t.title = "Template " + std::to_string(i);
    t.description = "A saved basket";
    for (int k = 0; k < 30; ++k) {
      PromptTemplateTag tag;
      tag.text = std::string(WORDS[(i + k) % 8]) + " " + std::to_string(k);
      if (const char* cat = CATEGORIES[k % 5]) tag.category = cat;
      if (k % 2) tag.translation = "\xE9\x95\xB7\xE3\x81\x84\xE9\xAB\xAA " + std::to_string(k);
      t.tags.push_back(std::move(tag));
    }
    t.variables = {"subject"};
    check(PromptTemplateRepository::create(c, t).ok() ? Status() : AppError::io("create"),
          "create template");
  }
  for (int i = 0; i < 1000; ++i) {
    std::optional<std::string> parent;
    NewTemplateFolder f{parent, "Folder " + std::to_string(i)};
    auto made = TemplateFolderRepository::create(c, f);
    check(made.ok() ? Status() : made.error(), "create folder");
  }
  check(c.exec("COMMIT"), "commit");

  double ref_ms = best_ms(10, [&] {
    step_all(c, "SELECT id FROM prompt_templates WHERE is_deleted = 0 ORDER BY created_at DESC");
  });
  // Twice: with the allocator's defaults, and with the process's own allocator settings (as
  // the program and the devserver start); each on this thread and on a thread of its own, as
  // the command thread that answers the page. On a machine where a fresh page is dear,
  // returning freed memory to the system after every large answer costs more than the work.
  auto series = [&](const char* allocator) {
    auto measure = [&](const char* where) {
      size_t count = 0, bytes = 0;
      double list_ms = best_ms(10, [&] {
        auto list = PromptTemplateRepository::list(c);
        check(list.ok() ? Status() : list.error(), "list templates");
        count = list->size();
      });
      double answer_ms = best_ms(10, [&] {
        auto list = PromptTemplateRepository::list(c);
        check(list.ok() ? Status() : list.error(), "list templates");
        bytes = codec::to_json_text(*list).size();
      });
      std::printf(
          "[%s, %s] list %zu templates of 30 tags: %.1f ms (goal < 50 ms; reference: stepping "
          "the query %.1f ms); with the answer written as JSON (%.1f MB): %.1f ms\n",
          allocator, where, count, list_ms, ref_ms, static_cast<double>(bytes) / 1e6, answer_ms);
    };
    measure("main thread");
    std::thread([&] { measure("own thread"); }).join();
  };
  series("allocator defaults");
  configure_process_allocator();
  series("process settings");

  size_t bytes = 0;
  double folders_ms = best_ms(20, [&] {
    auto list = TemplateFolderRepository::list(c);
    check(list.ok() ? Status() : list.error(), "list folders");
    bytes = codec::to_json_text(*list).size();
  });
  double folders_ref_ms = best_ms(20, [&] {
    step_all(c,
             "SELECT id FROM template_folders WHERE is_deleted = 0 "
             "ORDER BY name COLLATE NOCASE ASC, id ASC");
  });
  std::printf(
      "list 1,000 folders, read and written as JSON: %.2f ms (goal < 10 ms; reference: stepping "
      "the query %.2f ms)\n",
      folders_ms, folders_ref_ms);
  std::filesystem::remove_all(dir);
}
