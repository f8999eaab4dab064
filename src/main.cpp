// The process entry: the one instance of the application, start-up, then the window "main" and
// the main loop until an exit. A restart after a local-data reset runs start-up again in this
// same process.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/data_folder_lock.h"
#include "app/startup.h"
#include "library/import_leftovers.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/unique_app.h"
#include "platform/linux/linux_system_probe.h"
#include "platform/secret/secret_service_backend.h"
#include "shell/page/embedded_assets.h"
#include "shell/web_painting.h"

#ifdef QN_TEST_HOOKS
namespace {
// Once the page has drawn into its root, a call through its own bridge: the first command a
// watcher of the command log can wait for, whatever the page itself calls at boot. Once the
// vault shows its first image card, a second call under a name no command has marks it.
constexpr const char* BOOT_PROBE = R"js(
(() => {
  const post = (cmd) => window.webkit.messageHandlers.ipc.postMessage({ cmd, args: {} }).catch(() => {});
  const probe = () => {
    const root = document.getElementById("root");
    if (!root || root.childElementCount === 0) return void setTimeout(probe, 10);
    post("get_runtime_info");
    const cards = () => (document.querySelector(".source-card") ? post("probe:first-cards") : setTimeout(cards, 10));
    cards();
  };
  probe();
})();
)js";
}  // namespace
#endif

int main(int argc, char** argv) {
  qn::configure_process_allocator();
  qn::choose_web_painting();
  if (!qn::gtk::init_toolkit(&argc, &argv)) {
    std::fprintf(stderr, "%sno display could be opened\n", qn::SETUP_FAILURE_PREFIX);
    return 1;
  }
  // One process per library: a launch while the program runs hands over to it and ends here,
  // before it opens anything of the library.
  qn::gtk::UniqueApp app;
  if (!app.register_instance()) {
    const int status = app.hand_over(qn::gtk::UniqueApp::links_in(argc, argv));
#ifdef QN_TEST_HOOKS
    std::fprintf(stderr, "[test-hook] handed over to the running instance\n");
#endif
    return status;
  }
  // The window of the moment (none while start-up runs again after a reset): brought to the front
  // when a later launch hands over. The links it passes change nothing here.
  qn::gtk::GtkShell* current = nullptr;
  app.on_handed_over([&current](const std::vector<std::string>& links) {
    if (current) current->present();
#ifdef QN_TEST_HOOKS
    std::string told = current ? "[test-hook] presented" : "[test-hook] no window to present";
    for (const auto& link : links) told += " " + link;
    std::fprintf(stderr, "%s\n", told.c_str());
    std::fflush(stderr);
#else
    (void)links;
#endif
  });

  qn::LinuxProbeSources probe_sources;
  probe_sources.webview_version = qn::gtk::webview_version;
  std::unique_ptr<qn::SystemProbe> probe = qn::make_linux_system_probe(probe_sources);
  std::shared_ptr<qn::KeychainBackend> keychain = qn::make_secret_service_backend();

  // Held from the first start-up to the end of the process, through every restart.
  std::shared_ptr<qn::DataFolderLock> folder_lock;
  for (;;) {
    qn::StartupConfig config;
    config.keychain = keychain;
    qn::StartupResult started = qn::setup_application(config);
    if (!started.ok()) {
      std::fprintf(stderr, "%s\n", started.failure_line().c_str());
      return 1;
    }
    folder_lock = started.folder_lock;
    auto cache_dir = qn::resolve_app_cache_dir();

    qn::gtk::ShellOptions options;
    options.assets = &qn::page::embedded_assets();
    options.app_data_dir = started.app_data_dir;
    options.cache_dir = cache_dir.ok() ? cache_dir.value() : std::string();
    options.system = probe.get();
    options.background = qn::page_background(*started.state);
#ifdef QN_TEST_HOOKS
    options.on_command = [](const std::string& command) {
      std::fprintf(stderr, "[test-hook] command %s\n", command.c_str());
      std::fflush(stderr);
    };
    options.extra_user_script = BOOT_PROBE;
#endif

    qn::gtk::RunOutcome outcome;
    {
      qn::gtk::GtkShell shell(options);
      shell.dispatcher().set_state(started.state);
      started.state.reset();
      if (auto opened = shell.open_window(); !opened.ok()) {
        std::fprintf(stderr, "%s%s\n", qn::SETUP_FAILURE_PREFIX, opened.error().text().c_str());
        return 1;
      }
      current = &shell;
      outcome = shell.run();
      current = nullptr;
    }
    // Every command in flight has ended with the shell: nothing of an import is half written.
    qn::import_leftovers::mark_clean_exit(started.app_data_dir);
    // The shell is gone with every command in flight, and the state with it: the next
    // start-up may wipe the data directory.
    if (outcome.ending != qn::gtk::Ending::Restart) return outcome.code;
  }
}
