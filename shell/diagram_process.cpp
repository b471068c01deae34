// The program started as its own diagram process (diagrams.hpp): a web view that is never
// shown lays each diagram out with the diagram page, and a snapshot of it is answered as a PNG
// picture. It reads asks from its input and writes answers to its output (diagram_wire.hpp);
// anything else it or its libraries print goes to its error stream. It ends when its input
// ends (the program let it go, or ended) or when its web process ends or fails, and ends the
// engine's processes it started with it (they share its process group): a web process laying
// out a diagram would otherwise go on for seconds after it.
#include <dirent.h>
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <png.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "shell/app_scheme.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/diagram_wire.hpp"
#include "shell/gobject_ref.hpp"
#include "shell/rendering.hpp"
#include "shell/shell.hpp"

namespace lumivane::shell {

namespace {

// The page where diagrams are laid out, within the program's own pages. It has no bridge: it
// can call nothing of ours.
constexpr const char* kDiagramPage = "diagram.html";
// The page's size. A diagram that takes the width of its box (a gantt chart) is laid out at
// its row's width when the window gives it, else at this.
constexpr int kPageWidth = 960;
constexpr int kPageHeight = 800;

// Called in the page's own world, where the page puts it once its diagram library is in; the
// first drawing may come before that. The engine passes no booleans in.
constexpr const char* kDrawCall =
    "if (!window.drawDiagram)"
    "  await new Promise((ready) => window.addEventListener('diagrams-ready', ready, {once: true}));"
    "return await window.drawDiagram(source, theme === 'dark', scale, width);";
constexpr const char* kClearCall = "window.clearDiagram?.();";

std::string page_uri() { return std::string(kAppOrigin) + "/" + kDiagramPage; }

struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

struct BytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};

// The picture as a PNG of at most kMaxPngBytes, or nothing past them. Written for speed: a
// diagram's flat colours compress well at zlib's fastest level with the "up" filter. Measured
// on the benchmark's nine ordinary diagrams: 500 -> 170 ms in all with cairo's own writer
// (a 60-step flowchart of 309 x 6,544 pixels 131 -> 23 ms), for files 10-45 % larger.
std::optional<std::string> png_of(cairo_surface_t* picture) {
  cairo_surface_flush(picture);
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  const unsigned char* pixels = cairo_image_surface_get_data(picture);
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4);
  // libpng reports its errors by longjmp: nothing with a destructor is made past this point.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(
      png, &out,
      +[](png_structp p, png_bytep data, png_size_t length) {
        auto* bytes = static_cast<std::string*>(png_get_io_ptr(p));
        if (bytes->size() + length > kMaxPngBytes) png_error(p, "too large");
        bytes->append(reinterpret_cast<const char*>(data), length);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    // Cairo's pixels are native-endian words with the colour premultiplied by its alpha.
    const auto* in = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = in[x];
      const unsigned a = p >> 24;
      unsigned char* o = &row[static_cast<std::size_t>(x) * 4];
      if (a == 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      o[0] = static_cast<unsigned char>((((p >> 16) & 0xff) * 255 + a / 2) / a);
      o[1] = static_cast<unsigned char>((((p >> 8) & 0xff) * 255 + a / 2) / a);
      o[2] = static_cast<unsigned char>(((p & 0xff) * 255 + a / 2) / a);
      o[3] = static_cast<unsigned char>(a);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Child {
  int out;
  bool software;
  int status = 0;
  AssetServer assets{embedded_asset_table()};
  AppSchemeSources sources{&assets, nullptr};
  GRef<WebKitWebContext> context;
  GtkWidget* host = nullptr;  // the never-shown window holding the view
  WebKitWebView* view = nullptr;
  GRef<GInputStream> in;
  LineReader reader{kMaxAskLine};
  std::deque<DiagramAsk> asks;
  bool page_up = false;
  bool drawing = false;
  double page_scale = 1;  // of the drawing in flight: what the page drew it at
  double width = 0, height = 0;
  int pixel_width = 0, pixel_height = 0;

  Child(int input, int output, bool soft) : out(output), software(soft) {
    in = adopt_ref(g_unix_input_stream_new(input, TRUE));
  }

  ~Child() {
    if (host) gtk_widget_destroy(host);
  }

  void start() {
    {
      // As in the program: drawing in software, no GL driver comes into this process.
      EglHiddenFromThisProcess no_egl(software ? Rendering::Software : Rendering::WebKitDefault);
      // The windows' limit too (ShellApp::create_web_context): past it the web process gives
      // memory back.
      WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
      webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
      auto data = adopt_ref(webkit_website_data_manager_new_ephemeral());
      context = adopt_ref(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                          "memory-pressure-settings", pressure, nullptr)));
      webkit_memory_pressure_settings_free(pressure);
    }
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(context.get(), sources);
    auto settings = adopt_ref(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    if (software)
      webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings", settings.get(), nullptr));
    // Nothing behind the drawing: the window shows it on its own background.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(&on_load_failed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_terminated), this);
    // A window that is never shown: the page is laid out as in a shown one, and nothing
    // reaches the screen.
    host = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(host), kPageWidth, kPageHeight);
    gtk_container_add(GTK_CONTAINER(host), GTK_WIDGET(view));
    gtk_widget_show_all(host);
    webkit_web_view_load_uri(view, page_uri().c_str());
    read_more();
  }

  void quit(int code) {
    if (!status) status = code;
    gtk_main_quit();
  }

  void say(const ojson& line) {
    std::string text = dump_json(line) + "\n";
    // Never a line the program would refuse (a picture is bounded well within it).
    if (text.size() > kMaxAnswerLine)
      text = dump_json(ojson{{"id", line.value("id", 0ull)}, {"refused", "too large"}}) + "\n";
    std::string_view rest(text);
    while (!rest.empty()) {
      ssize_t n = ::write(out, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return quit(5);  // the program is gone
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void read_more() {
    g_input_stream_read_bytes_async(in.get(), 64 * 1024, G_PRIORITY_DEFAULT, nullptr, &on_read, this);
  }

  static void on_read(GObject* stream, GAsyncResult* result, gpointer self_ptr) {
    auto* self = static_cast<Child*>(self_ptr);
    std::unique_ptr<GBytes, BytesUnref> bytes(
        g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, nullptr));
    if (!bytes || g_bytes_get_size(bytes.get()) == 0) return self->quit(0);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    auto lines = self->reader.feed(std::string_view(data, size));
    if (!lines) return self->quit(6);
    for (const auto& line : *lines) {
      auto ask = decode_ask(line);
      if (!ask) return self->quit(6);
      self->asks.push_back(std::move(*ask));
    }
    self->next();
    self->read_more();
  }

  void next() {
    if (!page_up || drawing || asks.empty()) return;
    drawing = true;
    const DiagramAsk& ask = asks.front();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "source", g_variant_new_string(ask.source.c_str()));
    g_variant_builder_add(&args, "{sv}", "theme", g_variant_new_string(ask.dark ? "dark" : "light"));
    g_variant_builder_add(&args, "{sv}", "scale", g_variant_new_double(ask.scale));
    g_variant_builder_add(&args, "{sv}", "width", g_variant_new_double(ask.width));
    webkit_web_view_call_async_javascript_function(view, kDrawCall, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, &on_laid_out, this);
  }

  void answer(ojson line) {
    line["id"] = asks.front().id;
    say(line);
    asks.pop_front();
    drawing = false;
    // The drawing leaves the page, so nothing of it runs on (a diagram's animations).
    webkit_web_view_evaluate_javascript(view, kClearCall, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    next();
  }

  static double number(JSCValue* object, const char* name) {
    auto value = adopt_ref(jsc_value_object_get_property(object, name));
    return jsc_value_is_number(value.get()) ? jsc_value_to_double(value.get()) : 0;
  }

  // The engine failed under the drawing (its web process ended, or the call could not be
  // answered): nothing is said of the diagram. This process ends, and the program asks again,
  // as for any end of it under a drawing.
  void engine_failed(const std::string& why) {
    g_printerr("The diagram's engine failed: %s\n", why.c_str());
    quit(4);
  }

  static std::string text_of(JSCValue* object, const char* name) {
    auto value = adopt_ref(jsc_value_object_get_property(object, name));
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value.get()), &g_free);
    return text ? text.get() : "";
  }

  static void on_laid_out(GObject* source, GAsyncResult* result, gpointer self_ptr) {
    auto* self = static_cast<Child*>(self_ptr);
    GError* error = nullptr;
    auto value =
        adopt_ref(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
    // The page answers every diagram, its own errors too, with a value: a call that fails is the
    // engine's failure ("Unsupported result type" when its web process died under the call).
    if (!value) {
      std::string why = error && error->message ? error->message : "no answer";
      g_clear_error(&error);
      return self->engine_failed(why);
    }
    JSCValue* v = value.get();
    if (!jsc_value_is_object(v)) return self->engine_failed("the diagram page gave no drawing");
    if (jsc_value_object_has_property(v, "error")) return self->answer(ojson{{"error", text_of(v, "error")}});
    if (jsc_value_object_has_property(v, "refused")) return self->answer(ojson{{"refused", text_of(v, "refused")}});
    self->width = number(v, "width");
    self->height = number(v, "height");
    self->page_scale = number(v, "scale");
    self->pixel_width = static_cast<int>(number(v, "pixelWidth"));
    self->pixel_height = static_cast<int>(number(v, "pixelHeight"));
    if (self->width <= 0 || self->height <= 0 || self->page_scale <= 0 || self->pixel_width <= 0 ||
        self->pixel_height <= 0)
      return self->engine_failed("the diagram page gave no drawing");
    webkit_web_view_get_snapshot(self->view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT,
                                 WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr, &on_snapshot, self);
  }

  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer self_ptr) {
    auto* self = static_cast<Child*>(self_ptr);
    GError* error = nullptr;
    Surface shot(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error));
    if (!shot) {
      std::string why = error && error->message ? error->message : "no snapshot";
      g_clear_error(&error);
      return self->engine_failed("no snapshot: " + why);
    }
    // The drawing sits at the page's top left; the snapshot is of the whole page.
    int w = std::min(self->pixel_width, cairo_image_surface_get_width(shot.get()));
    int h = std::min(self->pixel_height, cairo_image_surface_get_height(shot.get()));
    Surface picture(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    cairo_t* cr = cairo_create(picture.get());
    cairo_set_source_surface(cr, shot.get(), 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    shot.reset();
    auto png = png_of(picture.get());
    if (!png)
      return self->answer(ojson{{"refused", "a picture of more than " + std::to_string(kMaxPngBytes) + " bytes"}});
    picture.reset();
    std::unique_ptr<char, decltype(&g_free)> text(
        g_base64_encode(reinterpret_cast<const guchar*>(png->data()), png->size()), &g_free);
    // The picture's own scale, as drawn: its pixels over the diagram's.
    double scale = static_cast<double>(w) / self->width;
    self->answer(ojson{{"png", text.get()}, {"width", self->width}, {"height", self->height}, {"scale", scale}});
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<Child*>(self_ptr);
    if (event != WEBKIT_LOAD_FINISHED || self->page_up) return;
    self->page_up = true;
    self->say(ojson{{"ready", true}});
    self->next();
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self_ptr) {
    g_printerr("The diagram page did not load: %s\n", error && error->message ? error->message : "unknown");
    static_cast<Child*>(self_ptr)->quit(3);
    return TRUE;
  }

  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self_ptr) {
    g_printerr("The diagram process's web process ended (%d)\n", static_cast<int>(reason));
    static_cast<Child*>(self_ptr)->quit(4);
  }

  // The page stays where it is: no link, form or script takes it, or opens a window.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && page_uri() == uri) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
};

}  // namespace

