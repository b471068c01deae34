#include "shell/services.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "runtime/store.hpp"

namespace lumivane::shell {

namespace {

// Pages name the store by its file name; any other name could reach other files.
Result<std::shared_ptr<Store>> page_store(AppHandle& app, const std::string& path) {
  if (path != kStoreFileName) return Err("Store " + path + " not allowed");
  return app.store(path);
}

}  // namespace

}  // namespace lumivane::shell

namespace lumivane {
template <>
struct JsonRead<shell::FileFilter> {
  static Result<shell::FileFilter> read(const json& v) {
    RecordReader r(v, "struct DialogFilter");
    shell::FileFilter f;
    f.name = LV_TRY(r.req<std::string>("name"));
    f.extensions = LV_TRY(r.req<std::vector<std::string>>("extensions"));
    LV_TRY_VOID(r.finish());
    return f;
  }
};
}  // namespace lumivane

namespace lumivane::shell {

namespace {

// RFC 3986's characters: anything else (a blank, a control character, a quote, a byte of
// another script) would be read differently by each program the desktop hands the link to.
bool uri_characters_only(std::string_view url) {
  constexpr std::string_view allowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&'()*+,;=";
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%') {
      if (i + 2 >= url.size() || !hex(url[i + 1]) || !hex(url[i + 2])) return false;
      i += 2;
    } else if (allowed.find(url[i]) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool url_may_be_opened(std::string_view url) {
  if (url.empty() || !uri_characters_only(url)) return false;
  std::string text(url);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    g_clear_error(&error);
    return false;
  }
  std::string scheme = g_uri_get_scheme(uri);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const char* host = g_uri_get_host(uri);
  const char* path = g_uri_get_path(uri);
  bool ok = false;
  if (scheme == "http" || scheme == "https") {
    ok = host && *host && url.substr(scheme.size()).starts_with("://");
  } else if (scheme == "mailto" || scheme == "tel") {
    ok = path && *path;
  }
  g_uri_unref(uri);
  return ok;
}

ServiceTable::ServiceTable(const ApplicationContext& context, std::vector<std::string> start_links, ServiceHost& host) {
  auto add = [this](std::string name, RunOn run_on, ServiceHandler h) {
    services_.emplace(std::move(name), Service{run_on, std::move(h), nullptr});
  };

  // The store runs on the worker pool: a save writes and syncs the file.
  add("plugin:store|load", RunOn::Task, [](Args& a, AppHandle& app, const std::string&) -> Result<ojson> {
    auto path = LV_TRY(a.req<std::string>("path"));
    auto store = page_store(app, path);
    if (!store) return std::move(store).take_error();
    return null_value();
  });
  add("plugin:store|get", RunOn::Task, [](Args& a, AppHandle& app, const std::string&) -> Result<ojson> {
    auto path = LV_TRY(a.req<std::string>("path"));
    auto key = LV_TRY(a.req<std::string>("key"));
    auto store = page_store(app, path);
    if (!store) return std::move(store).take_error();
    auto value = (*store)->get(key);
    if (!value) return null_value();
    return ojson(*value);
  });
  add("plugin:store|set", RunOn::Task, [](Args& a, AppHandle& app, const std::string&) -> Result<ojson> {
    auto path = LV_TRY(a.req<std::string>("path"));
    auto key = LV_TRY(a.req<std::string>("key"));
    auto value = LV_TRY(a.req<json>("value"));
    auto store = LV_TRY(page_store(app, path));
    if (!page_may_set_store_key(key)) return Err("Store key " + key + " is read-only to pages");
    // A value that would make the file too large for the next start is refused here, where
    // the page hears of it, rather than in a save that the page may never make.
    LV_TRY_VOID(store->set_within_limit(key, std::move(value)), "Failed to save store: ");
    return null_value();
  });
  add("plugin:store|save", RunOn::Task, [](Args& a, AppHandle& app, const std::string&) -> Result<ojson> {
    auto path = LV_TRY(a.req<std::string>("path"));
    auto store = LV_TRY(page_store(app, path));
    LV_TRY_VOID(store->save());
    return null_value();
  });

  add("plugin:deep-link|get_current", RunOn::Inline,
      [links = std::move(start_links)](Args&, AppHandle&, const std::string&) -> Result<ojson> {
        if (links.empty()) return null_value();
        ojson list = ojson::array();
        for (const auto& l : links) list.push_back(l);
        return list;
      });
  add("plugin:app|version", RunOn::Inline,
      [version = context.version](Args&, AppHandle&, const std::string&) -> Result<ojson> { return ojson(version); });
  add("plugin:os|platform", RunOn::Inline,
      [](Args&, AppHandle&, const std::string&) -> Result<ojson> { return ojson("linux"); });

  add("plugin:opener|open_url", RunOn::Task, [](Args& a, AppHandle& app, const std::string&) -> Result<ojson> {
    auto url = LV_TRY(a.req<std::string>("url"));
    // "with" would name a program to run: the system's default handler is always used.
    LV_TRY_VOID(a.opt<std::string>("with"));
    if (!url_may_be_opened(url)) return Err("Not allowed to open url " + url);
    if (auto r = app.open_url(url); !r) return Err(r.error());
    return null_value();
  });

  // A dialog is shown on the main loop and answers when the user closes it.
  auto add_later = [this](std::string name, LaterHandler h) {
    services_.emplace(std::move(name), Service{RunOn::Inline, nullptr, std::move(h)});
  };
  add_later("plugin:dialog|open", [&host](Args& a, AppHandle&, const std::string& window, Answer done) {
    auto req = [&]() -> Result<DialogRequest> {
      DialogRequest r;
      r.kind = DialogRequest::Kind::Open;
      r.window = window;
      r.multiple = LV_TRY(a.opt<bool>("multiple")).value_or(false);
      r.filters = LV_TRY(a.opt<std::vector<FileFilter>>("filters")).value_or(std::vector<FileFilter>{});
      r.title = LV_TRY(a.opt<std::string>("title")).value_or("");
      return r;
    }();
    if (!req) return done(std::move(req).take_error());
    host.show_dialog(*req, std::move(done));
  });
  add_later("plugin:diagram|draw", [&host](Args& a, AppHandle&, const std::string&, Answer done) {
    auto request = [&]() -> Result<DiagramRequest> {
      DiagramRequest r;
      r.source = LV_TRY(a.req<std::string>("source"));
      r.dark = LV_TRY(a.opt<bool>("dark")).value_or(false);
      r.scale = LV_TRY(a.opt<double>("scale")).value_or(1.0);
      r.entry = LV_TRY(a.opt<std::string>("entry")).value_or("");
      r.again = LV_TRY(a.opt<bool>("again")).value_or(false);
      r.width = LV_TRY(a.opt<double>("width")).value_or(0.0);
      return r;
    }();
    if (!request) return done(std::move(request).take_error());
    if (request->source.size() > kMaxDiagramSource) return done(Err("The diagram is too long to draw"));
    if (request->entry.size() > kMaxDiagramEntry) return done(Err("The diagram's entry name is too long"));
    // A screen's scale is between 1 and 4 device pixels to a CSS pixel; anything else draws
    // at 1 or 4.
    if (!std::isfinite(request->scale)) request->scale = 1;
    request->scale = std::clamp(request->scale, 1.0, 4.0);
    // A row is some hundreds of pixels wide: a width past any screen's is laid out at the
    // diagram page's own.
    if (!std::isfinite(request->width) || request->width < 0 || request->width > 8'000) request->width = 0;
    host.draw_diagram(std::move(*request), std::move(done));
  });
  for (const auto& [name, dialog_kind] : {std::pair{"plugin:dialog|ask", DialogRequest::Kind::Ask},
                                          std::pair{"plugin:dialog|message", DialogRequest::Kind::Message}}) {
    // A copy, because a structured binding cannot be captured by every compiler we build with.
    add_later(name, [&host, kind = dialog_kind](Args& a, AppHandle&, const std::string& window, Answer done) {
      auto req = [&]() -> Result<DialogRequest> {
        DialogRequest r;
        r.kind = kind;
        r.window = window;
        r.message = LV_TRY(a.req<std::string>("message"));
        r.title = LV_TRY(a.opt<std::string>("title")).value_or("");
        r.level = LV_TRY(a.opt<std::string>("kind")).value_or("info");
        return r;
      }();
      if (!req) return done(std::move(req).take_error());
      host.show_dialog(*req, std::move(done));
    });
  }
}

const Service* ServiceTable::find(std::string_view command) const {
  auto it = services_.find(command);
  return it == services_.end() ? nullptr : &it->second;
}

}  // namespace lumivane::shell
