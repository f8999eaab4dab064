#include "bridge/dispatcher.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/state.h"
#include "bridge/task_pool.h"
#include "commands/command_builder.h"
#include "commands/registry.h"

namespace qn {

namespace {

// Calls the page's reply once; later attempts are ignored.
class ReplyOnce {
 public:
  explicit ReplyOnce(ReplyFn fn) : fn_(std::move(fn)) {}
  void operator()(bool ok, const std::string& text) {
    if (done_.exchange(true)) return;
    if (fn_) fn_(ok, text);
  }

 private:
  ReplyFn fn_;
  std::atomic<bool> done_{false};
};

}  // namespace

struct Dispatcher::Impl {
  Shell shell;
  std::mutex state_mu;
  std::shared_ptr<AppState> state;

  std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::thread command_thread;
  TaskPool tasks;

  std::shared_ptr<AppState> current_state() {
    std::lock_guard lk(state_mu);
    return state;
  }

  // Context first, then the arguments and the body; the answer goes out exactly once, even
  // when a body throws.
  void run(const commands::CommandEntry& entry, CommandCall& call) {
    ReplyOnce reply(std::move(call.reply));
    try {
      CommandContext ctx{shell, nullptr};
      if (commands::takes_state(entry.takes)) {
        ctx.state = current_state();
        if (!ctx.state) {
          reply(false, commands::json_string(state_not_managed_text(entry.name)));
          return;
        }
      }
      commands::Outcome out = entry.invoke(ctx, std::move(call.payload));
      reply(out.ok, out.json_text);
    } catch (const std::exception& e) {
      reply(false, AppError::background_task(e.what()).serialize());
    } catch (...) {
      reply(false, AppError::background_task("unexpected failure").serialize());
    }
  }

  void command_loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lk(queue_mu);
        queue_cv.wait(lk, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return;  // stopping, and everything queued has run
        job = std::move(queue.front());
        queue.pop_front();
      }
      job();
    }
  }
};

Dispatcher::Dispatcher(Shell shell) : impl_(std::make_unique<Impl>()) {
  impl_->shell = std::move(shell);
  impl_->command_thread = std::thread([this] { impl_->command_loop(); });
}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard lk(impl_->queue_mu);
    impl_->stopping = true;
  }
  impl_->queue_cv.notify_all();
  impl_->command_thread.join();
  impl_->tasks.join();
}

void Dispatcher::set_state(std::shared_ptr<AppState> state) {
  std::lock_guard lk(impl_->state_mu);
  impl_->state = std::move(state);
}

bool Dispatcher::dispatch(CommandCall call) {
  const commands::CommandEntry* entry = commands::find_command(call.command);
  if (!entry) return false;
  auto job = [impl = impl_.get(), entry, call = std::move(call)]() mutable {
    impl->run(*entry, call);
  };
  if (entry->run == commands::Run::Task) {
    impl_->tasks.post(std::move(job));
  } else {
    {
      std::lock_guard lk(impl_->queue_mu);
      impl_->queue.push_back(std::move(job));
    }
    impl_->queue_cv.notify_one();
  }
  return true;
}

std::string Dispatcher::not_found_text(const std::string& command) {
  return "Command " + command + " not found";
}

std::string Dispatcher::state_not_managed_text(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`. The application state must be registered at start-up, before any command that "
         "uses it is called.";
}

std::vector<std::string> Dispatcher::command_names() {
  std::vector<std::string> names;
  for (const auto& e : commands::command_table()) names.emplace_back(e.name);
  return names;
}

}  // namespace qn

namespace qn {

void Dispatcher::dispatch_or_reject(CommandCall call) {
  ReplyFn reply = call.reply;
  std::string name = call.command;
  if (!dispatch(std::move(call)) && reply) {
    reply(false, commands::json_string(not_found_text(name)));
  }
}

}  // namespace qn
