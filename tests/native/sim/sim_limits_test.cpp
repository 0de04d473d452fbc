// The virtual device against clients and surroundings that push it: files beside its pty link,
// a process out of file descriptors, clients that stop reading, and its own flood of log lines,
// during which it still answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim_helpers.hpp"

namespace velmora::sim::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using nlohmann::json;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What may already lie at "<link>.new" when the device starts; it is none of the device's.
enum class Neighbour { kFile, kDirectory, kSymlink };

void PrintTo(Neighbour n, std::ostream* os) {
  *os << (n == Neighbour::kFile ? "File" : n == Neighbour::kDirectory ? "Directory" : "Symlink");
}

class SimPtyNeighbours : public ::testing::TestWithParam<Neighbour> {};

TEST_P(SimPtyNeighbours, AreLeftAloneWhenThePtyIsMadeAndReplaced) {
  char tmpl[] = "/tmp/velmora-sim-link-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const auto link = (dir / "ttyVELMORA").string();
  const auto beside = dir / "ttyVELMORA.new";
  switch (GetParam()) {
    case Neighbour::kFile:
      std::ofstream(beside) << "someone's notes";
      break;
    case Neighbour::kDirectory:
      fs::create_directories(beside / "inside");
      break;
    case Neighbour::kSymlink:
      std::ofstream(dir / "target") << "someone's notes";
      fs::create_symlink(dir / "target", beside);
      break;
  }
  const auto before = names_in(dir);
  {
    // A hang-up after the first hello makes a new pty behind the same link.
    SimProcess sim(SimLaunch{{"--close-after", "100"}, link, 0});
    const auto first_pty = fs::read_symlink(link);
    UsbClient first(link);
    ASSERT_TRUE(hello_until_answered(first));
    ASSERT_TRUE(first.wait_closed());
    UsbClient again(link);
    ASSERT_TRUE(hello_until_answered(again));
    EXPECT_NE(fs::read_symlink(link), first_pty) << "the link names the new pty";
    auto names = names_in(dir);
    std::erase(names, "ttyVELMORA");
    EXPECT_EQ(names, before) << "nothing left beside the link, nothing taken away";
  }
  EXPECT_EQ(names_in(dir), before) << "the link goes at exit, the rest stays";
  switch (GetParam()) {
    case Neighbour::kFile:
      EXPECT_EQ(read_all(beside), "someone's notes");
      break;
    case Neighbour::kDirectory:
      EXPECT_TRUE(fs::is_directory(beside / "inside"));
      break;
    case Neighbour::kSymlink:
      EXPECT_EQ(fs::read_symlink(beside), dir / "target");
      EXPECT_EQ(read_all(dir / "target"), "someone's notes");
      break;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimPtyNeighbours,
                         ::testing::Values(Neighbour::kFile, Neighbour::kDirectory,
                                           Neighbour::kSymlink),
                         [](const auto& info) {
                           std::ostringstream s;
                           PrintTo(info.param, &s);
                           return s.str();
                         });

// How many of the descriptor numbers below `limit` the process has free: it can open no more
// files once there are none (descriptors it inherited above the limit do not count).
unsigned free_files(pid_t pid, unsigned limit) {
  const auto fds = fs::path("/proc") / std::to_string(pid) / "fd";
  unsigned free = 0;
  for (unsigned fd = 0; fd < limit; ++fd) {
    std::error_code ec;
    if (!fs::exists(fds / std::to_string(fd), ec)) ++free;
  }
  return free;
}

// User and system CPU time of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // Fields 14 and 15 (utime, stime) count from the one after the command's closing parenthesis.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 14; ++i) rest >> field;
  long utime = 0, stime = 0;
  rest >> utime >> stime;
  return utime + stime;
}

// Out of file descriptors, a connection waiting to be accepted must not keep the device busy
// failing the same accept; once descriptors free up, the waiting connections are served.
TEST(SimListener, OutOfFileDescriptorsItWaitsAndRecovers) {
  constexpr unsigned kMaxFiles = 32;
  SimProcess sim(SimLaunch{{}, {}, kMaxFiles});
  asio::io_context io;
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"),
                         static_cast<unsigned short>(sim.ws_port()));
  std::vector<tcp::socket> hogs;
  // Enough to take every descriptor left, and a few that wait in the backlog.
  const unsigned wanted = free_files(sim.pid(), kMaxFiles) + 3;
  for (unsigned i = 0; i < wanted; ++i) {
    hogs.emplace_back(io).connect(at);
  }
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (free_files(sim.pid(), kMaxFiles) > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(free_files(sim.pid(), kMaxFiles), 0u) << "the device took every descriptor it may";

  // A device that retried at once would spend much of the second on it; one that waits, next to
  // nothing.
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const long before = cpu_ticks(sim.pid());
  std::this_thread::sleep_for(1s);
  const long spent = cpu_ticks(sim.pid()) - before;
  EXPECT_LT(spent, ticks_per_second / 10) << "CPU ticks in one second short of descriptors";

  hogs.clear();
  WsClient ws(sim.ws_port());
  EXPECT_TRUE(ws.wait_prefix("#S {")) << "served again once descriptors are free";
  EXPECT_EQ(ws.request("MODE", "N"), "ok");
}

