/* The engine's floor: the least a GTK + WebKitGTK program does to show a page. A window of
 * 800 x 600 with one web view, nothing else: no bridge, no custom scheme, no single-instance
 * check, no back-end. bench/startup.py measures it beside the program on the same pages, so
 * that what the program adds to the engine's own cost stays visible.
 *
 *     floor_window URL PROBE
 *
 * PROBE is a script expression that the page evaluates every 20 ms until its value is an
 * object whose member "shown" is true; that value is then printed as one JSON line. A line
 * "open URL" on standard input opens a second window sharing the first one's web process
 * (as the program opens its settings window) and probes it the same way; end of input
 * quits. Like the program, it draws in software where no GPU render node can be opened,
 * and then starts GTK with GL off, as the program does (GTK would otherwise probe GL at its
 * start and load the system's GL driver for nothing). */
#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char *probe;
static WebKitWebView *first_view;

static gboolean gpu_render_node(void) {
  GDir *dir = g_dir_open("/dev/dri", 0, NULL);
  if (!dir) return FALSE;
  gboolean found = FALSE;
  const char *name;
  while (!found && (name = g_dir_read_name(dir))) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    char *path = g_build_filename("/dev/dri", name, NULL);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      found = TRUE;
    }
    g_free(path);
  }
  g_dir_close(dir);
  return found;
}

static gboolean probe_page(gpointer view);

static void on_probed(GObject *view, GAsyncResult *res, gpointer data) {
  (void)data;
  JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, NULL);
  gboolean shown = FALSE;
  if (value && jsc_value_is_object(value)) {
    JSCValue *flag = jsc_value_object_get_property(value, "shown");
    shown = flag && jsc_value_to_boolean(flag);
    if (flag) g_object_unref(flag);
  }
  if (shown) {
    char *text = jsc_value_to_json(value, 0);
    printf("%s\n", text);
    fflush(stdout);
    g_free(text);
  } else {
    g_timeout_add(20, probe_page, view);
  }
  if (value) g_object_unref(value);
}

static gboolean probe_page(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), probe, -1, NULL, NULL, NULL, on_probed, NULL);
  return G_SOURCE_REMOVE;
}

static void open_window(const char *url) {
  WebKitSettings *settings = webkit_settings_new();
  if (!gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebView *view =
      first_view ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view, "settings",
                                                settings, NULL))
                 : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, NULL));
  g_object_unref(settings);
  if (!first_view) first_view = view;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url);
  gtk_widget_show_all(window);
  g_timeout_add(20, probe_page, view);
}

static gboolean on_input(GIOChannel *in, GIOCondition cond, gpointer data) {
  (void)cond;
  (void)data;
  char *line = NULL;
  GIOStatus status = g_io_channel_read_line(in, &line, NULL, NULL, NULL);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (line && g_str_has_prefix(line, "open ")) open_window(g_strstrip(line + 5));
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor_window URL PROBE\n");
    return 2;
  }
  probe = argv[2];
  gboolean software = !gpu_render_node();
  char *old_gdk_gl = g_strdup(g_getenv("GDK_GL"));
  if (software) g_setenv("GDK_GL", "disable", TRUE);
  gtk_init(&argc, &argv);
  if (software) {
    if (old_gdk_gl)
      g_setenv("GDK_GL", old_gdk_gl, TRUE);
    else
      g_unsetenv("GDK_GL");
  }
  g_free(old_gdk_gl);
  open_window(argv[1]);
  GIOChannel *in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP, on_input, NULL);
  gtk_main();
  return 0;
}
