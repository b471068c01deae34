#include "shell/services.hpp"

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
    f.name = r.req<std::string>("name");
    f.extensions = r.req<std::vector<std::string>>("extensions");
    if (!r.ok()) return Err(r.error());
    return f;
  }
};
}  // namespace lumivane

namespace lumivane::shell {

bool url_may_be_opened(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (scheme == "http" || scheme == "https") return url.substr(colon + 1).starts_with("//") && url.size() > colon + 3;
  return scheme == "mailto" || scheme == "tel";
}

ServiceTable::ServiceTable(const ApplicationContext& context, std::vector<std::string> start_links, ServiceHost& host) {
  auto add = [this](std::string name, RunOn run_on, ServiceHandler h) {
    services_.emplace(std::move(name), Service{run_on, std::move(h)});
  };

  // The store runs on the worker pool: a save writes and syncs the file.
  add("plugin:store|load", RunOn::Task, [](Args& a, AppHandle& app, const std::string&) -> Result<ojson> {
    auto path = a.req<std::string>("path");
    if (!a.ok()) return a.take_error();
    auto store = page_store(app, path);
    if (!store) return std::move(store).take_error();
    return null_value();
  });
  add("plugin:store|get", RunOn::Task, [](Args& a, AppHandle& app, const std::string&) -> Result<ojson> {
    auto path = a.req<std::string>("path");
    auto key = a.req<std::string>("key");
    if (!a.ok()) return a.take_error();
    auto store = page_store(app, path);
    if (!store) return std::move(store).take_error();
    auto value = (*store)->get(key);
    if (!value) return null_value();
    return ojson(*value);
  });
  add("plugin:store|set", RunOn::Task, [](Args& a, AppHandle& app, const std::string&) -> Result<ojson> {
    auto path = a.req<std::string>("path");
    auto key = a.req<std::string>("key");
    auto value = a.req<json>("value");
    if (!a.ok()) return a.take_error();
    auto store = page_store(app, path);
    if (!store) return std::move(store).take_error();
    if (!page_may_set_store_key(key)) return Err("Store key " + key + " is read-only to pages");
    (*store)->set(key, std::move(value));
    return null_value();
  });
  add("plugin:store|save", RunOn::Task, [](Args& a, AppHandle& app, const std::string&) -> Result<ojson> {
    auto path = a.req<std::string>("path");
    if (!a.ok()) return a.take_error();
    auto store = page_store(app, path);
    if (!store) return std::move(store).take_error();
    if (auto r = (*store)->save(); !r) return Err(r.error());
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
    auto url = a.req<std::string>("url");
    // "with" would name a program to run: the system's default handler is always used.
    (void)a.opt<std::string>("with");
    if (!a.ok()) return a.take_error();
    if (!url_may_be_opened(url)) return Err("Not allowed to open url " + url);
    if (auto r = app.open_url(url); !r) return Err(r.error());
    return null_value();
  });

  // Dialogs wait for the user on a worker; the dialog itself lives on the main loop.
  add("plugin:dialog|open", RunOn::Task, [&host](Args& a, AppHandle&, const std::string& window) -> Result<ojson> {
    DialogRequest req;
    req.kind = DialogRequest::Kind::Open;
    req.window = window;
    req.multiple = a.opt<bool>("multiple").value_or(false);
    req.filters = a.opt<std::vector<FileFilter>>("filters").value_or(std::vector<FileFilter>{});
    req.title = a.opt<std::string>("title").value_or("");
    if (!a.ok()) return a.take_error();
    return host.run_dialog(req);
  });
  for (auto [name, kind] : {std::pair{"plugin:dialog|ask", DialogRequest::Kind::Ask},
                            std::pair{"plugin:dialog|message", DialogRequest::Kind::Message}}) {
    add(name, RunOn::Task, [&host, kind](Args& a, AppHandle&, const std::string& window) -> Result<ojson> {
      DialogRequest req;
      req.kind = kind;
      req.window = window;
      req.message = a.req<std::string>("message");
      req.title = a.opt<std::string>("title").value_or("");
      req.level = a.opt<std::string>("kind").value_or("info");
      if (!a.ok()) return a.take_error();
      return host.run_dialog(req);
    });
  }
}

const Service* ServiceTable::find(std::string_view command) const {
  auto it = services_.find(command);
  return it == services_.end() ? nullptr : &it->second;
}

}  // namespace lumivane::shell
