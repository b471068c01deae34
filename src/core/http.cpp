/*
 * Sends HTTP requests through libcurl, loaded at run time, and provides the URL, header and
 * form-encoding helpers around them. load_curl binds every libcurl function once and runs
 * curl_global_init. http_send checks the URL and headers, then calls perform_once for each hop and
 * follows redirects itself: it switches methods, refuses an https-to-http move or a cross-origin
 * move when required, and drops credential headers when the origin changes. Each hop's Transfer
 * gathers the body and headers through the on_body and on_header callbacks. http_get,
 * http_post_form and http_send_json fill an HttpRequest and hand it to http_send.
 */
#include "core/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "core/loaded_library.hpp"
#include "core/text.hpp"

namespace lumivane {
namespace {

// http_send allows hops 0 through 10. If the eleventh response is still a redirect, the request
// fails instead of being followed.
constexpr int kMaxRedirects = 10;

// libcurl's functions, bound from the library the first time a request or a URL needs it.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
};

const Result<Curl>& load_curl() {
  // The static lambda runs once. A failed load is also kept, so every later caller sees the same
  // error and no retry is made.
  static const Result<Curl> loaded = []() -> Result<Curl> {
    auto library = LV_TRY(LoadedLibrary::open(LUMIVANE_CURL_SONAME));
    Curl c;
    LV_TRY_VOID(LoadedLibrary::all(
        {library.bind(c.global_init, "curl_global_init"), library.bind(c.easy_init, "curl_easy_init"),
         library.bind(c.easy_setopt, "curl_easy_setopt"), library.bind(c.easy_perform, "curl_easy_perform"),
         library.bind(c.easy_getinfo, "curl_easy_getinfo"), library.bind(c.easy_cleanup, "curl_easy_cleanup"),
         library.bind(c.easy_strerror, "curl_easy_strerror"), library.bind(c.slist_append, "curl_slist_append"),
         library.bind(c.slist_free_all, "curl_slist_free_all"), library.bind(c.url, "curl_url"),
         library.bind(c.url_set, "curl_url_set"), library.bind(c.url_get, "curl_url_get"),
         library.bind(c.url_cleanup, "curl_url_cleanup"), library.bind(c.free, "curl_free")}));
    // Once, before the first handle and while no other thread uses the library.
    if (CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) return Err(c.easy_strerror(rc));
    return c;
  }();
  return loaded;
}

// Only reached once load_curl() succeeded: every handle and URL comes from it.
const Curl& lib() { return *load_curl(); }

// The deleters free through lib(), the same loaded library that created the handle.
struct EasyDeleter {
  void operator()(CURL* c) const { lib().easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { lib().slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { lib().url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// url_get allocates the text, so it is copied and then released with curl_free. A part that is
// missing or fails to read gives nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (lib().url_get(u, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  lib().free(text);
  return out;
}

using Origin = UrlOrigin;

// Only http and https are requested.
Result<Origin> parse_origin(const std::string& url) { return parse_url_origin(url, {"http", "https"}); }

// Accepts only printable ASCII without separators. "X-Token" passes; "X Token", "X:Y" or an empty
// name fail.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  // Refuses CR, LF and NUL, so a value can neither end its own header line nor start another one.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Turns common curl failures into short texts for error messages. A failed connect is called
// refused only when the OS error is ECONNREFUSED; any other code gets curl's own text.
std::string kind_of(CURLcode code, long os_errno) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "dns error";
    case CURLE_COULDNT_CONNECT:
      return os_errno == ECONNREFUSED ? "connection refused" : "could not connect";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "TLS error";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return "connection closed";
    case CURLE_WEIRD_SERVER_REPLY:
      return "invalid response";
    default:
      return lib().easy_strerror(code);
  }
}

// Per-hop state that both callbacks reach through the user pointer curl hands back to them.
struct Transfer {
  const HttpRequest* req = nullptr;
  CURL* easy = nullptr;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool too_large = false;
  bool keep_body = true;
  bool headers_done = false;  // the blank line after the final response's headers arrived
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (!t->keep_body) return len;
  // Returning fewer bytes than curl offered makes the transfer stop with a write error. too_large
  // is what later tells this case apart. For example, with a 1000-byte limit, 900 bytes held and a
  // 200-byte chunk, the transfer stops.
  if (t->body.size() + len > t->req->max_body_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, len);
  // Progress is that of the answer the caller asked for: the body of a redirect or of an
  // error page is not part of it.
  long status = 0;
  if (t->req->on_progress && lib().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
      status >= 200 && status <= 299) {
    curl_off_t total = -1;
    lib().easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    // The total is reported as 0 when the server sent no usable Content-Length.
    t->req->on_progress(t->body.size(), total > 0 ? static_cast<std::uint64_t>(total) : 0);
  }
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // A status line starts a new response (an interim "100 Continue" has its own headers).
  if (line.starts_with("HTTP/")) {
    // Headers from an earlier response in the same hop are dropped, so only the final response's
    // headers are kept.
    t->headers.clear();
    t->headers_done = false;
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    t->headers_done = true;
    return size * n;
  }
  auto colon = line.find(':');
  // Lines without a colon are ignored. Repeated header names are all kept, in arrival order.
  if (colon == std::string_view::npos) return size * n;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
      s.remove_suffix(1);
    }
    return s;
  };
  // Both name and value are trimmed of blanks, and the value also of its line end.
  t->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return size * n;
}

