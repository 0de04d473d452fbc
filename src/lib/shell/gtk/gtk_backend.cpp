// The GTK 3 + WebKitGTK 4.1 backend: the only place that names GTK, GLib or WebKit types.
// Everything here runs on the GTK main thread; other threads reach it only through the core's
// outbox, whose waker schedules one idle callback that drains it.

#include <gtk/gtk.h>
#include <sys/statvfs.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/backend.hpp"
#include "shell/bridge_token.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/rendering.hpp"

namespace velmora::shell {

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

// A request of the page waiting for its answer.
struct Pending {
  WebKitScriptMessageReply* reply;  // our reference
  JSCContext* context;              // our reference; answers are made in it
};

struct Window {
  Core& core;
  const Config& config;
  bool automation = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Set once the page's one load has been let through; from then on the document stays.
  bool page_loaded = false;
  // Cancelled when the window goes: a filter compiled after that must not touch it.
  GPtr<GCancellable> closing{g_cancellable_new()};
  std::unordered_map<std::uint64_t, Pending> pending{};
  std::uint64_t next_token = 1;
  PageDownloads downloads{core};
};

std::string page_uri(const Config& config) { return std::string(kAppOrigin) + config.window.page; }

// --- the app scheme: the page and nothing else ---------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& config = static_cast<Window*>(data)->config;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only the page's exact URL: another path (or host) of the scheme is nothing we serve.
  const Asset* asset = uri && uri == page_uri(config)
                           ? find_asset(config.assets, config.window.page, config.window.page)
                           : nullptr;
  std::string bytes;
  std::string failure;
  if (!asset) {
    failure = std::string("nothing at ") + (uri ? uri : "(no address)");
  } else {
    try {
      bytes = inflate_asset(*asset);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, failure.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(bytes.size());
  GBytes* body = g_bytes_new(bytes.data(), bytes.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  const std::string type = std::string(asset->mime) + "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- requests from the page and everything back -------------------------------------------------

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& w = *static_cast<Window*>(data);
  const auto token = w.next_token++;
  w.pending.emplace(token, Pending{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  const char* uri = webkit_web_view_get_uri(w.view);
  std::string text;
  if (jsc_value_is_string(value)) text = GString_(jsc_value_to_string(value)).get();
  w.core.receive(token, uri ? uri : "", text);
  return TRUE;  // answered later, from the drain
}

void answer(Window& w, const Reply& reply) {
  auto it = w.pending.find(reply.token);
  if (it == w.pending.end()) return;
  const auto pending = it->second;
  w.pending.erase(it);
  const nlohmann::ordered_json envelope =
      reply.ok ? nlohmann::ordered_json{{"ok", true}, {"value", reply.value}}
               : nlohmann::ordered_json{{"ok", false}, {"error", reply.value}};
  // Invalid UTF-8 from a device must not end the program: it is replaced, not thrown.
  const auto text = envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  GPtr<JSCValue> result(jsc_value_new_string(pending.context, text.c_str()));
  webkit_script_message_reply_return_value(pending.reply, result.get());
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

// The delivery function has returned (or failed, or the page went): the batch's bytes no longer
// count against the producers' window.
void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  static_cast<Outbox*>(data)->delivered();
}

void deliver(Window& w, const Batch& batch) {
  // The batch is a string argument of one constant function body, parsed as JSON in the page:
  // data never becomes code, and the engine compiles the body once rather than a new script per
  // batch. Every non-ASCII character is escaped, so the text is valid UTF-8 whatever came in.
  constexpr const char* kDeliver = "window.__VELMORA_IPC__.__deliver(JSON.parse(batch));";
  const auto text =
      batch.items.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_string(text.c_str()));
  const std::unique_ptr<GVariant, decltype(&g_variant_unref)> packed(
      g_variant_ref_sink(g_variant_builder_end(&arguments)), &g_variant_unref);
  // The call completes once the page's delivery function has returned: that is the page's word
  // that it has handled the batch. The outbox outlives the window, so it is safe as the data.
  auto& outbox = w.core.outbox();
  outbox.delivering(batch.bytes);
  webkit_web_view_call_async_javascript_function(w.view, kDeliver, -1, packed.get(), nullptr,
                                                 nullptr, nullptr, on_delivered, &outbox);
}

gboolean drain(gpointer data) {
  auto& w = *static_cast<Window*>(data);
  for (const auto& delivery : w.core.plan(w.core.outbox().drain())) {
    if (const auto* reply = std::get_if<Reply>(&delivery))
      answer(w, *reply);
    else
      deliver(w, std::get<Batch>(delivery));
  }
  return G_SOURCE_REMOVE;
}

// --- what the page may not do --------------------------------------------------------------------

// Whether a navigation is the page saving data it made itself (a link to a blob: URL of its own
// origin, as an <a download> is): it is taken as a download, never as a document.
bool is_page_download(const Window& w, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return w.page_loaded && uri && is_app_blob(uri, kAppOrigin) &&
         webkit_navigation_action_get_navigation_type(action) ==
             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
}

// Whether the window, in its main frame or any other, may go to the navigation's target.
bool allow_navigation(Window& w, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !may_navigate(uri, page_uri(w.config), w.page_loaded)) return false;
  if (!w.page_loaded) return w.page_loaded = true;
  // A fragment jump keeps the document unless it is a reload or a form sent to the page.
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return false;
    default:
      return true;
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto& w = *static_cast<Window*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (is_page_download(w, action)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    if (!allow_navigation(w, action)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the engine's default
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

// Downloads of our view's page are the page's to save; any other is cancelled.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  w.downloads.take(download, w.view);
}

// --- no network: a content filter in place before the page loads ---------------------------------

// Every load of these schemes is blocked, documents and subresources alike, WebSockets included:
// the page is served by the app scheme and uses data:/blob: at most, so nothing it or an injected
// script does can reach the network (the native WebSocket client is not the engine's).
// Content-rule regular expressions have no alternation: one rule per scheme.
constexpr const char* kNetworkBlockRules = R"([
  {"trigger": {"url-filter": "^https?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^wss?:"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^file:"}, "action": {"type": "block"}}
])";
constexpr const char* kNetworkBlockId = "velmora-no-network";

void load_page(Window& w) { webkit_web_view_load_uri(w.view, page_uri(w.config).c_str()); }

std::string data_directory(const gchar* base, const Config& config);

// The page loads without the network filter: said once, held for the page until it listens.
void warn_no_filter(Window& w, const std::string& reason) {
  std::cerr << "velmora: " << reason << "; the page loads without the network filter\n";
  w.core.emit_held("shell-warning", {{"what", "network-filter"}, {"error", reason}});
}

void on_filter_compiled(GObject* store, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  auto* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;  // the window is gone
  }
  auto& w = *static_cast<Window*>(data);
  if (filter) {
    webkit_user_content_manager_add_filter(w.content, filter);
    webkit_user_content_filter_unref(filter);
  } else {
    // The page itself loads nothing from the network, and the navigation rules and the app
    // scheme still refuse every other document; a blank window would be the worse outcome. The
    // user hears it in the page's log, a developer on stderr.
    // The engine says only "Unspecified error during compile." when its store's disk is full.
    const auto store = data_directory(g_get_user_cache_dir(), w.config) + "/content-filters";
    struct statvfs disk;
    const bool full = statvfs(store.c_str(), &disk) == 0 && disk.f_bavail == 0;
    warn_no_filter(w,
                   std::string("compile the network filter: ") + (full ? "no space left on the disk"
                                                                  : error ? error->message
                                                                          : "unknown failure"));
  }
  if (error) g_error_free(error);
  load_page(w);
}

// Compiles the filter into the engine's store under the application's cache directory and loads
// the page once it is in place (or has failed).
void load_page_behind_filter(Window& w, const std::string& store_dir) {
  if (g_mkdir_with_parents(store_dir.c_str(), 0700) != 0) {
    const int error = errno;
    warn_no_filter(w, "create " + store_dir + ": " + g_strerror(error));
    return load_page(w);
  }
  GPtr<WebKitUserContentFilterStore> store(webkit_user_content_filter_store_new(store_dir.c_str()));
  GBytes* rules = g_bytes_new_static(kNetworkBlockRules, std::strlen(kNetworkBlockRules));
  webkit_user_content_filter_store_save(store.get(), kNetworkBlockId, rules, w.closing.get(),
                                        on_filter_compiled, &w);
  g_bytes_unref(rules);
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  g_cancellable_cancel(w.closing.get());
  w.window = nullptr;
  gtk_main_quit();
}

// --- automation (velmora-automation only) --------------------------------------------------------

#ifdef VELMORA_AUTOMATION
WebKitWebView* on_create_automated_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Window*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, w.config.identity.product_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automated_view), data);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (w.window) gtk_widget_destroy(w.window);
}
#endif

// The window's icons from PNG bytes; an image that does not decode is left out.
GList* icon_list(const WindowConfig& window) {
  GList* list = nullptr;
  for (const auto& png : window.icons) {
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
      continue;
    if (auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
      list = g_list_append(list, g_object_ref(pixbuf));
  }
  return list;
}

std::string data_directory(const gchar* base, const Config& config) {
  GString_ path(g_build_filename(base, config.identity.identifier.c_str(), nullptr));
  return path.get();
}

// --- the steps of run_backend, in the order it takes them ---------------------------------------

// What the engine keeps for the window's lifetime.
struct Engine {
  GPtr<WebKitSettings> settings;
  GPtr<WebKitWebsiteDataManager> data_manager;
  GPtr<WebKitWebContext> context;
  GPtr<WebKitUserContentManager> content;
};

void read_arguments(Window& w, const std::vector<std::string>& args) {
#ifdef VELMORA_AUTOMATION
  for (const auto& arg : args) w.automation = w.automation || arg == "--automation";
#else
  (void)w;
  (void)args;
  // No inspector or automation server may be opened on the ordinary build.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
}

void init_gtk(const Config& config) {
  g_set_prgname(config.identity.identifier.c_str());
  g_set_application_name(config.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    throw ShellError(std::string("failed to initialize GTK: cannot open display ") +
                     (display && *display ? display : "(none set)"));
  }
}

// Local storage and the engine's other data persist under the user's data directory, named after
// the application identifier. The context serves the app scheme, takes the page's downloads and,
// in an automation run, accepts the driver.
void create_context(Window& w, Engine& engine, const std::string& cache_dir) {
  const auto data_dir = data_directory(g_get_user_data_dir(), w.config);
  // A private window keeps nothing on disk, and reads nothing stored there.
  engine.data_manager.reset(
      w.config.window.private_browsing
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                            "base-cache-directory", cache_dir.c_str(), nullptr));
  engine.context.reset(webkit_web_context_new_with_website_data_manager(engine.data_manager.get()));
  if (!engine.context) throw ShellError("cannot create the web engine's context");
  webkit_web_context_register_uri_scheme(engine.context.get(), std::string(kAppScheme).c_str(),
                                         serve_asset, &w, nullptr);
  g_signal_connect(engine.context.get(), "download-started", G_CALLBACK(on_download_started), &w);
#ifdef VELMORA_AUTOMATION
  if (w.automation) {
    webkit_web_context_set_automation_allowed(engine.context.get(), TRUE);
    g_signal_connect(engine.context.get(), "automation-started", G_CALLBACK(on_automation_started),
                     &w);
  }
#endif
}

// The bridge script goes in at document start and the page's messages come back to the core.
void attach_bridge(Window& w, Engine& engine) {
  engine.content.reset(webkit_user_content_manager_new());
  // The token lives in the bridge's closure only; a script of the page never sees it.
  const std::string bridge = with_bridge_token(bridge_script(), w.core.bridge_token());
  // Only into the app's own documents: a document of any other origin never sees the bridge,
  // whatever the navigation rules let through.
  const std::string own_documents = std::string(kAppOrigin) + "/*";
  const gchar* const allow[] = {own_documents.c_str(), nullptr};
  auto* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(engine.content.get(), script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(engine.content.get(),
                                                                              "velmora", nullptr))
    throw ShellError("cannot register the page's message handler");
  g_signal_connect(engine.content.get(), "script-message-with-reply-received::velmora",
                   G_CALLBACK(on_message), &w);
  w.content = engine.content.get();
}

// The drawing path, once, before the view exists: a view keeps the compositing mode it starts
// in. Without a real GPU the composited path runs on software GL and costs more than it saves.
void choose_drawing_path(const Rendering& rendering, Engine& engine) {
  const auto facts =
      rendering.gpu == GpuMode::automatic ? probe_graphics("/", g_getenv) : GraphicsFacts{};
  const auto choice = choose_rendering(rendering.gpu, facts);
  engine.settings.reset(webkit_settings_new());
  // ALWAYS rather than ON_DEMAND: a page that animates a canvas would otherwise flip between
  // the two paths, and each switch repaints the whole view.
  webkit_settings_set_hardware_acceleration_policy(
      engine.settings.get(), choice.accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Without compositing the engine repaints an overlay scrollbar at every display frame whenever
  // the page can scroll, idle or not; a classic scrollbar is painted only when it changes.
  if (!choice.accelerated)
    g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  if (rendering.verbose)
    std::cerr << "velmora: rendering " << (choice.accelerated ? "with" : "without")
              << " GPU compositing (" << choice.reason << ")\n";
}

void create_view(Window& w, const Engine& engine) {
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context.get(),
                                        "user-content-manager", engine.content.get(), "settings",
                                        engine.settings.get(), "is-controlled-by-automation",
                                        w.automation, nullptr));
  if (!w.view) throw ShellError("cannot create the web view");
}

