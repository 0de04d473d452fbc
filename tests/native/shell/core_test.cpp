#include "shell/core.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace velmora::shell {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Drains the core's outbox the way a backend's main loop does, and waits for answers.
class Page {
 public:
  explicit Page(Core& core) : core_(core) {
    core_.outbox().set_waker([this] {
      std::lock_guard lock(mutex_);
      ++wakes_;
      woken_.notify_all();
    });
  }
  ~Page() { core_.outbox().set_waker(nullptr); }

  // Everything delivered until `done` holds (deadline 20 s).
  std::vector<Delivery> until(const std::function<bool(const std::vector<Delivery>&)>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done(seen_) && std::chrono::steady_clock::now() < end) {
      {
        std::unique_lock lock(mutex_);
        woken_.wait_for(lock, 50ms, [this] { return wakes_ > 0; });
        wakes_ = 0;
      }
      // The page handles each batch at once, as the bridge's delivery function does.
      for (auto& d : core_.plan(core_.outbox().drain())) {
        if (const auto* batch = std::get_if<Batch>(&d)) core_.outbox().acknowledge(batch->bytes);
        seen_.push_back(std::move(d));
      }
    }
    return seen_;
  }
  json answer(std::uint64_t token) {
    auto all = until([&](const auto& seen) { return find(seen, token) != nullptr; });
    const auto* reply = find(all, token);
    return reply ? json{{reply->ok ? "ok" : "err", reply->value}} : json("no answer");
  }

 private:
  static const Reply* find(const std::vector<Delivery>& seen, std::uint64_t token) {
    for (const auto& d : seen)
      if (auto* r = std::get_if<Reply>(&d); r && r->token == token) return r;
    return nullptr;
  }
  Core& core_;
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
  std::vector<Delivery> seen_;
};

constexpr const char* kPage = "velmora://localhost/index.html";

// A request as the bridge sends it: the run's token first, then the envelope.
std::string request_text(const Core& core, json envelope) {
  json text{{"token", core.bridge_token()}};
  text.update(envelope);
  return text.dump();
}

std::string invoke_text(const Core& core, const std::string& command,
                        const json& args = json::object()) {
  return request_text(core, {{"kind", "invoke"}, {"command", command}, {"args", args}});
}

// A module that answers from a thread of its own, later.
class LaterModule : public Module {
 public:
  std::string_view name() const override { return "later"; }
  std::vector<std::string> commands() const override { return {"later_echo"}; }
  void invoke(std::string_view, const json& args, Responder& done) override {
    threads_.emplace_back([done = std::move(done), args]() mutable { done.resolve(args); });
  }
  ~LaterModule() override {
    for (auto& t : threads_) t.join();
  }

 private:
  std::vector<std::thread> threads_;
};

// A module that answers on the dispatch thread, in the call, recording the order of calls.
class OwnModule : public Module {
 public:
  explicit OwnModule(std::vector<int>& order) : order_(order) {}
  std::string_view name() const override { return "own"; }
  std::vector<std::string> commands() const override { return {"own", "slow"}; }
  void invoke(std::string_view command, const json& args, Responder& done) override {
    if (command == "slow") std::this_thread::sleep_for(50ms);  // overtaking would show
    order_.push_back(args.value("n", -1));
    if (args.contains("fail")) throw CommandError(args["fail"].get<std::string>());
    done.resolve(args);
  }

 private:
  std::vector<int>& order_;
};

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core.set_permissions(
        {.window = "main", .commands = {"own", "later_echo", "unhandled", "slow"}, .events = true});
    core.add_module(std::make_unique<LaterModule>());
    core.add_module(std::make_unique<OwnModule>(order));
  }
  std::vector<int> order;  // dispatch thread only, read after answers
  Core core;
  Page page{core};
};

