/*
 * Serves the app's custom URI scheme inside WebKit. register_app_scheme installs serve as the
 * scheme handler, passes it the caller's AppSchemeSources by pointer, and marks the scheme secure
 * and CORS-enabled. serve answers only the app origin: paths under the attachment prefix go to the
 * attachment callback and are streamed from disk, and other paths are unescaped and resolved in
 * the asset server. Every answer, including 404 and 500, goes through respond, which attaches the
 * content security policy and the content type.
 */
#include "shell/app_scheme.hpp"

#include "core/logger.hpp"
#include "runtime/page_config.hpp"
#include "shell/bridge.hpp"
#include "shell/gobject_ref.hpp"

namespace lumivane::shell {

namespace {

constexpr const char* kTarget = "lumivane_lib";

void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, int status, const char* reason,
             const char* content_type) {
  auto response = adopt_ref(webkit_uri_scheme_response_new(stream, size));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // Every page gets the policy; the response takes the headers over. Once headers are given
  // they are all the page sees of the response (fetch() and the like), so the content type
  // goes among them too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy(library_base_url()).c_str());
  soup_message_headers_append(headers, "Content-Type", content_type);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  // Each request is finished here exactly once, and every branch of serve returns straight after
  // responding.
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_status(WebKitURISchemeRequest* request, int status, const char* reason) {
  // The empty body is static, so the stream needs no copy and no free function.
  static const char kBody[] = "";
  auto stream = adopt_ref(g_memory_input_stream_new_from_data(kBody, 0, nullptr));
  respond(request, stream.get(), 0, status, reason, "text/plain");
}

// The file is read by WebKit from a stream; only a regular file is served.
void serve_attachment(WebKitURISchemeRequest* request, const AttachmentFile& file) {
  auto gfile = adopt_ref(g_file_new_for_path(file.path.c_str()));
  GError* error = nullptr;
  auto info =
      adopt_ref(g_file_query_info(gfile.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                  G_FILE_QUERY_INFO_NONE, nullptr, &error));
  // A missing path, a failed query, a directory or any other non-regular type all answer 404, and
  // the error is discarded rather than logged.
  if (!info || g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) {
    g_clear_error(&error);
    respond_status(request, 404, "Not Found");
    return;
  }
  auto stream = adopt_ref(g_file_read(gfile.get(), nullptr, &error));
  if (!stream) {
    g_clear_error(&error);
    respond_status(request, 404, "Not Found");
    return;
  }
  // Copied into a std::string, so respond gets a null-terminated pointer.
  std::string type(file.content_type);
  // The size from the query is given as the stream length, so WebKit knows the body's length up
  // front.
  respond(request, G_INPUT_STREAM(stream.get()), g_file_info_get_size(info.get()), 200, "OK", type.c_str());
}

void serve(AppSchemeSources& sources, WebKitURISchemeRequest* request) {
  AssetServer& assets = *sources.assets;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const AssetEntry* entry = nullptr;
  // A request from any other origin, or one with no URI, is left with no entry and gets 404.
  if (is_app_origin(uri ? uri : "")) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // Attachment paths are matched on the raw, still-escaped path and never reach the asset table.
    // Without a callback, or when the callback finds nothing, they answer 404.
    if (raw_path && std::string_view(raw_path).starts_with(kAttachmentPrefix)) {
      std::optional<AttachmentFile> file;
      if (sources.attachment) file = sources.attachment(webkit_uri_scheme_request_get_web_view(request), raw_path);
      if (file) {
        serve_attachment(request, *file);
      } else {
        respond_status(request, 404, "Not Found");
      }
      return;
    }
    // Other paths are unescaped first, so "/a%20b.png" becomes "/a b.png". A missing path counts
    // as "/". An escape that cannot be decoded yields null, which leaves no entry and gives 404.
    GChars path(g_uri_unescape_string(raw_path ? raw_path : "/", nullptr));
    if (path) entry = assets.resolve(path.get());
  }
  if (!entry) {
    respond_status(request, 404, "Not Found");
    return;
  }
  auto body = assets.contents(*entry);
  if (!body) {
    // The path did resolve, so a failure to produce the body is logged with that path and answered
    // 500 rather than 404.
    log_error(kTarget, "Failed to serve {}: {}", entry->path, body.error());
    respond_status(request, 500, "Internal Server Error");
    return;
  }
  // The decompressed file lives as long as the server: no copy per request.
  auto stream = adopt_ref(g_memory_input_stream_new_from_data((*body)->data(), (*body)->size(), nullptr));
  // The content type comes from the table entry, not from the request.
  respond(request, stream.get(), static_cast<gint64>((*body)->size()), 200, "OK", entry->content_type);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, AppSchemeSources& sources) {
  webkit_web_context_register_uri_scheme(
      context, kAppScheme,
      +[](WebKitURISchemeRequest* request, gpointer sources_ptr) {
        serve(*static_cast<AppSchemeSources*>(sources_ptr), request);
      },
      &sources, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // As a secure scheme its pages count as secure contexts, and CORS-enabled lets fetch and XHR
  // requests reach it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace lumivane::shell