void apply_settings(Window& w) {
  auto* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The engine opens a connection to a link's host as soon as it is clicked, before the window
  // has refused the navigation, and resolves hosts named by <link rel=dns-prefetch>: the window
  // itself must reach no network, so both are off.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    auto* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "LinkPreconnect" || id == "LinkDNSPrefetch")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
  GdkRGBA background;
  if (!gdk_rgba_parse(&background, w.config.window.background.c_str()))
    throw ShellError("invalid background colour " + w.config.window.background);
  webkit_web_view_set_background_color(w.view, &background);
}

// Navigation rules, no new windows, no context menu.
void attach_handlers(Window& w) {
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(on_context_menu), &w);
#ifdef VELMORA_AUTOMATION
  g_signal_connect(w.view, "close", G_CALLBACK(on_view_close), &w);
#endif
}

void create_window(Window& w) {
  const auto& window = w.config.window;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!w.window) throw ShellError("cannot create the window");
  gtk_window_set_title(GTK_WINDOW(w.window), window.title.c_str());
  gtk_window_set_default_icon_name(w.config.identity.identifier.c_str());
  if (GList* icons = icon_list(window)) {
    gtk_window_set_icon_list(GTK_WINDOW(w.window), icons);
    g_list_free_full(icons, g_object_unref);
  }
  gtk_window_set_default_size(GTK_WINDOW(w.window), window.width, window.height);
  GdkGeometry hints{};
  hints.min_width = window.min_width;
  hints.min_height = window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(w.window), TRUE);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_window_destroyed), &w);
}