TEST_F(CoreTest, AnswersRefusalsAndFailures) {
  struct Case {
    std::string uri;
    std::string text;
    json answer;
  };
  const json kNoToken = {{"err", "refused: the request does not carry the bridge's token"}};
  // The right length, one digit off at the end.
  auto wrong_token = core.bridge_token();
  wrong_token.back() = wrong_token.back() == '0' ? '1' : '0';
  const std::vector<Case> cases = {
      {kPage, invoke_text(core, "own", {{"n", 1}}), {{"ok", {{"n", 1}}}}},
      {kPage, invoke_text(core, "own", {{"fail", "port not open"}}), {{"err", "port not open"}}},
      // Results keep their keys in the order the command wrote them (the port list's order).
      {kPage,
       invoke_text(core, "own", {{"name", "/dev/ttyS0"}, {"label", "/dev/ttyS0"}, {"usb", false}}),
       {{"ok", {{"name", "/dev/ttyS0"}, {"label", "/dev/ttyS0"}, {"usb", false}}}}},
      {kPage, invoke_text(core, "later_echo", {{"x", true}}), {{"ok", {{"x", true}}}}},
      {kPage,
       invoke_text(core, "fs_read"),
       {{"err", "command `fs_read` is not allowed on window `main`"}}},
      {kPage, invoke_text(core, "unhandled"), {{"err", "command `unhandled` not found"}}},
      {kPage, "{", {{"err", "malformed request"}}},
      {"http://127.0.0.1/",
       invoke_text(core, "own"),
       {{"err", "refused: the request does not come from the app's own page"}}},
      // Without this run's token: nothing is read beyond it, whatever the request is.
      {kPage, json{{"kind", "invoke"}, {"command", "own"}}.dump(), kNoToken},
      {kPage, json{{"token", nullptr}, {"kind", "invoke"}, {"command", "own"}}.dump(), kNoToken},
      {kPage, json{{"token", wrong_token}, {"kind", "listen"}, {"event", "x"}}.dump(), kNoToken},
      {kPage, json{{"token", core.bridge_token() + "0"}, {"kind", "bogus"}}.dump(), kNoToken},
      {kPage, json{{"token", ""}, {"kind", "invoke"}, {"command", "own"}}.dump(), kNoToken},
  };
  std::uint64_t token = 1;
  for (const auto& c : cases) {
    core.receive(token, c.uri, c.text);
    EXPECT_EQ(page.answer(token), c.answer) << c.text;
    ++token;
  }
}

TEST_F(CoreTest, CommandsRunOneAtATimeInArrivalOrder) {
  for (int n = 0; n < 20; ++n)
    core.receive(n + 1, kPage, invoke_text(core, n % 3 ? "own" : "slow", {{"n", n}}));
  const auto all = page.until([](const auto& seen) { return seen.size() >= 20; });
  ASSERT_EQ(all.size(), 20u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(std::get<Reply>(all[i]).token, i + 1);
  core.stop();
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

TEST_F(CoreTest, EventsReachOnlyListenedNamesInPostingOrderAcrossThreads) {
  core.receive(1, kPage, request_text(core, {{"kind", "listen"}, {"event", "serial-lines"}}));
  const auto id = page.answer(1)["ok"].get<std::uint64_t>();
  // Posted from several threads; each thread's own order must survive, and nothing is lost.
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        core.emit("serial-lines", json::array({t, i}));
        core.emit("not-listened", i);
        core.send(9, {{"t", t}, {"i", i}});
      }
    });
  for (auto& p : posters) p.join();
  std::size_t items = 0;
  const auto count = [&](const std::vector<Delivery>& seen) {
    items = 0;
    for (const auto& d : seen)
      if (auto* b = std::get_if<Batch>(&d)) items += b->items.size();
    return items >= 1600;
  };
  const auto all = page.until(count);
  EXPECT_EQ(items, 1600u);
  std::vector<int> next_event(4, 0), next_message(4, 0);
  for (const auto& d : all) {
    auto* batch = std::get_if<Batch>(&d);
    if (!batch) continue;
    for (const auto& item : batch->items) {
      if (item.contains("event")) {
        ASSERT_EQ(item["event"], "serial-lines");
        const int t = item["payload"][0];
        EXPECT_EQ(item["payload"][1], next_event[t]++);
      } else {
        EXPECT_EQ(item["channel"], 9);
        const int t = item["message"]["t"];
        EXPECT_EQ(item["message"]["i"], next_message[t]++);
      }
    }
  }

  // After unlisten, the event is dropped again.
  core.receive(2, kPage, request_text(core, {{"kind", "unlisten"}, {"id", id}}));
  EXPECT_EQ(page.answer(2), json({{"ok", nullptr}}));
  core.emit("serial-lines", json::array({"late"}));
  core.receive(3, kPage, invoke_text(core, "own", {{"n", 0}}));
  const auto after = page.until([](const auto& seen) {
    return std::holds_alternative<Reply>(seen.back()) && std::get<Reply>(seen.back()).token == 3;
  });
  for (std::size_t i = all.size(); i < after.size(); ++i)
    EXPECT_TRUE(std::holds_alternative<Reply>(after[i]));
}