namespace {

// The engine's processes this process started are in its process group (the program made it the
// group's leader): they end with it, whatever they are doing.
void end_the_rest_of_the_group() {
  const pid_t self = ::getpid();
  if (::getpgrp() != self) return;
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    if (::getpgid(static_cast<pid_t>(pid)) == self) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  ::closedir(proc);
}

}  // namespace

bool is_diagram_process(int argc, char** argv) { return argc >= 2 && std::string_view(argv[1]) == kDiagramProcessArg; }

int run_diagram_process(int argc, char** argv) {
  // Started as /proc/self/exe (diagrams.cpp), it would be listed as "exe".
  ::prctl(PR_SET_NAME, "lumivane-diagr", 0, 0, 0);
  g_set_prgname("lumivane-diagrams");
  // A write to a program that has gone fails and ends this process the usual way, so that it
  // ends its engine's processes too.
  ::signal(SIGPIPE, SIG_IGN);
  bool software = false;
  for (int i = 2; i < argc; ++i) software = software || std::string_view(argv[i]) == kDiagramSoftwareArg;
  // The protocol gets descriptors of its own; the standard ones become /dev/null and the error
  // stream, so what a library prints never reaches the program as an answer, and the engine's
  // own processes inherit neither.
  int input = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  int output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0 || output < 0 || null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
    return 2;
  ::close(null);
  {
    // As the program's own start: without a GPU, GTK does not load GL for nothing.
    ScopedEnv no_gl("GDK_GL", software ? "disable" : nullptr, ScopedEnv::UsersValue::Replaced);
    if (!gtk_init_check(nullptr, nullptr)) {
      g_printerr("The diagram process has no display\n");
      return 2;
    }
  }
  int status = 0;
  {
    Child child(input, output, software);
    child.start();
    gtk_main();
    status = child.status;
  }
  end_the_rest_of_the_group();
  return status;
}

}  // namespace lumivane::shell
