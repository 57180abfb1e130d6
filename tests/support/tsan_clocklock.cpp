// ThreadSanitizer as shipped with GCC 12 does not see pthread_mutex_clocklock, which
// libstdc++ uses for a timed mutex waited on with the steady clock: every lock taken so
// looks absent to it, and it reports races on data the lock guards. In that build the
// test programs take such locks through pthread_mutex_timedlock, which it does see, with
// the deadline moved onto the real-time clock.
#if defined(__SANITIZE_THREAD__)

#include <pthread.h>
#include <time.h>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* deadline) {
  if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, deadline);
  timespec now{};
  timespec real_now{};
  clock_gettime(clock, &now);
  clock_gettime(CLOCK_REALTIME, &real_now);
  long long ns = (static_cast<long long>(deadline->tv_sec) - now.tv_sec) * 1'000'000'000LL +
                 (deadline->tv_nsec - now.tv_nsec) + real_now.tv_nsec;
  timespec real_deadline{};
  real_deadline.tv_sec = real_now.tv_sec + ns / 1'000'000'000LL;
  ns %= 1'000'000'000LL;
  if (ns < 0) {
    ns += 1'000'000'000LL;
    --real_deadline.tv_sec;
  }
  real_deadline.tv_nsec = ns;
  return pthread_mutex_timedlock(mutex, &real_deadline);
}

#endif
