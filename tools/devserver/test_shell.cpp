#include "test_shell.h"

#include "codec/json_text.h"
#include "shell/close_guard.h"

namespace qn::devserver {

using nlohmann::json;

void EventStreams::emit(const std::string& event, const json& payload) {
  // Replacement characters keep a payload with broken UTF-8 from ending the stream.
  std::string block = "event: " + event +
                      "\ndata: " + payload.dump(-1, ' ', false, json::error_handler_t::replace) +
                      "\n\n";
  std::lock_guard lk(mu_);
  for (const auto& s : streams_) {
    std::lock_guard slk(s->mu);
    s->pending.push_back(block);
    s->cv.notify_all();
  }
}

namespace {
void end_stream(EventStreams::Stream& s) {
  std::lock_guard slk(s.mu);
  s.closed = true;
  s.cv.notify_all();
}
}  // namespace

std::shared_ptr<EventStreams::Stream> EventStreams::open() {
  auto s = std::make_shared<Stream>();
  std::lock_guard lk(mu_);
  while (streams_.size() >= MAX_OPEN) {
    end_stream(*streams_.front());
    streams_.erase(streams_.begin());
  }
  streams_.push_back(s);
  return s;
}

void EventStreams::close(const std::shared_ptr<Stream>& stream) {
  end_stream(*stream);
  std::lock_guard lk(mu_);
  std::erase(streams_, stream);
}

void EventStreams::close_all() {
  std::lock_guard lk(mu_);
  for (const auto& s : streams_) end_stream(*s);
  streams_.clear();
}

void CallLog::record(json entry) {
  std::lock_guard lk(mu_);
  entries_.push_back(std::move(entry));
}

json CallLog::entries() const {
  std::lock_guard lk(mu_);
  return entries_;
}

namespace {
json dialog_entry(const char* command, const std::string& title,
                  const std::vector<FileFilter>& filters, json answer, const json& extra) {
  json list = json::array();
  for (const auto& f : filters) list.push_back({{"name", f.name}, {"extensions", f.extensions}});
  json entry = {{"plugin", "dialog"}, {"command", command}, {"title", title}, {"filters", list}};
  entry.update(extra);
  entry["answer"] = std::move(answer);
  return entry;
}
}  // namespace

void QueuedDialogs::enqueue(DialogAnswer answer) {
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(answer));
}

DialogAnswer QueuedDialogs::next() {
  std::lock_guard lk(mu_);
  // Nothing queued: the user cancelled. One named answer on every path: GCC 12 at -O3 sees a
  // moved-from optional's vector as possibly uninitialised when the paths return apart.
  DialogAnswer answer;
  if (!queue_.empty()) {
    answer.swap(queue_.front());
    queue_.pop_front();
  }
  return answer;
}

Result<std::optional<std::string>> QueuedDialogs::save_file(
    const std::string& title, const std::string& suggested_name,
    const std::vector<FileFilter>& filters) {
  DialogAnswer a = next();
  std::optional<std::string> path;
  if (a && !a->empty()) path = a->front();
  log_.record(dialog_entry("save", title, filters, path ? json(*path) : json(nullptr),
                           {{"defaultPath", suggested_name}}));
  return path;
}

Result<std::optional<std::vector<std::string>>> QueuedDialogs::open_files(
    const std::string& title, const std::vector<FileFilter>& filters, bool multiple) {
  DialogAnswer a = next();
  if (a && !multiple && a->size() > 1) a->resize(1);
  log_.record(
      dialog_entry("open", title, filters, a ? json(*a) : json(nullptr), {{"multiple", multiple}}));
  return a;
}

Status RecordingOpener::open_url(const std::string& url) {
  log_.record({{"plugin", "opener"}, {"command", "open_url"}, {"url", url}});
  return {};
}

Status RecordingWindow::record(const char* command, const json& extra) {
  json entry = {{"plugin", "window"}, {"command", command}};
  entry.update(extra);
  log_.record(std::move(entry));
  return {};
}

Status RecordingWindow::start_dragging() { return record("start_dragging"); }
Status RecordingWindow::toggle_maximize() {
  {
    std::lock_guard lk(mu_);
    maximized_ = !maximized_;
  }
  return record("toggle_maximize");
}
Status RecordingWindow::minimize() { return record("minimize"); }
Status RecordingWindow::maximize() {
  {
    std::lock_guard lk(mu_);
    maximized_ = true;
  }
  return record("maximize");
}
Status RecordingWindow::unmaximize() {
  {
    std::lock_guard lk(mu_);
    maximized_ = false;
  }
  return record("unmaximize");
}
Status RecordingWindow::close() {
  (void)request_close();
  return {};
}
bool RecordingWindow::request_close() {
  // The close guard decides as it does for the real window; a close that goes through is
  // only recorded, the devserver keeps serving.
  bool held =
      shell_ && close_guard::on_window_close_requested(*shell_) == close_guard::Decision::HoldBack;
  (void)record("close", {{"heldBack", held}});
  return held;
}
Result<bool> RecordingWindow::is_maximized() {
  std::lock_guard lk(mu_);
  return maximized_;
}

}  // namespace qn::devserver
