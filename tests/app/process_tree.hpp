#pragma once
// The application's processes as /proc shows them: which one this test program started, and the
// memory of it and the web engine's processes below it.

#include <sys/types.h>

#include <string_view>

namespace velmora::apptest {

// The automation build this test program started (through its WebDriver), or 0.
pid_t application_pid();

// Proportional set size in KiB of `root` and its descendants, or of those among them whose
// command name starts with `name` (the kernel cuts it to 15 characters).
long tree_pss_kib(pid_t root, std::string_view name = "");

}  // namespace velmora::apptest
