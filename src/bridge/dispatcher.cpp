#include "bridge/dispatcher.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "app/state.h"
#include "bridge/task_pool.h"
#include "commands/command_builder.h"
#include "commands/registry.h"
#include "db/connection.h"
#include "secure_storage/vault.h"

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

// How many calls may wait for the database's write lock at once while the calls queued behind
// them go on; past that, the queue waits as well.
constexpr size_t MAX_LANES = 8;

struct Dispatcher::Impl {
  Shell shell;
  std::mutex state_mu;
  std::shared_ptr<AppState> state;

  // In-call commands start one at a time in arrival order, each when the one before it has
  // answered, or is waiting for a lock: a write that waits must not hold the reads behind it.
  // Only a command known to read may then start beside it, ahead of any other queued before
  // it; any other starts only once every call before it has answered, so that writes keep
  // their order and no write acts on what it read before an earlier write landed.
  struct Queued {
    uint64_t seq;
    bool reads;
    std::function<void()> job;
  };
  std::mutex queue_mu;
  std::condition_variable queue_cv;  // a lane waits for a call it may start
  std::deque<Queued> queue;
  std::set<uint64_t> unfinished;  // started, not yet answered
  size_t running = 0;             // started and not waiting for a lock
  size_t idle_lanes = 0;
  uint64_t next_seq = 0;
  bool stopping = false;
  std::list<std::thread> lanes;  // the command thread, and more only while calls wait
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

  // The queued call that may start now, if any.
  std::deque<Queued>::iterator next_locked() {
    if (running > 0) return queue.end();
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (it->reads || (it == queue.begin() && unfinished.empty())) return it;
    }
    return queue.end();
  }

  // A call may start: an idle lane takes it, else a new lane when there is room. Once the
  // dispatcher is ending and nothing is left, every idle lane is told to end: one told nothing
  // would sleep forever and the end would wait on it.
  void wake_locked() {
    if (stopping && queue.empty()) {
      queue_cv.notify_all();
      return;
    }
    if (next_locked() == queue.end()) return;
    if (idle_lanes > 0) {
      queue_cv.notify_one();
    } else if (lanes.size() < MAX_LANES && !stopping) {
      lanes.emplace_back([this] { lane_loop(); });
    }
  }

  void lane_loop() {
    std::unique_lock lk(queue_mu);
    for (;;) {
      ++idle_lanes;
      queue_cv.wait(lk,
                    [&] { return next_locked() != queue.end() || (stopping && queue.empty()); });
      --idle_lanes;
      if (queue.empty()) return;  // stopping, and everything queued has run
      auto it = next_locked();
      Queued q = std::move(*it);
      queue.erase(it);
      unfinished.insert(q.seq);
      ++running;
      bool waiting = false;
      lk.unlock();
      {
        db::OnLockWait on_wait([&] {
          std::lock_guard g(queue_mu);
          if (waiting) return;
          waiting = true;
          --running;
          wake_locked();
        });
        q.job();
      }
      lk.lock();
      if (!waiting) --running;
      unfinished.erase(q.seq);
      // This lane looks for the next call itself, first thing in its wait: waking another, or
      // adding one because this lane is not idle yet, would hand the queue to a spare thread.
      // Only the end must still reach the idle lanes.
      if (stopping && queue.empty()) queue_cv.notify_all();
    }
  }
};

Dispatcher::Dispatcher(Shell shell) : impl_(std::make_unique<Impl>()) {
  impl_->shell = std::move(shell);
  std::lock_guard lk(impl_->queue_mu);
  impl_->lanes.emplace_back([impl = impl_.get()] { impl->lane_loop(); });
}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard lk(impl_->queue_mu);
    impl_->stopping = true;
  }
  // A command waiting on the keychain (which may not answer for many seconds, or ever) ends
  // now, and those queued behind it answer at once: the end waits on no outside service.
  if (auto state = impl_->current_state(); state && state->vault) state->vault->close();
  impl_->queue_cv.notify_all();
  // A lane that waits for a lock may still add one while the queue drains.
  for (auto it = impl_->lanes.begin();;) {
    {
      std::lock_guard lk(impl_->queue_mu);
      if (it == impl_->lanes.end()) break;
    }
    it->join();
    std::lock_guard lk(impl_->queue_mu);
    ++it;
  }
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
    std::lock_guard lk(impl_->queue_mu);
    impl_->queue.push_back({impl_->next_seq++, entry->run == commands::Run::Read, std::move(job)});
    impl_->wake_locked();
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
