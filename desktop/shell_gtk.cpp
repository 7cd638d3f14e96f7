// The Linux shell: one GTK 3 window holding a WebKitGTK view that is served
// the asset tree from the custom scheme app://quillet/.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "asset_server.h"
#include "desktop_font.h"
#include "engine_gtk.h"
#include "shell.h"
#include "url_guard.h"

namespace quillet::desktop {

namespace {

// The page's origin. Stored website data is keyed by it, so it never changes.
constexpr const char* kScheme = "app";
constexpr std::string_view kOrigin = "app://quillet";
constexpr std::string_view kRootUrl = "app://quillet/";

// Oldest engine with reply-capable script message handlers.
constexpr unsigned kMinWebKit[3] = {2, 40, 0};

// Tried in turn when the desktop's own handler cannot open a URL.
constexpr const char* kFallbackBrowsers[] = {
    "x-www-browser", "sensible-browser", "firefox", "firefox-esr", "chromium",
    "chromium-browser", "google-chrome", "epiphany-browser", "epiphany", "konqueror",
};

template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool spawn(const char* program, const std::string& url, GSpawnFlags extra, GPid* pid) {
  const char* argv[] = {program, url.c_str(), nullptr};
  g_auto(GStrv) env = environment_for_other_programs();
  return g_spawn_async(nullptr, const_cast<char**>(argv), env,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | extra), nullptr, nullptr, pid, nullptr);
}

void open_in_fallback_browser(const std::string& url) {
  for (const char* program : kFallbackBrowsers)
    if (spawn(program, url, G_SPAWN_DEFAULT, nullptr)) return;
  std::fprintf(stderr, "Unable to open default system browser\n");
}

// The desktop's default handler first; a browser from the list when it
// cannot be started or reports failure.
void open_url(std::string_view raw) {
  UrlCheck check = check_url(raw);
  if (!check.accepted) {
    std::fprintf(stderr, "Invalid URL %s: %s\n", printable(raw).c_str(), check.reason.c_str());
    return;
  }
  GPid pid;
  if (!spawn("xdg-open", check.url, G_SPAWN_DO_NOT_REAP_CHILD, &pid)) {
    open_in_fallback_browser(check.url);
    return;
  }
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint status, gpointer data) {
        auto* url = static_cast<std::string*>(data);
        if (!g_spawn_check_wait_status(status, nullptr)) open_in_fallback_browser(*url);
        g_spawn_close_pid(child);
      },
      new std::string(check.url), [](gpointer data) { delete static_cast<std::string*>(data); });
}

// What lives on the main loop for one run.
struct ShellState {
  const Options* options = nullptr;
  std::shared_ptr<const AssetServer> assets;
  Bindings bindings{std::vector<BoundObject>{}};
  GtkWidget* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  gint64 close_requested_at = 0;
};

// Hands work to the main loop from any thread; dropped once the window is gone.
class GtkContext : public ShellContext {
 public:
  explicit GtkContext(std::weak_ptr<ShellState> state) : state_(std::move(state)) {}

  void OpenURL(std::string_view url) override {
    post([url = std::string(url)](ShellState&) { open_url(url); });
  }
  void WindowUnminimise() override {
    post([](ShellState& s) { gtk_window_deiconify(GTK_WINDOW(s.window)); });
  }
  void WindowShow() override {
    post([](ShellState& s) {
      gtk_widget_show(s.window);
      gtk_window_present(GTK_WINDOW(s.window));
    });
  }

 private:
  struct Task {
    std::weak_ptr<ShellState> state;
    std::function<void(ShellState&)> work;
  };

  void post(std::function<void(ShellState&)> work) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* task = static_cast<Task*>(data);
          if (auto state = task->state.lock(); state && state->window) task->work(*state);
          return G_SOURCE_REMOVE;
        },
        new Task{state_, std::move(work)}, [](gpointer data) { delete static_cast<Task*>(data); });
  }

  std::weak_ptr<ShellState> state_;
};

std::vector<std::string> command_line_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program path
  return args;
}

