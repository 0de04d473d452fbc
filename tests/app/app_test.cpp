// The real application under Xvfb, driven through WebKitWebDriver: window, embedded page, bridge,
// serial service over a pseudo-terminal, the websocket module against a local echo server, and
// local storage across a restart.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "app_environment.hpp"
#include "peers.hpp"

namespace velmora::apptest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A TCP listener on a loopback address of its own that records every connection made to it and
// answers each with a small permissive HTTP response (so that only the window's own rules, not the
// server, could keep a request from succeeding).
class Listener {
 public:
  explicit Listener(const std::string& address)
      : acceptor_(ioc_, {boost::asio::ip::make_address(address), 0}) {
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~Listener() {
    ioc_.stop();
    thread_.join();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::string origin(const std::string& scheme) const {
    const auto endpoint = acceptor_.local_endpoint();
    return scheme + "://" + endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
  }

  // How many connections others made before now: the test connects last itself and counts the
  // connections accepted ahead of its own (the kernel hands them over in order).
  std::size_t connections_so_far() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket mine(ioc);
    mine.connect(acceptor_.local_endpoint());
    const auto port = mine.local_endpoint().port();
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < peers_.size(); ++i)
          if (peers_[i] == port) return i;
      }
      std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("the listener did not accept the test's own connection");
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(std::move(s));
      {
        std::lock_guard lock(mutex_);
        boost::system::error_code ignored;
        peers_.push_back(socket->remote_endpoint(ignored).port());
      }
      static const std::string answer =
          "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\n"
          "Content-Length: 2\r\nConnection: close\r\n\r\nok";
      boost::asio::async_write(*socket, boost::asio::buffer(answer),
                               [socket](boost::system::error_code, std::size_t) {});
      accept();
    });
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::vector<std::uint16_t> peers_;  // remote ports, in order of acceptance
  std::thread thread_;
};

TEST_F(App, WindowOpensAtItsSizeAndKeepsItsMinimum) {
  const auto rect = app->rect();
  EXPECT_EQ(rect["width"], 1280);
  EXPECT_EQ(rect["height"], 880);
  EXPECT_EQ(app->run("return [innerWidth, innerHeight];"), json::array({1280, 880}));
  EXPECT_EQ(app->run("return document.title;"), "ZELVAN Velmora");

  // The page learns its new size a moment after the window has it.
  app->set_rect(100, 100);
  EXPECT_TRUE(app->wait_until("return innerWidth === 380 && innerHeight === 360;"))
      << app->run("return [innerWidth, innerHeight];");
  app->set_rect(1600, 1000);
  EXPECT_TRUE(app->wait_until("return innerWidth === 1600 && innerHeight === 1000;"))
      << app->run("return [innerWidth, innerHeight];");
}

TEST_F(App, ZoomKeysDoNotZoom) {
  const std::string ctrl = "\xEE\x80\x89";  // WebDriver's Control key, U+E009
  json keys = json::array();
  for (const char* key : {"+", "=", "-", "+"}) {
    keys.push_back({{"type", "keyDown"}, {"value", ctrl}});
    keys.push_back({{"type", "keyDown"}, {"value", key}});
    keys.push_back({{"type", "keyUp"}, {"value", key}});
    keys.push_back({{"type", "keyUp"}, {"value", ctrl}});
  }
  app->run("window.keysSeen = 0; addEventListener('keyup', () => ++keysSeen); return null;");
  app->actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}}));
  // The keys reached the page, and the page kept its scale.
  ASSERT_TRUE(app->wait_until("return keysSeen >= 8;"));
  EXPECT_EQ(app->run("return [innerWidth, innerHeight, devicePixelRatio];"),
            json::array({1280, 880, 1}));
}

