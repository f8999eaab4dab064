// Text from the page or the disk that the shell side reads: JSON with repeated keys, the
// secrets item, HTML inline scripts, page and asset paths, file-system paths and the
// arguments of the shell's own commands. Nothing may crash; scope checks never admit a path
// outside the data folder.
//
// Input: one selector byte, then the text.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "codec/json_text.h"
#include "secure_storage/vault.h"
#include "shell/page/assets.h"
#include "shell/page/page_serving.h"
#include "shell/path_scope.h"
#include "shell/shell_plugins.h"

namespace {

namespace fs = std::filesystem;

fs::path data_dir;
qn::page::MemoryAssets* page = nullptr;

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "fuzz_shell_input: %s\n", what);
    abort();
  }
}

bool inside(const fs::path& p) {
  fs::path rel = p.lexically_relative(fs::canonical(data_dir));
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "qn-fuzz-XXXXXX").string();
  check(mkdtemp(tmpl.data()) != nullptr, "no temporary folder");
  data_dir = fs::path(tmpl) / "com.quillnook.app";
  fs::create_directories(data_dir / "images" / "a");
  fs::create_directories(fs::path(tmpl) / "outside");
  page = new qn::page::MemoryAssets(
      {{"/index.html", "<html><script>x()</script></html>"}, {"/assets/a.js", "a"}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  char selector = static_cast<char>(bytes[0]);
  std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (selector) {
    case 'j': {
      auto v = qn::codec::parse_json(text);
      auto o = qn::codec::parse_json_ordered(text);
      check(v.ok() == o.ok(), "the two parsers disagree");
      if (v.ok()) (void)qn::codec::describe_value(*v);
      break;
    }
    case 's':
      (void)qn::parse_secrets(text);
      break;
    case 'h':
      (void)qn::page::inline_scripts(text);
      break;
    case 'u': {
      auto r = qn::page::resolve_asset(*page, text, qn::page::APP_ORIGIN);
      check(r.header("Content-Type") != nullptr, "an answer without a type");
      break;
    }
    case 'a': {
      auto f = qn::path_scope::resolve_asset_request(data_dir, text);
      if (f.status == 200) check(inside(f.path), "an asset outside the data folder");
      break;
    }
    case 'f': {
      auto r = qn::path_scope::resolve_fs_path(data_dir, text, true);
      if (r.ok()) check(inside(*r) || *r == fs::canonical(data_dir), "a path outside");
      break;
    }
    case 'p': {
      // "<command>\n<args>"; write and mkdir stay inside the fuzzing folder by the scope.
      size_t nl = text.find('\n');
      std::string command = "plugin:" + std::string(text.substr(0, nl));
      if (command.find("write") != std::string::npos || command.find("mkdir") != std::string::npos)
        break;
      auto args = qn::codec::parse_json(nl == std::string_view::npos ? "{}" : text.substr(nl + 1));
      if (!args.ok()) break;
      qn::Shell shell;
      shell.app_data_dir = data_dir.string();
      auto reply = qn::shell_plugins::call(shell, {}, command, *args);
      check(reply.ok || reply.value.is_string(), "a refusal that is not a text");
      break;
    }
    default:
      break;
  }
  return 0;
}
