#pragma once
// HTTP over libcurl: a new handle per request, TLS verification on, http/https only,
// redirects followed (at most 10; 303, and 301/302 after a POST, continue as GET without a
// body; "Authorization" and "Cookie" are not sent on to another origin; never from https to
// plain http, never with a body to another origin, and not to another origin at all for a
// request that asks so). Every request has
// a 30 s connect time-out and is aborted when it moves under 1 byte/s for 60 s; such
// failures come back as ordinary errors.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace lumivane {

inline constexpr std::uint64_t kJsonReplyLimit = 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Refuse bodies larger than this (the error text says so). Services answer in JSON of a
  // few kilobytes; a request for anything larger (a tool file, an update package) says so.
  std::uint64_t max_body_bytes = kJsonReplyLimit;
  // Requests that carry a credential (a token, a code, a sign-in) stay on their origin: a
  // redirect elsewhere fails the request instead of being followed.
  bool same_origin_redirects_only = false;
  // Called as the body of a 2xx answer arrives (downloaded, total or 0 when unknown);
  // redirect and error bodies are not reported.
  std::function<void(std::uint64_t, std::uint64_t)> on_progress;
  // The limits above; only tests shorten them (to see a stalled server fail quickly).
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds low_speed_time{60};
  // When the status and headers arrived but the body then failed (connection lost, stalled,
  // larger than `max_body_bytes`), answer the response with `body_error` set instead of
  // failing the request: callers that report an unreadable body in their own words need the
  // status.
  bool keep_status_on_body_failure = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;          // raw bytes
  std::string content_type;  // as sent, empty when absent
  std::vector<std::pair<std::string, std::string>> headers;
  // Only with `keep_status_on_body_failure`: why the body could not be read ("error reading
  // response body: connection closed (http://127.0.0.1:9)"); `body` is then empty.
  std::optional<std::string> body_error;
  bool success() const { return status >= 200 && status <= 299; }
  std::string status_text() const;  // "404 Not Found"
};

// Errors are texts naming the kind of failure and the address's scheme, host and port,
// never its path or query (they may hold a code):
// "error sending request: connection refused (http://127.0.0.1:9)",
// "error sending request: timed out (https://example.com)", "error sending request: dns error
// (...)", "error sending request: TLS error (...)", "error sending request: too many
// redirects (...)", "error sending request: connection closed (...)",
// "error sending request: invalid header value", "invalid URL", "unsupported URL scheme",
// "response body too large".
Result<HttpResponse> http_send(const HttpRequest& req);

// Opens libcurl as the first request or address does: the loader's message when it cannot be
// opened ("could not load libcurl.so.4: ..."). For a caller that reads an address before any
// request, so a missing library is not reported as a bad address.
Result<void> load_network_library();

// The parts of an address that decide where credentials go and that errors may show: the
// scheme and host in lower case (an IPv6 host in brackets), the port unless it is the scheme's
// default. "invalid URL" for an address without a host; "unsupported URL scheme" when
// `schemes` is not empty and names another (before the host is looked at).
struct UrlOrigin {
  std::string scheme, host, port;
  std::string text() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port); }
  bool operator==(const UrlOrigin&) const = default;
};
Result<UrlOrigin> parse_url_origin(std::string_view url, std::initializer_list<std::string_view> schemes = {});

// Why a redirect from `from` to `to` is not followed ("redirect from https to http refused",
// "redirect to another origin refused"), or none when it may be.
std::optional<std::string> redirect_refusal(const std::string& from, const std::string& to, bool same_origin_only);

// "NNN Reason" from a fixed table ("599" alone for an unknown code).
std::string http_status_text(long status);

// application/x-www-form-urlencoded, in the given order.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);
// Percent-encodes everything but unreserved characters (RFC 3986).
std::string percent_encode(std::string_view text);
// Decodes %XX escapes (and "+" as a blank for form bodies); a broken escape stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

Result<HttpResponse> http_get(const std::string& url, std::vector<std::pair<std::string, std::string>> headers = {});
// The two forms below carry codes, tokens and sign-ins: they never follow a redirect to
// another origin.
Result<HttpResponse> http_post_form(const std::string& url,
                                    const std::vector<std::pair<std::string, std::string>>& fields,
                                    bool keep_status_on_body_failure = false);
// JSON body with "Content-Type: application/json"; bearer token when given (CR/LF/NUL refused).
Result<HttpResponse> http_send_json(const std::string& method, const std::string& url, const std::string& json_body,
                                    const std::optional<std::string>& bearer, bool keep_status_on_body_failure = false);

}  // namespace lumivane