struct Hop {
  HttpResponse response;
  std::optional<std::string> location;  // absolute redirect target, when the status is 3xx
};

// Makes one request with no redirect following. It answers the response, plus the Location target
// for a 3xx, or an error that names the origin.
Result<Hop> perform_once(const HttpRequest& req, const std::string& method, const std::string& url,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::optional<std::string>& body, const Origin& origin) {
  Easy easy(lib().easy_init());
  if (!easy) return Err("error sending request: " + std::string(lib().easy_strerror(CURLE_FAILED_INIT)));
  CURL* c = easy.get();
  Transfer t;
  t.req = &req;
  t.easy = c;

  lib().easy_setopt(c, CURLOPT_URL, url.c_str());
  lib().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, with our own rules
  lib().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(req.connect_timeout.count()));
  // The transfer is abandoned when it moves less than 1 byte per second for low_speed_time
  // seconds.
  lib().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed_time.count()));
  lib().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  lib().easy_setopt(c, CURLOPT_WRITEDATA, &t);
  lib().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  lib().easy_setopt(c, CURLOPT_HEADERDATA, &t);

  bool has_content_type = false;
  Slist list;
  // slist_append returns the new head of a list that contains the old nodes. The old pointer is
  // released rather than freed before the reset. If the append fails, the list is kept and only
  // that line is lost.
  auto add = [&](const std::string& line) {
    curl_slist* next = lib().slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  };
  for (const auto& [name, value] : headers) {
    if (ascii_lower(name) == "content-type") has_content_type = true;
    // "Name;" is curl's way to send a header with an empty value.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  add("Expect:");  // no "100-continue" round trip before bodies
  if (method == "HEAD") {
    lib().easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || body) {
    // The static empty string keeps the POSTFIELDS pointer valid for the whole transfer.
    static const std::string kNoBody;
    const std::string& data = body ? *body : kNoBody;
    // curl would label a body as a form otherwise.
    if (!has_content_type) add("Content-Type:");
    lib().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    lib().easy_setopt(c, CURLOPT_POSTFIELDS, data.data());
    // POSTFIELDS turns the request into a POST, so other methods are renamed with CUSTOMREQUEST.
    if (method != "POST") lib().easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  lib().easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  CURLcode rc = lib().easy_perform(c);
  if (rc != CURLE_OK || t.too_large) {
    long os_errno = 0;
    lib().easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    long status = 0;
    lib().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The status is kept only when the caller asked for it, all headers of the final response
    // arrived, and the status is 2xx or at least 400. For example, a 500 whose body is cut off
    // comes back with body_error set instead of failing.
    if (req.keep_status_on_body_failure && t.headers_done && status >= 200 && (status < 300 || status > 399)) {
      Hop hop;
      hop.response.status = status;
      char* ct = nullptr;
      lib().easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
      if (ct) hop.response.content_type = ct;
      hop.response.headers = std::move(t.headers);
      hop.response.body_error =
          t.too_large ? "response body too large"
                      : "error reading response body: " + kind_of(rc, os_errno) + " (" + origin.text() + ")";
      return hop;
    }
    if (t.too_large) return Err("response body too large");
    return Err("error sending request: " + kind_of(rc, os_errno) + " (" + origin.text() + ")");
  }
  Hop hop;
  lib().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &hop.response.status);
  char* ct = nullptr;
  lib().easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
  if (ct) hop.response.content_type = ct;
  hop.response.body = std::move(t.body);
  hop.response.headers = std::move(t.headers);
  char* redirect = nullptr;
  // A location is set only for a 3xx whose target curl could resolve, so it is always an absolute
  // URL.
  if (hop.response.status >= 300 && hop.response.status <= 399 &&
      lib().easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
    hop.location = redirect;
  }
  return hop;
}

