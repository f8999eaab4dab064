#include "platform/gtk/uri_schemes.h"

#include <string_view>

#include "shell/page/page_serving.h"
#include "shell/path_scope.h"

namespace qn::gtk::uri_schemes {

namespace {

constexpr const char* ASSET_ORIGIN = "asset://localhost";

// What both schemes answer from; owned by the web context.
struct Sources {
  const page::AssetSource* assets;
  std::string app_data_dir;
};

// ---- the app scheme: the page ----

// Decompressing the page's files is real work: it runs off the main thread.
struct PageJob {
  const page::AssetSource* assets;
  std::string url;
  page::HttpResponse answer;
};

void serve_page_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<PageJob*>(data);
  if (job->assets) {
    job->answer = page::resolve_asset(*job->assets, job->url, page::APP_ORIGIN);
  } else {
    job->answer = {500, {{"Content-Type", "text/plain"}}, "asset not found: " + job->url};
  }
  g_task_return_boolean(task, TRUE);
}

void page_served(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = WEBKIT_URI_SCHEME_REQUEST(data);
  auto* job = static_cast<PageJob*>(g_task_get_task_data(G_TASK(result)));
  page::HttpResponse& a = job->answer;
  GBytes* bytes = g_bytes_new(a.body.data(), a.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(a.body.size()));
  webkit_uri_scheme_response_set_status(response, a.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : a.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* sources = static_cast<const Sources*>(data);
  auto* job = new PageJob{sources->assets, webkit_uri_scheme_request_get_uri(request), {}};
  GTask* task = g_task_new(nullptr, nullptr, page_served, g_object_ref(request));
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<PageJob*>(p); });
  g_task_run_in_thread(task, serve_page_in_thread);
  g_object_unref(task);
}

// ---- the asset scheme: image files, as streams ----

struct AssetJob {
  std::string app_data_dir;
  std::string url;
  GFileInputStream* stream = nullptr;
  gint64 size = -1;
  std::string content_type;
  int status = 403;
};

void open_asset_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<AssetJob*>(data);
  // The scope check resolves links on the disk, so it runs here too.
  std::string_view encoded = job->url;
  if (encoded.rfind(ASSET_ORIGIN, 0) == 0)
    encoded.remove_prefix(std::string_view(ASSET_ORIGIN).size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  path_scope::AssetFile found = path_scope::resolve_asset_request(job->app_data_dir, encoded);
  job->status = found.status;
  if (found.status != 200) {
    g_task_return_boolean(task, TRUE);
    return;
  }
  const std::string path = found.path.string();
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  job->stream = g_file_read(file, nullptr, &error);
  if (job->stream) {
    GFileInfo* info = g_file_input_stream_query_info(job->stream, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                     nullptr, nullptr);
    if (info) {
      job->size = g_file_info_get_size(info);
      g_object_unref(info);
    }
    gchar* guessed = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
    gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
    job->content_type = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(guessed);
  } else {
    job->status = 404;
    if (error) g_error_free(error);
  }
  g_object_unref(file);
  g_task_return_boolean(task, TRUE);
}

void asset_opened(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = WEBKIT_URI_SCHEME_REQUEST(data);
  auto* job = static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
  if (!job->stream) {
    GBytes* empty = g_bytes_new(nullptr, 0);
    GInputStream* none = g_memory_input_stream_new_from_bytes(empty);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(none, 0);
    webkit_uri_scheme_response_set_status(response, job->status == 404 ? 404 : 403, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(none);
    g_bytes_unref(empty);
  } else {
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(G_INPUT_STREAM(job->stream), job->size);
    webkit_uri_scheme_response_set_content_type(response, job->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", job->content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }
  g_object_unref(request);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* sources = static_cast<const Sources*>(data);
  auto* job = new AssetJob;
  job->app_data_dir = sources->app_data_dir;
  job->url = webkit_uri_scheme_request_get_uri(request);
  GTask* task = g_task_new(nullptr, nullptr, asset_opened, g_object_ref(request));
  g_task_set_task_data(task, job, [](gpointer p) {
    auto* j = static_cast<AssetJob*>(p);
    if (j->stream) g_object_unref(j->stream);
    delete j;
  });
  g_task_run_in_thread(task, open_asset_in_thread);
  g_object_unref(task);
}

}  // namespace

void register_schemes(WebKitWebContext* context, const page::AssetSource* assets,
                      const std::string& app_data_dir) {
  auto delete_sources = [](gpointer p) { delete static_cast<Sources*>(p); };
  webkit_web_context_register_uri_scheme(context, "app", on_app_request,
                                         new Sources{assets, app_data_dir}, delete_sources);
  webkit_web_context_register_uri_scheme(context, "asset", on_asset_request,
                                         new Sources{assets, app_data_dir}, delete_sources);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace qn::gtk::uri_schemes