TEST_F(App, ServesTheEmbeddedPageWithTheBridge) {
  EXPECT_EQ(app->url(), "velmora://localhost/index.html");
  // The very script of the built document runs in the window.
  const auto built = read_file(env("VELMORA_PAGE"));
  const auto script = app->run("return document.querySelector('script[type=module]').textContent;");
  ASSERT_TRUE(script.is_string());
  EXPECT_NE(built.find(script.get<std::string>()), std::string::npos);
  EXPECT_EQ(app->run("return [typeof window.__VELMORA_IPC__, "
                     "document.getElementById('logPauseTxt').textContent];"),
            json::array({"object", "Pause"}));

  const auto bridge = app->run(
      "const d = Object.getOwnPropertyDescriptor(window, '__VELMORA_IPC__');"
      "const b = window.__VELMORA_IPC__;"
      "return [d.writable, d.configurable, typeof b.invoke, typeof b.listen, typeof b.channel,"
      "        Object.isFrozen(b)];");
  EXPECT_EQ(bridge, json::array({false, false, "function", "function", "function", true}));
}

TEST_F(App, RefusesNavigationAwayAndNewWindows) {
  EXPECT_EQ(app->run("return window.open('about:blank') === null;"), true);
  app->run("location.href = 'http://127.0.0.1:9/'; return null;");
  // A refused navigation leaves the page in place, bridge and all.
  EXPECT_TRUE(app->wait_until("return typeof window.__VELMORA_IPC__ === 'object';"));
  EXPECT_EQ(app->url(), "velmora://localhost/index.html");
}

// Another path of the page's own scheme is no page: the window keeps its one document, and the
// bridge in it still answers.
TEST_F(App, StaysOnItsPageWhenSentToAnotherPathOfItsScheme) {
  const std::vector<std::string> targets = {"velmora://localhost/wifi",
                                            "/wifi",
                                            "velmora://localhost/no-such-page",
                                            "velmora://localhost/index.html?again",
                                            "velmora://localhost/",
                                            "velmora://otherhost/index.html"};
  app->run("window.sameDocument = true; return null;");
  for (const auto& target : targets) {
    app->run("location.href = arguments[0]; return null;", json::array({target}));
    // The driver waits for a navigation under way before it runs the next script; polling a
    // while longer gives a late one time to replace the document.
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(app->run("return window.sameDocument === true;"), true) << target;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(app->url(), "velmora://localhost/index.html") << target;
    EXPECT_EQ(invoke("serial_write", {{"data", "x\n"}}), json({{"err", "port not open"}}))
        << target;
  }
  // The page's own hidden set-up link leads nowhere in the window either.
  app->run("document.getElementById('wifiSetup').click(); return null;");
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(app->run("return window.sameDocument === true;"), true);
    std::this_thread::sleep_for(50ms);
  }
  // A jump inside the document is no new document and is let through.
  app->run("location.hash = 'log'; return null;");
  EXPECT_TRUE(app->wait_until("return location.hash === '#log';"));
  EXPECT_EQ(app->run("return window.sameDocument === true;"), true);
  EXPECT_EQ(invoke("serial_write", {{"data", "x\n"}}), json({{"err", "port not open"}}));
}