std::string working_directory() {
  g_autofree char* dir = g_get_current_dir();
  return dir;
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path = "/";
  bool ours = uri.starts_with(kOrigin) && (uri.size() == kOrigin.size() || uri[kOrigin.size()] == '/');
  if (ours && uri.size() > kOrigin.size()) path = uri.substr(kOrigin.size());

  auto assets = state->assets;
  AssetResponse r = ours ? assets->serve(path) : AssetServer::not_found();
  // The bytes stay valid while the server lives; each response keeps it alive.
  auto* keep = new std::shared_ptr<const AssetServer>(assets);
  GBytes* bytes = g_bytes_new_with_free_func(r.body.data(), r.body.size(),
                                             [](gpointer p) { delete static_cast<std::shared_ptr<const AssetServer>*>(p); },
                                             keep);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), r.status, r.status == 200 ? "OK" : "Not Found");
  // fetch() reports no content type unless it is in the headers as well.
  webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  auto fail = [reply](const std::string& message) {
    webkit_script_message_reply_return_error_message(reply, message.c_str());
    return TRUE;
  };
  const char* page = state->view ? webkit_web_view_get_uri(state->view) : nullptr;
  if (!page || !std::string_view(page).starts_with(kRootUrl)) return fail("calls are accepted from the application only");
  if (!jsc_value_is_object(value)) return fail("malformed call");
  GRef<JSCValue> method(jsc_value_object_get_property(value, "method"));
  GRef<JSCValue> args(jsc_value_object_get_property(value, "args"));
  if (!jsc_value_is_string(method.get()) || !jsc_value_is_array(args.get())) return fail("malformed call");
  GRef<JSCValue> length(jsc_value_object_get_property(args.get(), "length"));
  int count = jsc_value_to_int32(length.get());
  if (count < 0 || count > 16) return fail("too many arguments");
  std::vector<std::optional<std::string>> values;
  for (int i = 0; i < count; ++i) {
    GRef<JSCValue> arg(jsc_value_object_get_property_at_index(args.get(), i));
    if (jsc_value_is_string(arg.get())) {
      // As bytes: a NUL inside the string must reach the checks, not cut it short.
      GBytes* bytes = jsc_value_to_string_as_bytes(arg.get());
      gsize size = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      std::string text(data ? data : "", size);
      g_bytes_unref(bytes);
      // The bytes may end in the terminating NUL of the conversion.
      if (!text.empty() && text.back() == '\0') text.pop_back();
      values.emplace_back(std::move(text));
    } else {
      values.emplace_back(std::nullopt);
    }
  }
  g_autofree char* name = jsc_value_to_string(method.get());
  if (auto error = state->bindings.dispatch(name, values)) return fail(*error);
  GRef<JSCValue> undefined(jsc_value_new_undefined(jsc_value_get_context(value)));
  webkit_script_message_reply_return_value(reply, undefined.get());
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Links leave through OpenInBrowser; the view itself never leaves the app.
    if (uri && std::string_view(uri).starts_with(kRootUrl))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  GdkModifierType mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (event->keyval == GDK_KEY_F12 && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
    webkit_web_inspector_show(webkit_web_view_get_inspector(state->view));
    return TRUE;
  }
  return FALSE;
}

// Closing asks the page first (it may hold unsynchronised notes); a page that
// does not answer within a few seconds cannot keep the window open.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  gint64 now = g_get_monotonic_time();
  if (state->close_requested_at && now - state->close_requested_at > 5 * G_USEC_PER_SEC) {
    gtk_widget_destroy(window);
    return TRUE;
  }
  if (!state->close_requested_at) state->close_requested_at = now;
  webkit_web_view_try_close(state->view);
  return TRUE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  // The page asked to stay: the user answers, and the next close asks again.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    static_cast<ShellState*>(data)->close_requested_at = 0;
  return FALSE;
}

// A crashed page comes back, unless it keeps crashing.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  static gint64 last_reload = 0;
  gint64 now = g_get_monotonic_time();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || now - last_reload < 10 * G_USEC_PER_SEC) return;
  last_reload = now;
  webkit_web_view_reload(view);
}

// Window managers read _NET_WM_ICON, which GDK fills only with the images
// that fit one X request (smallest first; 256 pixels no longer does), so the
// window gets the usual small sizes of the large image.
void set_icon(GtkWindow* window, std::string_view png) {
  if (png.empty()) return;
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  bool loaded = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  loaded = gdk_pixbuf_loader_close(loader.get(), nullptr) && loaded;
  GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf) return;
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128})
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_HYPER));
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

