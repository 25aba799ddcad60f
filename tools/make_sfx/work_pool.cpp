/*
 * Worker threads share one queue under pool.lock. pool_submit queues a job and wakes one thread
 * through work_ready; each run_jobs thread pops and runs jobs outside the lock, waking job_done
 * waiters after each. pool_stop sets stopping and joins every thread.
 */
#include "make_sfx/work_pool.h"

#include <chrono>

namespace {

void run_jobs(WorkPool* pool) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> hold(pool->lock);
      pool->work_ready.wait(hold, [pool] { return pool->stopping || !pool->jobs.empty(); });
      // A thread leaves only when stopping is set and the queue is empty, so jobs queued before
      // pool_stop still run.
      if (pool->jobs.empty()) return;
      job = std::move(pool->jobs.front());
      pool->jobs.pop_front();
    }
    job();
    {
      // Taken so that a waiter cannot miss the signal between its test and its wait.
      std::lock_guard<std::mutex> hold(pool->lock);
    }
    pool->job_done.notify_all();
  }
}

}  // namespace

void pool_start(WorkPool& pool, unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) pool.threads.emplace_back(run_jobs, &pool);
}

void pool_submit(WorkPool& pool, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.jobs.push_back(std::move(job));
  }
  pool.work_ready.notify_one();
}

void pool_wait(WorkPool& pool, const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> hold(pool.lock);
  // ready() runs with pool.lock held, so it must not call a pool function that takes the lock.
  pool.job_done.wait(hold, ready);
}

bool pool_wait_for(WorkPool& pool, const std::function<bool()>& ready, double seconds) {
  std::unique_lock<std::mutex> hold(pool.lock);
  return pool.job_done.wait_for(hold, std::chrono::duration<double>(seconds), ready);
}

void pool_stop(WorkPool& pool) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.stopping = true;
  }
  pool.work_ready.notify_all();
  for (std::thread& t : pool.threads) t.join();
  pool.threads.clear();
}