// Nothing the page (or a script smuggled into it) asks for leaves the machine: every kind of
// network load fails and the listener never sees a connection.
TEST_F(App, LoadsNothingFromTheNetwork) {
  Listener listener("127.0.0.61");
  const std::vector<std::pair<std::string, std::string>> loads = {
      {"fetch http", "fetch(args[0] + '/f').then(() => 'loaded', () => 'failed')"},
      {"fetch https", "fetch(args[1] + '/f').then(() => 'loaded', () => 'failed')"},
      {"XMLHttpRequest",
       "new Promise(r => { const x = new XMLHttpRequest(); x.open('GET', args[0] + '/x');"
       "  x.onload = () => r('loaded'); x.onerror = () => r('failed'); x.send(); })"},
      {"img",
       "new Promise(r => { const i = new Image(); i.onload = () => r('loaded');"
       "  i.onerror = () => r('failed'); i.src = args[0] + '/i.png'; })"},
      {"script",
       "new Promise(r => { const s = document.createElement('script');"
       "  s.onload = () => r('loaded'); s.onerror = () => r('failed');"
       "  s.src = args[0] + '/s.js'; document.head.append(s); })"},
      {"style sheet",
       "new Promise(r => { const l = document.createElement('link'); l.rel = 'stylesheet';"
       "  l.onload = () => r('loaded'); l.onerror = () => r('failed');"
       "  l.href = args[0] + '/c.css'; document.head.append(l); })"},
      {"EventSource",
       "new Promise(r => { const e = new EventSource(args[0] + '/e');"
       "  e.onopen = () => { e.close(); r('loaded'); }; e.onerror = () => { e.close(); "
       "r('failed'); }; })"},
      {"WebSocket ws",
       "new Promise(r => { const w = new WebSocket(args[2] + '/w');"
       "  w.onopen = () => r('loaded'); w.onerror = () => r('failed'); })"},
      {"WebSocket wss",
       "new Promise(r => { const w = new WebSocket(args[3] + '/w');"
       "  w.onopen = () => r('loaded'); w.onerror = () => r('failed'); })"},
      {"fetch file", "fetch('file:///etc/hostname').then(() => 'loaded', () => 'failed')"},
  };
  const json origins = json::array({listener.origin("http"), listener.origin("https"),
                                    listener.origin("ws"), listener.origin("wss")});
  for (const auto& [kind, load] : loads) {
    // A generous bound: a load the window neither lets through nor refuses counts as a failure.
    const auto outcome =
        app->await("return await Promise.race([" + load +
                       ", new Promise(r => setTimeout(() => r('no answer'), 15000))]);",
                   origins);
    EXPECT_EQ(outcome, json({{"ok", "failed"}})) << kind;
  }
  EXPECT_EQ(listener.connections_so_far(), 0u);
  // The page's own document and its data: and blob: content still load.
  EXPECT_EQ(app->await("const blob = URL.createObjectURL(new Blob(['ok'], {type: 'text/plain'}));"
                       "const img = new Image();"
                       "const png = await new Promise(r => { img.onload = () => r('loaded');"
                       "  img.onerror = () => r('failed');"
                       "  img.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAf"
                       "FcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='; });"
                       "return [png, await (await fetch(blob)).text(),"
                       "        await (await fetch('data:text/plain,fine')).text()];"),
            json({{"ok", json::array({"loaded", "ok", "fine"})}}));
  EXPECT_EQ(invoke("serial_write", {{"data", "x\n"}}), json({{"err", "port not open"}}));
}

// The native handler answers whoever posts in the window, and only the navigation rules keep a
// document of another origin out: no frame of another origin may run a script there, so none can
// see the bridge or post to the handler directly. A frame of the page's own origin (about:blank)
// does run, as the control that the probes work.
TEST_F(App, NoFrameOfAnotherOriginRunsInTheWindow) {
  const auto seen = app->await(
      "const seen = {};"
      "addEventListener('message', e => { seen[e.data.kind] = e.data; });"
      "const probe = kind => '<script>parent.postMessage({kind: ' + JSON.stringify(kind) +"
      "  ', origin: self.origin, bridge: typeof window.__VELMORA_IPC__}, \"*\")<' + '/script>';"
      "const frame = (attributes) => { const f = document.createElement('iframe');"
      "  for (const [k, v] of Object.entries(attributes)) f.setAttribute(k, v);"
      "  document.body.append(f); return f; };"
      "frame({sandbox: 'allow-scripts', srcdoc: probe('sandboxed srcdoc')});"
      "frame({srcdoc: probe('srcdoc')});"
      "frame({src: 'data:text/html,' + encodeURIComponent(probe('data'))});"
      "frame({src: URL.createObjectURL(new Blob([probe('blob')], {type: 'text/html'}))});"
      "const own = frame({}).contentDocument;"
      "const s = own.createElement('script'); s.textContent = 'parent.postMessage({kind: \"own\","
      "  origin: self.origin, bridge: typeof window.__VELMORA_IPC__}, \"*\")';"
      "own.body.append(s);"
      "for (let i = 0; i < 200 && !seen.own; ++i) await new Promise(r => setTimeout(r, 50));"
      // The other frames had as long as the control and a second more.
      "await new Promise(r => setTimeout(r, 1000));"
      "return seen;");
  EXPECT_EQ(
      seen,
      json({{"ok",
             {{"own",
               {{"kind", "own"}, {"origin", "velmora://localhost"}, {"bridge", "undefined"}}}}}}));
  EXPECT_EQ(invoke("serial_write", {{"data", "x\n"}}), json({{"err", "port not open"}}));
}