std::optional<std::string> refusal(const Origin& from, const Origin& to, bool same_origin_only) {
  // https to http is refused in every case. A change of origin is refused only when
  // same_origin_only is set.
  if (from.scheme == "https" && to.scheme == "http") return "redirect from https to http refused";
  if (same_origin_only && !(from == to)) return "redirect to another origin refused";
  return std::nullopt;
}

}  // namespace

Result<void> load_network_library() {
  LV_TRY_VOID(load_curl());
  return {};
}

Result<UrlOrigin> parse_url_origin(std::string_view url, std::initializer_list<std::string_view> schemes) {
  LV_TRY_VOID(load_curl());
  Url u(lib().url());
  if (!u || lib().url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return Err("invalid URL");
  }
  UrlOrigin o;
  o.scheme = ascii_lower(url_part(u.get(), CURLUPART_SCHEME).value_or(""));
  if (schemes.size() != 0 && std::find(schemes.begin(), schemes.end(), o.scheme) == schemes.end()) {
    return Err("unsupported URL scheme");
  }
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return Err("invalid URL");
  o.host = ascii_lower(*host);
  o.port = url_part(u.get(), CURLUPART_PORT).value_or("");
  if ((o.scheme == "http" && o.port == "80") || (o.scheme == "https" && o.port == "443")) o.port.clear();
  return o;
}

// Fails with "invalid URL" unless both addresses parse as http or https.
std::optional<std::string> redirect_refusal(const std::string& from, const std::string& to, bool same_origin_only) {
  auto a = parse_origin(from);
  auto b = parse_origin(to);
  if (!a || !b) return "invalid URL";
  return refusal(*a, *b, same_origin_only);
}