// The events a batch of deliveries carries, in order.
std::vector<json> events_in(const std::vector<Delivery>& seen) {
  std::vector<json> events;
  for (const auto& d : seen)
    if (auto* b = std::get_if<Batch>(&d))
      for (const auto& item : b->items)
        if (item.contains("event")) events.push_back(item);
  return events;
}

TEST_F(CoreTest, AHeldEventWaitsForItsFirstListenerAndComesOnce) {
  core.emit_held("shell-warning", {{"what", "early"}});
  core.emit_held("other-warning", 1);
  core.receive(1, kPage, request_text(core, {{"kind", "listen"}, {"event", "shell-warning"}}));
  EXPECT_TRUE(page.answer(1).contains("ok"));
  // Told at once to a name already listened to.
  core.emit_held("shell-warning", {{"what", "late"}});
  core.receive(2, kPage, request_text(core, {{"kind", "listen"}, {"event", "shell-warning"}}));
  core.receive(3, kPage, invoke_text(core, "own", {{"n", 0}}));
  const auto all = page.until([](const auto& seen) {
    return std::holds_alternative<Reply>(seen.back()) && std::get<Reply>(seen.back()).token == 3;
  });
  // The answer to the first listen comes before the event it releases.
  ASSERT_TRUE(std::holds_alternative<Reply>(all.at(0)));
  EXPECT_EQ(events_in(all),
            (std::vector<json>{{{"event", "shell-warning"}, {"payload", {{"what", "early"}}}},
                               {{"event", "shell-warning"}, {"payload", {{"what", "late"}}}}}));
}

