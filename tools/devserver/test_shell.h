// The devserver's stand-in for the desktop shell: events go to the Server-Sent Events
// streams, dialogs answer from a queue, the opener and the window only record their calls.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/shell_api.h"

namespace qn::devserver {

// Every event goes to every open stream, in emission order per stream.
class EventStreams final : public EventSink {
 public:
  // Streams open at once. Each holds one of the server's threads while it waits; beyond this
  // the oldest is ended (a page that went away, an earlier load of the same page), so streams
  // never take the threads commands are answered on.
  static constexpr size_t MAX_OPEN = 16;

  struct Stream {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> pending;  // ready-to-send "event:/data:" blocks
    bool closed = false;
  };

  void emit(const std::string& event, const nlohmann::json& payload) override;
  // A new stream, ending the oldest when MAX_OPEN are open.
  std::shared_ptr<Stream> open();
  void close(const std::shared_ptr<Stream>& stream);
  // Ends every stream (at exit).
  void close_all();

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<Stream>> streams_;  // oldest first
};

// The shell calls the page made, in order: opener, window and dialogs.
class CallLog {
 public:
  void record(nlohmann::json entry);
  nlohmann::json entries() const;

 private:
  mutable std::mutex mu_;
  nlohmann::json entries_ = nlohmann::json::array();
};

// One queued answer: a path, several paths, or cancel.
using DialogAnswer = std::optional<std::vector<std::string>>;

class QueuedDialogs final : public Dialogs {
 public:
  explicit QueuedDialogs(CallLog& log) : log_(log) {}
  void enqueue(DialogAnswer answer);

  Result<std::optional<std::string>> save_file(const std::string& title,
                                               const std::string& suggested_name,
                                               const std::vector<FileFilter>& filters) override;
  Result<std::optional<std::vector<std::string>>> open_files(const std::string& title,
                                                             const std::vector<FileFilter>& filters,
                                                             bool multiple) override;

 private:
  DialogAnswer next();
  CallLog& log_;
  std::mutex mu_;
  std::deque<DialogAnswer> queue_;
};

class RecordingOpener final : public Opener {
 public:
  explicit RecordingOpener(CallLog& log) : log_(log) {}
  Status open_url(const std::string& url) override;

 private:
  CallLog& log_;
};

class RecordingWindow final : public WindowControl {
 public:
  // `shell` is read when the window is asked to close (the close guard).
  RecordingWindow(CallLog& log, const Shell* shell) : log_(log), shell_(shell) {}
  Status start_dragging() override;
  Status toggle_maximize() override;
  Status minimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status close() override;
  // A close request as the window's own close button makes it: the close guard decides, and the
  // request is recorded. True when the guard held the close back.
  bool request_close();
  Result<bool> is_maximized() override;

 private:
  Status record(const char* command, const nlohmann::json& extra = nlohmann::json::object());
  CallLog& log_;
  const Shell* shell_;
  std::mutex mu_;
  bool maximized_ = true;  // the window opens maximised
};

}  // namespace qn::devserver
