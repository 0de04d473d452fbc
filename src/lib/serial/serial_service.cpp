#include "serial/serial_service.hpp"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "serial/open_error.hpp"
#include "serial/port.hpp"
#include "serial/posix_port.hpp"
#include "serial/reader.hpp"
#include "serial/write_queue.hpp"

namespace velmora::serial {

namespace {
constexpr const char* kPortNotOpen = "port not open";
}

// The port is open exactly when write_queue, stop_flag and reader are all present.
struct Serial::Impl {
  Impl(EventSink& sink, std::shared_ptr<PortOpener> port_opener)
      : events(sink), opener(std::move(port_opener)) {}

  void stop_current();
  void run_reader(std::unique_ptr<Port> port, WriteReceiver queue,
                  std::shared_ptr<std::atomic<bool>> stop, std::uint64_t gen);

  EventSink& events;
  const std::shared_ptr<PortOpener> opener;

  std::mutex mutex;  // guards everything below; never held while waiting or doing port I/O
  std::optional<WriteSender> write_queue;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::optional<std::thread> reader;
  std::uint64_t gen_counter = 0;
  // Reader threads that took themselves out of the state after a failure and may still be
  // emitting serial-closed; joined by the next stop_current.
  std::vector<std::thread> ended_readers;
};

void Serial::Impl::stop_current() {
  std::optional<std::thread> old_reader;
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex);
    if (stop_flag) {
      stop_flag->store(true);
      stop_flag.reset();
    }
    write_queue.reset();  // closes the queue and wakes a read in progress
    old_reader.swap(reader);
    ended.swap(ended_readers);
  }
  // The reader closes its port before it ends, so the port is free once this returns.
  if (old_reader) old_reader->join();
  for (auto& t : ended) t.join();
}

void Serial::Impl::run_reader(std::unique_ptr<Port> port, WriteReceiver queue,
                              std::shared_ptr<std::atomic<bool>> stop, std::uint64_t gen) {
  std::optional<std::string> failure = pump_port(*port, queue, *stop, events);
  {
    // Refuse later writes first, then close: the port is closed before anything is reported.
    WriteReceiver gone = std::move(queue);
  }
  port.reset();
  if (!failure) return;
  {
    std::lock_guard lock(mutex);
    if (gen_counter == gen) {
      write_queue.reset();
      stop_flag.reset();
      if (reader && reader->get_id() == std::this_thread::get_id()) {
        ended_readers.push_back(std::move(*reader));
      }
      reader.reset();
    }
  }
  try {
    events.emit("serial-closed", *failure);
  } catch (...) {
    // Nobody left to tell.
  }
}

Serial::Serial(EventSink& events) : Serial(events, std::make_shared<PosixPortOpener>()) {}

Serial::Serial(EventSink& events, std::shared_ptr<PortOpener> opener)
    : impl_(std::make_unique<Impl>(events, std::move(opener))) {}

Serial::~Serial() { impl_->stop_current(); }

std::uint64_t serial_open(Serial& st, const std::string& name, std::uint32_t baud) {
  Serial::Impl& impl = *st.impl_;
  impl.stop_current();

  std::unique_ptr<Port> port;
  try {
    port = impl.opener->open(name, baud, kReadTimeout);
  } catch (const PortError& e) {
    throw CommandFailure(map_open_error(e.kind(), e.what()));
  } catch (const std::exception& e) {
    throw CommandFailure(map_open_error(PortErrorKind::other, e.what()));
  }
  // The system raised DTR and RTS on open. Both go off in one step: DTR off with RTS on would
  // reset the device on every connect. Ports without modem lines (pseudo-terminals) refuse,
  // which does not matter.
  try {
    port->clear_dtr_rts();
  } catch (const PortError&) {
  }

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_write_queue(port->wakeup());

  std::lock_guard lock(impl.mutex);
  const std::uint64_t gen = impl.gen_counter + 1;
  std::thread thread;
  try {
    thread = std::thread(&Serial::Impl::run_reader, &impl, std::move(port), std::move(receiver),
                         stop, gen);
  } catch (const std::system_error& e) {
    throw CommandFailure(std::string("start the reader thread: ") + e.what());
  }
  impl.gen_counter = gen;
  // Anything still stored is released: a released queue ends its reader quietly.
  impl.write_queue = std::move(sender);
  impl.stop_flag = std::move(stop);
  if (impl.reader) impl.ended_readers.push_back(std::move(*impl.reader));
  impl.reader = std::move(thread);
  return gen;
}

void serial_write(Serial& st, std::string_view data) {
  Serial::Impl& impl = *st.impl_;
  std::lock_guard lock(impl.mutex);
  if (!impl.write_queue || !impl.write_queue->send(std::string(data))) {
    throw CommandFailure(kPortNotOpen);
  }
}

void serial_close(Serial& st, std::optional<std::uint64_t> gen) {
  Serial::Impl& impl = *st.impl_;
  if (gen) {
    std::uint64_t current = 0;
    {
      std::lock_guard lock(impl.mutex);
      current = impl.gen_counter;
    }
    // An older connection must not close the current one.
    if (*gen != current) return;
  }
  impl.stop_current();
}

}  // namespace velmora::serial