TEST(Outbox, WakesOncePerDrainAndWhenTheWakerArrivesLate) {
  Outbox outbox;
  int wakes = 0;
  outbox.post(EventMessage{"early", 1});
  outbox.set_waker([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);  // items were waiting
  outbox.post(EventMessage{"more", 2});
  EXPECT_EQ(wakes, 1);  // a drain is already due
  EXPECT_EQ(outbox.drain().size(), 2u);
  outbox.post(EventMessage{"again", 3});
  EXPECT_EQ(wakes, 2);
}

json text_of(std::size_t size) { return {{"type", "Text"}, {"data", std::string(size, 'x')}}; }

// A producer is turned away while what it posted is on its way to the page, taken by the main
// thread or not, and called back once, when the page has handled enough of it.
TEST(Outbox, CreditIsHeldUntilThePageHasHandledTheBytes) {
  Outbox outbox;
  int called = 0;
  const auto room = [&] { ++called; };
  EXPECT_TRUE(outbox.has_room(1000, room));
  outbox.post(ChannelMessage{1, text_of(600)});
  outbox.post(Reply{1, true, std::string(5000, 'r')});  // answers weigh nothing
  EXPECT_TRUE(outbox.has_room(1000, room));
  outbox.post(EventMessage{"lines", json::array({std::string(600, 'y')})});
  const auto posted = outbox.in_flight();
  EXPECT_GE(posted, 1200u);
  EXPECT_FALSE(outbox.has_room(1000, room));

  auto items = outbox.drain();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(weight(items[1]), 0u);
  EXPECT_EQ(outbox.in_flight(), posted) << "taking a batch is not handling it";
  EXPECT_EQ(called, 0);
  outbox.delivering(weight(items[0]));
  outbox.delivering(weight(items[2]));
  outbox.delivered();  // the oldest delivery: what remains is under the limit
  EXPECT_EQ(outbox.in_flight(), weight(items[2]));
  EXPECT_EQ(called, 1);
  outbox.delivered();
  EXPECT_EQ(outbox.in_flight(), 0u);
  outbox.delivered();  // nothing left to confirm: no change, no second call
  outbox.acknowledge(100);
  EXPECT_EQ(outbox.in_flight(), 0u);
  EXPECT_EQ(called, 1);
}

// Each producer waits for room under its own limit; the window going away frees them all, and
// what comes after is dropped rather than held for a page that is gone.
TEST(Outbox, ProducersWaitForTheirOwnLimitAndClosingFreesThemAll) {
  Outbox outbox;
  std::vector<std::string> calls;
  outbox.post(ChannelMessage{1, text_of(3000)});
  const auto first = outbox.in_flight();
  EXPECT_FALSE(outbox.has_room(1000, [&] { calls.push_back("small"); }));
  EXPECT_FALSE(outbox.has_room(2000, [&] { calls.push_back("large"); }));
  EXPECT_TRUE(outbox.has_room(first + 1, [&] { calls.push_back("never"); }));
  outbox.drain();
  outbox.acknowledge(first - 1500);
  EXPECT_EQ(calls, std::vector<std::string>{"large"});
  outbox.post(ChannelMessage{2, text_of(3000)});
  EXPECT_FALSE(outbox.has_room(2000, [&] { calls.push_back("large again"); }));
  outbox.close();
  EXPECT_EQ(calls, (std::vector<std::string>{"large", "small", "large again"}));
  EXPECT_EQ(outbox.in_flight(), 0u);
  outbox.post(ChannelMessage{3, text_of(3000)});
  EXPECT_TRUE(outbox.drain().empty());
  EXPECT_TRUE(outbox.has_room(1000, [&] { calls.push_back("after close"); }));
  outbox.delivered();
  EXPECT_EQ(calls.size(), 3u);
}

// The plan hands each batch its weight and acknowledges what it drops, so events nobody listens
// to never hold a producer back; the batches' bytes and the dropped ones add up to all posted.
TEST(Core, PlannedBatchesCarryTheirWeightAndDroppedEventsAreAcknowledged) {
  Core core;
  core.set_permissions({"main", {}, true});
  Page page(core);
  core.receive(1, kPage, request_text(core, {{"kind", "listen"}, {"event", "serial-lines"}}));
  ASSERT_TRUE(page.answer(1).contains("ok"));
  core.outbox().set_waker(nullptr);

  int called = 0;
  core.emit("serial-lines", json::array({std::string(800, 'a')}));
  core.emit("unheard", json::array({std::string(900, 'b')}));
  core.send(4, text_of(700));
  core.emit("unheard", json::array({std::string(900, 'c')}));
  const auto posted = core.outbox().in_flight();
  EXPECT_FALSE(core.has_room(1500, [&] { ++called; }));
  const auto plan = core.plan(core.outbox().drain());
  ASSERT_EQ(plan.size(), 1u);
  const auto& batch = std::get<Batch>(plan[0]);
  EXPECT_EQ(batch.items.size(), 2u);
  EXPECT_EQ(core.outbox().in_flight(), batch.bytes) << "dropped events are acknowledged at once";
  EXPECT_LT(batch.bytes, posted);
  EXPECT_GE(batch.bytes, 1500u);
  EXPECT_EQ(called, 0);
  core.outbox().acknowledge(batch.bytes);
  EXPECT_EQ(called, 1);
}

}  // namespace
}  // namespace velmora::shell