// Decoding and scaling the icon holds the main loop for a few tens of
// milliseconds, which the first frame should not wait for: the icon comes
// once the page has loaded and had time to paint, or after a while if it
// never loads.
struct PendingIcon {
  GtkWindow* window;
  std::string_view png;
  guint timer = 0;
  bool done = false;
};

void set_icon_after(PendingIcon* pending, guint ms) {
  if (pending->timer) g_source_remove(pending->timer);
  pending->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<PendingIcon*>(data);
        p->timer = 0;
        p->done = true;
        set_icon(p->window, p->png);
        return G_SOURCE_REMOVE;
      },
      pending, nullptr);
}

// The view holds the pending icon: it lives inside the window.
void defer_icon(GtkWindow* window, WebKitWebView* view, std::string_view png) {
  if (png.empty()) return;
  auto* pending = new PendingIcon{window, png};
  set_icon_after(pending, 3000);
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* p = static_cast<PendingIcon*>(data);
        if (event == WEBKIT_LOAD_FINISHED && !p->done) set_icon_after(p, 300);
      }),
      pending,
      [](gpointer data, GClosure*) {
        auto* p = static_cast<PendingIcon*>(data);
        if (p->timer) g_source_remove(p->timer);
        delete p;
      },
      G_CONNECT_DEFAULT);
}

// GTK centres the window alone; the window manager adds its frame (title bar
// and borders) only when the window maps, so the frame, which is what the
// user sees, sits off centre until the window moves by the difference.
gboolean centre_frame(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(centre_frame), nullptr);
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkRectangle frame, area;
  gdk_window_get_frame_extents(window, &frame);
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(window), window), &area);
  // On a screen smaller than the frame the title bar stays in reach.
  int x = std::max(area.x, area.x + (area.width - frame.width) / 2);
  int y = std::max(area.y, area.y + (area.height - frame.height) / 2);
  // The position names the frame's corner: the window keeps the default gravity.
  if (std::abs(frame.x - x) > 1 || std::abs(frame.y - y) > 1) gtk_window_move(GTK_WINDOW(widget), x, y);
  return FALSE;
}

void set_background(GtkWidget* window, WebKitWebView* view, Rgba c) {
  // GTK paints the window before the engine's first frame; both must agree.
  // The window itself cannot be translucent, so the colour is used opaque.
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &rgba);
  g_autofree char* css =
      g_strdup_printf("window.quillet-window { background-color: rgb(%u, %u, %u); }", c.r, c.g, c.b);
  GRef<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  gtk_style_context_add_class(style, "quillet-window");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The families of the desktop's interface font, which the page uses before
// its own list: on the first layout the engine looks up each family of a
// list that it cannot find, once per size and weight (about 1.5 ms each).
std::string desktop_font_families() {
  g_autofree char* setting = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &setting, nullptr);
  if (!setting) return {};
  PangoFontDescription* font = pango_font_description_from_string(setting);
  const char* families = pango_font_description_get_family(font);
  std::string out = families ? families : "";
  pango_font_description_free(font);
  return out;
}