// From here on the outbox wakes the main loop; the window shows its background colour while the
// filter compiles.
void show(Window& w, const std::string& cache_dir) {
  w.core.outbox().set_waker([&w] { g_idle_add_full(G_PRIORITY_DEFAULT, drain, &w, nullptr); });
  gtk_widget_show_all(w.window);
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
  load_page_behind_filter(w, cache_dir + "/content-filters");
}

// The window is gone; whatever still arrives is dropped, and waiting requests are released.
// Everything on its way to the page counts as handled, so no producer waits for room for ever.
void release(Window& w) {
  w.core.outbox().set_waker(nullptr);
  w.core.outbox().close();
  for (auto& [token, pending] : w.pending) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  w.pending.clear();
  w.downloads.stop();
}

}  // namespace

bool automation_compiled_in() {
#ifdef VELMORA_AUTOMATION
  return true;
#else
  return false;
#endif
}

void run_backend(Core& core, const Config& config, const std::vector<std::string>& args) {
  Window w{core, config};
  read_arguments(w, args);
  init_gtk(config);
  const auto cache_dir = data_directory(g_get_user_cache_dir(), config);
  Engine engine;
  create_context(w, engine, cache_dir);
  attach_bridge(w, engine);
  choose_drawing_path(config.rendering, engine);
  create_view(w, engine);
  apply_settings(w);
  attach_handlers(w);
  create_window(w);
  show(w, cache_dir);
  gtk_main();
  g_cancellable_cancel(w.closing.get());
  release(w);
}

}  // namespace velmora::shell