Result<HttpResponse> http_send(const HttpRequest& req) {
  LV_TRY_VOID(load_curl(), "error sending request: ");
  auto origin = LV_TRY(parse_origin(req.url));
  // Headers are checked once, up front. The redirect steps below only remove headers and never add
  // any.
  for (const auto& [name, value] : req.headers) {
    if (!valid_header_name(name) || !valid_header_value(value)) {
      return Err("error sending request: invalid header value");
    }
  }
  // These are copies because a redirect may change the method, the address, the headers and the
  // body.
  std::string method = req.method;
  std::string url = req.url;
  auto headers = req.headers;
  auto body = req.body;
  for (int hops = 0;; ++hops) {
    auto hop = LV_TRY(perform_once(req, method, url, headers, body, origin));
    if (!hop.location) return std::move(hop.response);
    if (hops == kMaxRedirects) return Err("error sending request: too many redirects (" + origin.text() + ")");
    auto next = parse_origin(*hop.location);
    if (!next) return Err("error sending request: " + next.error() + " in redirect (" + origin.text() + ")");
    long status = hop.response.status;
    // A 303 always becomes GET, while 301 and 302 change only a POST. HEAD stays HEAD. In each of
    // these cases the body and its content headers are dropped.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      body.reset();
      std::erase_if(headers, [](const auto& h) {
        auto n = ascii_lower(h.first);
        return n == "content-type" || n == "content-length";
      });
    }
    // A body was meant for one server only (307 and 308 would send it on).
    if (auto why = refusal(origin, *next, req.same_origin_redirects_only || body.has_value())) {
      return Err("error sending request: " + *why + " (" + origin.text() + ")");
    }
    // Origins compare by scheme, host and port, with default ports already removed.
    if (!(*next == origin)) {
      // Credentials meant for one server never travel to another.
      std::erase_if(headers, [](const auto& h) {
        auto n = ascii_lower(h.first);
        return n == "authorization" || n == "cookie" || n == "proxy-authorization";
      });
    }
    url = *hop.location;
    // The next hop's origin becomes the one that later refusals and error texts refer to.
    origin = std::move(*next);
  }
}

std::string HttpResponse::status_text() const { return http_status_text(status); }

std::string http_status_text(long status) {
  static const std::map<long, const char*> kReasons = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // 404 gives "404 Not Found". A code not in the table, such as 299, gives just "299".
  auto it = kReasons.find(status);
  if (it == kReasons.end()) return std::to_string(status);
  return std::to_string(status) + " " + it->second;
}

namespace {

// Form mode keeps '*' and writes a space as '+'. URL mode keeps '~' and writes a space as %20. "a
// b~" becomes "a+b%7E" in form mode and "a%20b~" through percent_encode.
void append_encoded(std::string& out, std::string_view text, bool form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_' || (form ? c == '*' : c == '~')) {
      out += static_cast<char>(c);
    } else if (form && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

}  // namespace

// Pairs are joined with '&' in the given order, and duplicate keys are kept. An empty list gives
// an empty string.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    append_encoded(out, k, true);
    out += '=';
    append_encoded(out, v, true);
  }
  return out;
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' that is not followed by two hex digits is copied unchanged. "a%2Fb" decodes to "a/b",
    // and "%zz" stays "%zz".
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  append_encoded(out, text, false);
  return out;
}

Result<HttpResponse> http_get(const std::string& url, std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest req;
  req.url = url;
  // Everything except the address and the headers keeps HttpRequest's defaults.
  req.headers = std::move(headers);
  return http_send(req);
}

Result<HttpResponse> http_post_form(const std::string& url,
                                    const std::vector<std::pair<std::string, std::string>>& fields,
                                    bool keep_status_on_body_failure) {
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = form_urlencode(fields);
  req.keep_status_on_body_failure = keep_status_on_body_failure;
  // A form post never follows a redirect to another origin, so its body stays with one server.
  req.same_origin_redirects_only = true;
  return http_send(req);
}

Result<HttpResponse> http_send_json(const std::string& method, const std::string& url, const std::string& json_body,
                                    const std::optional<std::string>& bearer, bool keep_status_on_body_failure) {
  HttpRequest req;
  req.method = method;
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  // The bearer token travels as an Authorization header. same_origin_redirects_only means a
  // redirect off this origin is refused rather than followed.
  if (bearer) req.headers.emplace_back("Authorization", "Bearer " + *bearer);
  req.body = json_body;
  req.keep_status_on_body_failure = keep_status_on_body_failure;
  req.same_origin_redirects_only = true;
  return http_send(req);
}

}  // namespace lumivane