TEST_F(App, SerialListAnswersAnArrayOfPorts) {
  const auto answer = invoke("serial_list", json::object());
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  ASSERT_TRUE(answer["ok"].is_array());
  for (const auto& port : answer["ok"]) EXPECT_TRUE(port["name"].is_string()) << port.dump();
}

TEST_F(App, RefusesWhatThePermissionSetAndTheArgumentsDoNotAllow) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"fs_read_file",
       {{"path", "/etc/passwd"}},
       "command `fs_read_file` is not allowed on window `main`"},
      {"plugin:shell|execute", json::object(),
       "command `plugin:shell|execute` is not allowed on window `main`"},
      {"serial_open",
       {{"baud", 460800}},
       "invalid args `name` for command `serial_open`: missing required argument"},
      {"serial_open",
       {{"name", "/dev/null"}, {"baud", "fast"}},
       "invalid args `baud` for command `serial_open`: expected an unsigned 32-bit integer, got "
       "\"fast\""},
      {"serial_open",
       {{"name", "/dev/null"}, {"baud", 4294967296}},
       "invalid args `baud` for command `serial_open`: expected an unsigned 32-bit integer, got "
       "4294967296"},
      {"serial_write",
       {{"data", 5}},
       "invalid args `data` for command `serial_write`: expected a string, got 5"},
      {"serial_close",
       {{"gen", -1}},
       "invalid args `gen` for command `serial_close`: expected an unsigned integer, got -1"},
      {"serial_write", {{"data", "x\n"}}, "port not open"},
      {"ws_connect",
       {{"url", "ws://127.0.0.1:1/"}},
       "invalid args `channel` for command `ws_connect`: missing required argument"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke(c.command, c.args), json({{"err", c.error}}))
        << c.command << " " << c.args.dump();
  }
  // Arguments that are not an object of named fields.
  EXPECT_EQ(
      app->await("return await window.__VELMORA_IPC__.invoke('serial_write', [1]);"),
      json({{"err",
             "invalid args for command `serial_write`: expected an object of named arguments"}}));
}