std::optional<std::string> check_runtime() {
  unsigned have[3] = {webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()};
  if (std::lexicographical_compare(std::begin(have), std::end(have), std::begin(kMinWebKit), std::end(kMinWebKit))) {
    g_autofree char* text = g_strdup_printf(
        "Quillet needs WebKitGTK %u.%u.%u or newer, but version %u.%u.%u is installed. "
        "Please update the libwebkit2gtk-4.1-0 package and start Quillet again.",
        kMinWebKit[0], kMinWebKit[1], kMinWebKit[2], have[0], have[1], have[2]);
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), "Missing Requirements");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return std::string("WebKitGTK runtime too old: ") + text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RunShell(const Options& options) {
  if (!options.assets) return "no file tree to serve";
  auto state = std::make_shared<ShellState>();
  state->options = &options;
  state->bindings = Bindings(options.bind);
  // A tree without a page fails at once, with or without a display; the
  // server itself waits for the desktop's font.
  if (std::string error; !AssetServer::site_root(*options.assets, error)) return error;

  // One copy per user: a later one hands over and leaves before any window.
  // Without XDG_RUNTIME_DIR this is the cache folder, which may not exist yet.
  const std::string runtime_dir = g_get_user_runtime_dir();
  g_mkdir_with_parents(runtime_dir.c_str(), 0700);
  const std::string& id = options.single_instance.unique_id;
  std::string lock_error;
  InstanceLock lock = InstanceLock::acquire(runtime_dir, id, lock_error);
  if (!lock.primary() && lock_error.empty()) {
    Handover handover{command_line_args(), working_directory()};
    if (!InstanceLock::send_handover(runtime_dir, id, handover, std::chrono::milliseconds(2000)))
      std::fprintf(stderr, "%s is already running but did not answer\n", options.title.c_str());
    return std::nullopt;
  }

  if (!options.linux_options.program_name.empty()) g_set_prgname(options.linux_options.program_name.c_str());
  const Rendering rendering = probe_rendering();
  if (!init_toolkit(rendering)) return "cannot open the display";
  if (auto error = check_runtime()) return error;

  // Website data under the user's data and cache folders, so it survives restarts.
  const std::string name = options.linux_options.program_name.empty() ? "quillet" : options.linux_options.program_name;
  g_autofree char* data_dir = g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr);
  g_autofree char* cache_dir = g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr);
  GRef<WebKitWebContext> context(new_web_context(data_dir, cache_dir));
  webkit_web_context_register_uri_scheme(context.get(), kScheme, serve_request, state.get(), nullptr);
  // Secure makes it a secure context (storage, crypto.randomUUID); "local"
  // would break module scripts.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), std::string(Bindings::kMessageHandler).c_str(), nullptr);
  std::string signal = "script-message-with-reply-received::" + std::string(Bindings::kMessageHandler);
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_script_message), state.get());

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(), nullptr));
  state->view = view;
  configure_view(webkit_web_view_get_settings(view), rendering);
  g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                        WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state.get());
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), state.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

  // The load starts the web process, which spends a few hundred milliseconds
  // loading its libraries; the window is built and mapped meanwhile.
  webkit_web_view_load_uri(view, std::string(kRootUrl).c_str());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = window;
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  GdkGeometry geometry{};
  geometry.min_width = options.min_width;
  geometry.min_height = options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "map-event", G_CALLBACK(centre_frame), nullptr);
  set_background(window, view, options.background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), state.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), state.get());
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<ShellState*>(data);
                     s->window = nullptr;
                     s->view = nullptr;
                     gtk_main_quit();
                   }),
                   state.get());

  // A session that ends sends SIGTERM: close at once, without asking the page.
  auto close_now = +[](gpointer data) -> gboolean {
    auto* s = static_cast<ShellState*>(data);
    if (s->window) gtk_widget_destroy(s->window);
    return G_SOURCE_CONTINUE;
  };
  guint term_source = g_unix_signal_add(SIGTERM, close_now, state.get());
  guint int_source = g_unix_signal_add(SIGINT, close_now, state.get());
  guint handover_source = 0;
  std::pair<InstanceLock*, const Options*> handover_target{&lock, &options};
  if (lock.listen_fd() >= 0) {
    handover_source = g_unix_fd_add(
        lock.listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto* pair = static_cast<std::pair<InstanceLock*, const Options*>*>(data);
          if (auto handover = pair->first->accept_handover())
            if (pair->second->single_instance.on_second_instance) pair->second->single_instance.on_second_instance(*handover);
          return G_SOURCE_CONTINUE;
        },
        &handover_target);
  }

  gtk_widget_show_all(window);
  defer_icon(GTK_WINDOW(window), view, options.linux_options.icon);

  // The page's files are asked for only once the loop runs; by then GTK has
  // loaded its settings for the view, so reading the font costs next to nothing.
  {
    std::string error;
    auto server = AssetServer::create(*options.assets, state->bindings.script(), error,
                                      desktop_font_style(desktop_font_families()));
    if (!server) return error;
    state->assets = std::make_shared<const AssetServer>(std::move(*server));
  }

  // The start-up callback runs on a task of its own while the page loads.
  std::thread startup;
  if (options.on_startup)
    startup = std::thread([callback = options.on_startup, ctx = std::make_shared<GtkContext>(state)] { callback(ctx); });

  gtk_main();

  if (startup.joinable()) startup.join();
  g_source_remove(term_source);
  g_source_remove(int_source);
  if (handover_source) g_source_remove(handover_source);
  // Let the engine finish what the closed view left behind (storage writes).
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return std::nullopt;
}

void Fatal(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", g_get_prgname() ? g_get_prgname() : "quillet", message.c_str());
  std::exit(EXIT_FAILURE);
}

}  // namespace quillet::desktop
