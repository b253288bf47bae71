// Windows hosts that treat the libraries roughly: one that loads and frees a library for every
// operation keeps a flat handle count, and a host thread ended while it holds a key (by
// TerminateThread, without unwinding) leaves the key to the other threads of its process, as
// the system leaves its named mutex to other processes.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "both_fixture.h"
#include "host_load.h"

namespace legacytest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCycles = 300;
// Handles a run of cycles may leave to the system's own caches; a library that kept its locks
// would leave about six per cycle.
constexpr DWORD kHandleSlack = 20;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The process's handles: the system's count, or where it gives none (Wine), the handle values
// in use, found one by one.
DWORD HandleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  constexpr std::uintptr_t kHighestProbed = 1u << 18;
  for (std::uintptr_t value = 4; value <= kHighestProbed; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

// Loads `file`, connects the key in `reader`, reads its information, disconnects and frees the
// library; false when a step failed.
bool UseOnce(const char *file, const std::string &reader) {
  void *module = hostload::LoadBesideProgram(file);
  if (!module) return false;
  auto connect =
      reinterpret_cast<decltype(&SKF_ConnectDev)>(hostload::Symbol(module, "SKF_ConnectDev"));
  auto info =
      reinterpret_cast<decltype(&SKF_GetDevInfo)>(hostload::Symbol(module, "SKF_GetDevInfo"));
  auto disconnect =
      reinterpret_cast<decltype(&SKF_DisConnectDev)>(hostload::Symbol(module, "SKF_DisConnectDev"));
  bool ok = connect && info && disconnect;
  DEVHANDLE device = nullptr;
  ok = ok && connect(reader.c_str(), &device) == SAR_OK;
  DEVINFO got{};
  ok = ok && info(device, &got) == SAR_OK;
  if (device) disconnect(device);
  FreeLibrary(static_cast<HMODULE>(module));
  return ok && !GetModuleHandleA(file);  // unloaded, not kept by another loading
}

class Win32HostTest : public BothLibraries {};

TEST_F(Win32HostTest, LoadingAndFreeingALibraryPerOperationKeepsTheHandleCountFlat) {
  const std::string key = NewKey(true);
  // tokenbase connects a key that refuses the built-in card key (both_fixture.h).
  ASSERT_TRUE(vkey::Knob(key, "builtin_key", "off"));
  const std::string reader = vkey::ReaderOf(key);
  for (const char *file : {"tokencore.dll", "tokenbase.dll"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(UseOnce(file, reader));  // the system's own first-use handles
    const DWORD before = HandleCount();
    ASSERT_GT(before, 0u) << "the system gives no handle count";
    for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(UseOnce(file, reader)) << "cycle " << i;
    const DWORD after = HandleCount();
    EXPECT_LE(after, before + kHandleSlack) << before << " handles before, " << after << " after";
  }
  ASSERT_TRUE(vkey::Knob(key, "builtin_key", "on"));
}

DWORD WINAPI ReadInfo(void *device) {
  DEVINFO info{};
  SKF_OF(host::Core(), SKF_GetDevInfo)(static_cast<DEVHANDLE>(device), &info);
  return 0;
}

TEST_F(Win32HostTest, ThreadTerminatedHoldingAKeyLeavesItToTheNextThread) {
  const std::string key = NewKey(true);
  const std::string reader = vkey::ReaderOf(key);
  // Its readerio connection stays busy for good with the ended thread: never closed here.
  DEVHANDLE abandoned = nullptr;
  ASSERT_EQ(SKF_OF(host::Core(), SKF_ConnectDev)(reader.c_str(), &abandoned), SAR_OK);
  ASSERT_TRUE(vkey::Knob(key, "answer_delay", "1000"));
  const std::uint64_t sent = vkey::Commands(key);
  HANDLE holder = CreateThread(nullptr, 0, ReadInfo, abandoned, 0, nullptr);
  ASSERT_NE(holder, nullptr);
  const Clock::time_point start = Clock::now();
  while (vkey::Commands(key) == sent && MsSince(start) < 10000) Sleep(20);
  ASSERT_GT(vkey::Commands(key), sent) << "the thread never reached the key";
  TerminateThread(holder, 1);  // inside the export, holding the key
  WaitForSingleObject(holder, INFINITE);
  CloseHandle(holder);
  ASSERT_TRUE(vkey::Knob(key, "answer_delay", "off"));

  const Clock::time_point taken = Clock::now();
  DEVINFO info{};
  DEVHANDLE device = Connect(host::Core(), key);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(SKF_OF(host::Core(), SKF_GetDevInfo)(device, &info), SAR_OK);
  EXPECT_LT(MsSince(taken), 5000) << "the key of an ended thread is free at once";
}

}  // namespace
}  // namespace legacytest