// A WebSocket client that sends requests and never reads what comes back: the device drops it
// once the answers it holds for it pass a few MiB, and goes on serving everyone else.
TEST(SimWebSocket, AClientThatDoesNotReadIsDisconnected) {
  SimProcess sim;
  auto reader = connect(sim, Transport::kWifi);

  asio::io_context io;
  tcp::socket socket(io);
  socket.open(tcp::v4());
  // A small window keeps the kernel's share of the backlog small, so the device's own shows.
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                               static_cast<unsigned short>(sim.ws_port())));
  beast::websocket::stream<tcp::socket> ws(std::move(socket));
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  // Each answer with its log line is about 40 bytes, so this holds far more than the limit.
  constexpr unsigned kRequests = 1'000'000;
  beast::error_code ec;
  unsigned sent = 0;
  for (; sent < kRequests && !ec; ++sent) {
    ws.write(asio::buffer("#DEFAULTS " + std::to_string(sent + 1)), ec);
  }
  EXPECT_TRUE(ec) << "all " << sent << " requests went out: the connection was never dropped";

  EXPECT_EQ(reader->request("MODE", "B"), "ok");
  EXPECT_TRUE(reader->wait_field("mode", "B"));
}

// The pty's slave opened raw, as an application that stops reading leaves it.
class StalledPort {
 public:
  explicit StalledPort(const std::string& link) {
    fd_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open " + link);
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  ~StalledPort() { ::close(fd_); }
  StalledPort(const StalledPort&) = delete;
  StalledPort& operator=(const StalledPort&) = delete;

  void write(const std::string& text) {
    ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Reads lines until `last` has come; every line read.
  std::vector<std::string> read_until(const std::string& last) {
    std::vector<std::string> lines;
    std::string partial;
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const auto n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      partial.append(buf, static_cast<std::size_t>(n));
      for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n')) {
        lines.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
        if (lines.back() == last) return lines;
      }
    }
    ADD_FAILURE() << last << " never came";
    return lines;
  }

 private:
  int fd_ = -1;
};

// A USB reader that stops reading while spectra stream: the device keeps the newest frames for
// it, not the oldest, and drops none of the other lines.
TEST(SimUsb, AStalledReaderGetsTheNewestFramesAndEveryOtherLine) {
  SimProcess sim({"--baud", "0", "--spectrum-hz", "200"});
  StalledPort port(sim.pty_link());
  port.write("#HELLO 1\n#STREAM 1 on\n");
  // Long enough for the kernel's buffer to fill and frames to pile up behind it.
  std::this_thread::sleep_for(2s);
  port.write("#MODE 2 N\n");
  std::this_thread::sleep_for(1s);
  port.write("#MODE 3 B\n");
  const auto lines = port.read_until("#E {\"mode\":\"B\"}");
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const auto first = at("#A 2 ok");
  ASSERT_LT(first, static_cast<std::ptrdiff_t>(lines.size()));
  const auto frames_between =
      std::count_if(lines.begin() + first, lines.end(),
                    [](const std::string& l) { return l.starts_with("#P "); });
  EXPECT_GT(frames_between, 0) << "the frames made while the reader was stalled were the ones kept";
  for (const auto* line : {"#A 1 ok", "#E {\"mode\":\"N\"}", "#A 3 ok"}) {
    EXPECT_LT(at(line), static_cast<std::ptrdiff_t>(lines.size())) << line;
  }
}

// A flood of numbered log lines over either link: every line whole and in order, a request in the
// middle of it answered and its status patch sent while the flood goes on, and the flood over
// after its time.
class SimFlood : public ::testing::TestWithParam<Transport> {};

TEST_P(SimFlood, EveryLineInOrderAndRequestsStillAnswered) {
  const bool usb = GetParam() == Transport::kUsb;
  constexpr int kSeconds = 2;
  const std::size_t bytes = usb ? 200 : 20000;
  SimProcess sim({"--flood-log", std::to_string(kSeconds) + "," + std::to_string(bytes), "--baud",
                  "10000000"});
  auto client = connect(sim, GetParam());
  const double started = client->status()["up"].get<double>();

  std::uint64_t count = 0;
  std::string fault;
  const auto flood_line = [&](const std::string& line) {
    if (!line.starts_with("#L flood ")) return false;
    const auto expected = "#L flood " + std::to_string(count + 1) + " ";
    if (fault.empty() && !line.starts_with(expected)) fault = "after " + line.substr(0, 20);
    if (fault.empty() && line.size() != bytes) fault = "size " + std::to_string(line.size());
    ++count;
    return true;
  };
  ASSERT_TRUE(client->wait_line(flood_line));

  const auto id = client->send_request("MODE", "N");
  const auto answer = "#A " + std::to_string(id) + " ok";
  ASSERT_TRUE(client->wait_line([&](const std::string& l) {
    return !flood_line(l) && l == answer;
  })) << "no answer during the flood";
  ASSERT_TRUE(client->wait_line([&](const std::string& l) {
    return !flood_line(l) && l.starts_with("#E {\"mode\":\"N\"");
  })) << "no status patch during the flood";
  const auto during = count;
  ASSERT_TRUE(client->wait_line(flood_line)) << "the flood went on";

  // Statuses come in order with the flood: none after one stamped a second past its end.
  const auto past_end = [&](const std::string& l) {
    if (flood_line(l) || !l.starts_with("#E ")) return false;
    const auto patch = json::parse(l.substr(3), nullptr, false);
    return patch.is_object() && patch.contains("up") &&
           patch["up"].get<double>() > started + kSeconds + 1;
  };
  ASSERT_TRUE(client->wait_line(past_end, kDeadline + std::chrono::seconds(kSeconds)));
  const auto total = count;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client->wait_line([&](const std::string& l) {
      return !flood_line(l) && l.starts_with("#E {") && l.find("\"up\"") != std::string::npos;
    }));
  }
  EXPECT_EQ(fault, "");
  EXPECT_EQ(count, total) << "flood lines after its end";
  EXPECT_GT(total, during);
}

INSTANTIATE_TEST_SUITE_P(Links, SimFlood, ::testing::Values(Transport::kUsb, Transport::kWifi),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace velmora::sim::testing
