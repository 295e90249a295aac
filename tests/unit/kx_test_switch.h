#pragma once

// A test hook set for one scope and put back at its end, also when an assertion leaves early:
//   using ThreadsSwitch = KXTestSwitch<int, kxSetCpuHardwareThreadsForTest, -1>;
//   ThreadsSwitch eight(8);
template <typename T, void (*Set)(T), T kRestore>
struct KXTestSwitch {
  explicit KXTestSwitch(T value) { Set(value); }
  ~KXTestSwitch() { Set(kRestore); }
  KXTestSwitch(const KXTestSwitch&) = delete;
  KXTestSwitch& operator=(const KXTestSwitch&) = delete;
};