TEST_F(App, SerialRoundTripThroughAPseudoTerminal) {
  PtyPair pty;
  app->run(
      "window.got = {lines: [], closed: []};"
      "const ipc = window.__VELMORA_IPC__;"
      "window.subscribed = Promise.all([ipc.listen('serial-lines', p => got.lines.push(...p)),"
      "                                 ipc.listen('serial-closed', p => got.closed.push(p))]);"
      "return null;");
  ASSERT_EQ(app->await("await window.subscribed; return true;"), json({{"ok", true}}));

  const auto opened = invoke("serial_open", {{"name", pty.slave_name()}, {"baud", 460800}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  ASSERT_TRUE(opened["ok"].is_number_unsigned()) << opened.dump();
  EXPECT_GE(opened["ok"].get<std::uint64_t>(), 1u);

  EXPECT_EQ(invoke("serial_write", {{"data", "#HELLO 1\n"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("serial_write", {{"data", "MODE 2\n"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(pty.read_until("MODE 2\n", 20s), "#HELLO 1\nMODE 2\n");

  pty.write("#HELLO\r\n#S {\"mode\":2}\nüñí\n");
  ASSERT_TRUE(app->wait_until("return got.lines.length >= 3;"));
  EXPECT_EQ(app->run("return got.lines;"), json::array({"#HELLO", "#S {\"mode\":2}", "üñí"}));

  pty.close_master();
  ASSERT_TRUE(app->wait_until("return got.closed.length > 0;"));
  const auto closed = app->run("return got.closed;");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].is_string() && !closed[0].get<std::string>().empty()) << closed.dump();
}

TEST_F(App, WebSocketRoundTripWithALocalServer) {
  EchoServer server;
  const auto url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
  const auto connected = app->await(
      "window.received = [];"
      "const ch = window.__VELMORA_IPC__.channel(m => received.push(m));"
      "return await window.__VELMORA_IPC__.invoke('ws_connect', {url: args[0], channel: ch});",
      json::array({url}));
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  const auto id = connected["ok"];
  ASSERT_TRUE(id.is_number_unsigned());

  for (const auto* text : {"#PING", "MODE 1", "ünïcode ✓"})
    EXPECT_EQ(invoke("ws_send", {{"id", id}, {"message", {{"type", "Text"}, {"data", text}}}}),
              json({{"ok", nullptr}}));
  ASSERT_TRUE(app->wait_until("return received.length >= 3;"));
  EXPECT_EQ(app->run("return received.slice(0, 3);"),
            json::array({{{"type", "Text"}, {"data", "#PING"}},
                         {{"type", "Text"}, {"data", "MODE 1"}},
                         {{"type", "Text"}, {"data", "ünïcode ✓"}}}));

  const json close = {{"type", "Close"},
                      {"data", {{"code", 1000}, {"reason", "Disconnected by client"}}}};
  EXPECT_EQ(invoke("ws_send", {{"id", id}, {"message", close}}), json({{"ok", nullptr}}));
  EXPECT_EQ(server.close_seen(20s), std::make_pair(1000, std::string("Disconnected by client")));
  // The connection is released: the id no longer names anything.
  const auto after =
      invoke("ws_send", {{"id", id}, {"message", {{"type", "Text"}, {"data", "late"}}}});
  ASSERT_TRUE(after.contains("err")) << after.dump();
}

TEST_F(App, WebSocketConnectFailuresRejectWithTheClientsText) {
  const auto closed_port = free_port();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ws://127.0.0.1:" + std::to_string(closed_port) + "/", "connect: Connection refused"},
      {"wss://127.0.0.1:81/",
       "invalid URL `wss://127.0.0.1:81/`: unsupported scheme `wss` (only ws is supported)"},
      {"ws://127.0.0.1:81:81/",
       "invalid URL `ws://127.0.0.1:81:81/`: port must be a number from 1 to 65535"},
  };
  for (const auto& [url, error] : cases)
    EXPECT_EQ(app->await("return await window.__VELMORA_IPC__.invoke('ws_connect', {url: args[0],"
                         "channel: window.__VELMORA_IPC__.channel(() => {})});",
                         json::array({url})),
              json({{"err", error}}))
        << url;
}

// Two runs of the application: what the page stored in the first is there in the second.
TEST(AppRestart, LocalStorageSurvivesARestart) {
  {
    Session first(AppEnvironment::driver(), env("VELMORA_AUTOMATION_BIN"));
    first.run(
        "localStorage.setItem('vl.lang', 'it'); localStorage.setItem('vl.host', '192.0.2.7');"
        "return null;");
  }
  Session second(AppEnvironment::driver(), env("VELMORA_AUTOMATION_BIN"));
  EXPECT_EQ(
      second.run("return [localStorage.getItem('vl.lang'), localStorage.getItem('vl.host')];"),
      json::array({"it", "192.0.2.7"}));
}

// Where the network filter cannot be stored the window still shows its page (and says why on its
// standard error): a blank window would help nobody, and the page itself loads nothing remote.
TEST(AppStart, ShowsThePageWhenTheNetworkFilterCannotBeStored) {
  // The driver (and so the application) starts with a cache "directory" under a plain file, which
  // cannot be made, and its output in a file; the test's own environment is restored at once.
  struct Scratch {
    std::filesystem::path dir;
    std::optional<std::string> cache, log;
    static std::optional<std::string> saved(const char* name) {
      const char* value = std::getenv(name);
      return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
    void restore_environment() const {
      restore("XDG_CACHE_HOME", cache);
      restore("VELMORA_WEBDRIVER_LOG", log);
    }
    ~Scratch() {
      restore_environment();
      std::filesystem::remove_all(dir);
    }
  };
  char dir[] = "/tmp/velmora-no-filter-XXXXXX";
  const Scratch scratch{mkdtemp(dir), Scratch::saved("XDG_CACHE_HOME"),
                        Scratch::saved("VELMORA_WEBDRIVER_LOG")};
  std::ofstream(scratch.dir / "file").put('x');
  const auto output = scratch.dir / "driver.log";
  setenv("XDG_CACHE_HOME", (scratch.dir / "file" / "cache").c_str(), 1);
  setenv("VELMORA_WEBDRIVER_LOG", output.c_str(), 1);
  {
    WebDriver driver;
    scratch.restore_environment();
    Session app(driver, env("VELMORA_AUTOMATION_BIN"));
    // The page's script has run (its texts are in, in whichever language was stored).
    EXPECT_EQ(app.run("return [document.title, "
                      "document.getElementById('logPauseTxt').textContent !== ''];"),
              json::array({"ZELVAN Velmora", true}));
    EXPECT_EQ(app.await("return await window.__VELMORA_IPC__.invoke('serial_write', {data: 'x'});"),
              json({{"err", "port not open"}}));
  }
  const auto said = read_file(output);
  EXPECT_NE(said.find("the page loads without the network filter"), std::string::npos) << said;
}

// Both drawing paths show a working page, and --verbose says once which one was taken; a mode
// the program does not know stops it before any window opens.
TEST(AppStart, ShowsThePageWithGpuCompositingOnAndOff) {
  char dir[] = "/tmp/velmora-gpu-XXXXXX";
  const std::filesystem::path scratch = mkdtemp(dir);
  const auto output = scratch / "driver.log";
  const char* saved = std::getenv("VELMORA_WEBDRIVER_LOG");
  const std::optional<std::string> saved_log =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("VELMORA_WEBDRIVER_LOG", output.c_str(), 1);
  {
    WebDriver driver;
    if (saved_log)
      setenv("VELMORA_WEBDRIVER_LOG", saved_log->c_str(), 1);
    else
      unsetenv("VELMORA_WEBDRIVER_LOG");
    for (const char* gpu : {"--gpu=off", "--gpu=on"}) {
      Session app(driver, env("VELMORA_AUTOMATION_BIN"), {"--verbose", gpu});
      EXPECT_EQ(app.run("return [document.title, "
                        "document.getElementById('logPauseTxt').textContent !== ''];"),
                json::array({"ZELVAN Velmora", true}))
          << gpu;
      EXPECT_EQ(
          app.await("return await window.__VELMORA_IPC__.invoke('serial_write', {data: 'x'});"),
          json({{"err", "port not open"}}))
          << gpu;
    }
  }
  const auto said = read_file(output);
  std::filesystem::remove_all(scratch);
  for (const char* line : {"velmora: rendering without GPU compositing (gpu=off requested)\n",
                           "velmora: rendering with GPU compositing (gpu=on requested)\n"}) {
    const auto at = said.find(line);
    EXPECT_NE(at, std::string::npos) << line << said;
    EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "said twice: " << line;
  }

  char file[] = "/tmp/velmora-stderr-XXXXXX";
  ::close(mkstemp(file));
  int status;
  {
    Process bogus({env("VELMORA_BIN"), "--gpu=bogus"}, file);
    status = bogus.wait(60s);
  }
  const auto err = read_file(file);
  std::filesystem::remove(file);
  EXPECT_EQ(status, 2);
  // The one line naming the fault, then the usage.
  EXPECT_TRUE(err.starts_with(
      "velmora: --gpu takes auto, on or off, not \"bogus\"\nUsage: velmora [options]\n"))
      << err;
}

// Without a display the application stops at once with its own text.
TEST(AppStart, FailsWithItsOwnTextWithoutADisplay) {
  char file[] = "/tmp/velmora-stderr-XXXXXX";
  const int fd = mkstemp(file);
  ::close(fd);
  const std::string saved_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  int status;
  {
    Process app({env("VELMORA_BIN")}, file);
    status = app.wait(60s);
  }
  if (!saved_display.empty()) setenv("DISPLAY", saved_display.c_str(), 1);
  const auto err = read_file(file);
  std::filesystem::remove(file);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1) << "still running";
  EXPECT_TRUE(err.starts_with("error while running the Velmora app: ")) << err;
}

}  // namespace
}  // namespace velmora::apptest
