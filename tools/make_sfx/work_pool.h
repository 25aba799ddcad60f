// A fixed pool of threads that runs jobs in the order they are queued. What a job makes
// is collected by whoever queued it, in its own order (folder_pack.cpp writes the pieces
// in archive order whichever thread finished first), so the output does not depend on
// the number of threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct WorkPool {
  std::mutex lock;
  std::condition_variable work_ready;  // a job was queued, or the pool is stopping
  std::condition_variable job_done;    // a job ended: whoever waits for one looks again
  std::deque<std::function<void()>> jobs;
  std::vector<std::thread> threads;
  bool stopping = false;
};

void pool_start(WorkPool& pool, unsigned threads);
void pool_submit(WorkPool& pool, std::function<void()> job);
// Waits under the pool's lock until `ready()` holds; jobs signal job_done as they end.
void pool_wait(WorkPool& pool, const std::function<bool()>& ready);
// The same for at most `seconds`; answers whether `ready()` holds.
bool pool_wait_for(WorkPool& pool, const std::function<bool()>& ready, double seconds);
void pool_stop(WorkPool& pool);
