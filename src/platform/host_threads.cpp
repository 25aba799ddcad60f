// Host stand-ins for the thread calls: CreateThread starts a POSIX thread, an event is a
// mutex, a condition and a flag (auto-reset or manual as asked), a critical section a
// recursive mutex. A thread's handle is signalled when its routine returns. Only the
// waits the pipeline makes are offered: one object, or any of several, with a time-out.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/host_state.h"

using namespace host;

namespace {

// Threads and events alike: a flag that waits look at.
struct SyncObject {
  bool manual_reset;
  bool signalled;
  pthread_t thread;
  bool is_thread;
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
};

std::mutex sync_mutex;
std::condition_variable sync_changed;
std::set<SyncObject*> live_objects;

void* run_thread(void* raw) {
  SyncObject* object = static_cast<SyncObject*>(raw);
  object->start(object->parameter);
  std::lock_guard<std::mutex> guard(sync_mutex);
  object->signalled = true;
  sync_changed.notify_all();
  return nullptr;
}

SyncObject* make_object(bool manual_reset, bool signalled) {
  SyncObject* object = new SyncObject{manual_reset, signalled, pthread_t(), false, nullptr, nullptr};
  std::lock_guard<std::mutex> guard(sync_mutex);
  live_objects.insert(object);
  return object;
}

// The index of the first signalled object (its signal taken when auto-reset), or -1.
int take_signalled(DWORD count, const HANDLE* handles) {
  for (DWORD i = 0; i < count; ++i) {
    SyncObject* object = static_cast<SyncObject*>(handles[i]);
    if (!object->signalled) continue;
    if (!object->manual_reset) object->signalled = false;
    return int(i);
  }
  return -1;
}

}  // namespace

namespace host {

int running_threads() {
  std::lock_guard<std::mutex> guard(sync_mutex);
  int running = 0;
  for (const SyncObject* object : live_objects)
    running += object->is_thread && !object->signalled;
  return running;
}

bool close_sync_object(HANDLE handle) {
  SyncObject* object = static_cast<SyncObject*>(handle);
  {
    std::lock_guard<std::mutex> guard(sync_mutex);
    if (!live_objects.erase(object)) return false;
  }
  if (!object->is_thread) {
    delete object;
    return true;
  }
  // A thread closed before it ended keeps running, as on Windows: detached, its record
  // left behind (the pipeline always waits for its writer first).
  bool ended;
  {
    std::lock_guard<std::mutex> guard(sync_mutex);
    ended = object->signalled;
  }
  if (!ended) {
    pthread_detach(object->thread);
    return true;
  }
  pthread_join(object->thread, nullptr);
  delete object;
  return true;
}

}  // namespace host

HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD,
                    DWORD* id) {
  SyncObject* object = make_object(true, false);
  object->is_thread = true;
  object->start = start;
  object->parameter = parameter;
  if (pthread_create(&object->thread, nullptr, run_thread, object) != 0) {
    std::lock_guard<std::mutex> guard(sync_mutex);
    live_objects.erase(object);
    delete object;
    return nullptr;
  }
  if (id) *id = 1;
  return object;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD ms) {
  if (all) return WAIT_FAILED;  // not offered
  std::unique_lock<std::mutex> lock(sync_mutex);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int index = take_signalled(count, handles);
    if (index >= 0) return WAIT_OBJECT_0 + DWORD(index);
    if (ms == INFINITE)
      sync_changed.wait(lock);
    else if (sync_changed.wait_until(lock, deadline) == std::cv_status::timeout &&
             take_signalled(count, handles) < 0)
      return WAIT_TIMEOUT;
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) {
  return WaitForMultipleObjects(1, &handle, FALSE, ms);
}

HANDLE CreateEventW(void*, BOOL manual_reset, BOOL initial, LPCWSTR) {
  return make_object(manual_reset != FALSE, initial != FALSE);
}

BOOL SetEvent(HANDLE event) {
  std::lock_guard<std::mutex> guard(sync_mutex);
  static_cast<SyncObject*>(event)->signalled = true;
  sync_changed.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  std::lock_guard<std::mutex> guard(sync_mutex);
  static_cast<SyncObject*>(event)->signalled = false;
  return TRUE;
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  section->lock = new std::recursive_mutex;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
  static_cast<std::recursive_mutex*>(section->lock)->lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  static_cast<std::recursive_mutex*>(section->lock)->unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  delete static_cast<std::recursive_mutex*>(section->lock);
  section->lock = nullptr;
}

void GetSystemInfo(SYSTEM_INFO* info) { info->dwNumberOfProcessors = state().processors; }

void host_set_processors(DWORD count) { state().processors = count; }
