/*
 * Provides the process-wide waits. Each call reads its override under one mutex and runs it, or
 * else falls back to a real sleep. The setters swap an override in under the same mutex and hand
 * back the old one.
 */
#include "platform/delay.h"

#include <QElapsedTimer>
#include <QThread>

#include <mutex>

namespace
{

std::mutex g_wait_lock;
WaitFunction g_delay_override;
WaitFunction g_sleep_override;

// Copies the slot under the lock, so the override then runs without holding it.
WaitFunction current(const WaitFunction &slot)
{
    std::lock_guard<std::mutex> guard(g_wait_lock);
    return slot;
}

WaitFunction swap_in(WaitFunction &slot, WaitFunction fn)
{
    std::lock_guard<std::mutex> guard(g_wait_lock);
    WaitFunction old = std::move(slot);
    slot = std::move(fn);
    return old;
}

void real_delay(int ms)
{
    if (ms <= 0)
        return;
    QElapsedTimer timer;
    timer.start();
    // Sleep in steps and re-measure: a sleep may end early or late, the wait
    // must not end before ms have passed.
    for (qint64 left = ms; left > 0; left = ms - timer.elapsed())
        QThread::msleep(static_cast<unsigned long>(left));
}

} // namespace

void delay_ms(int ms)
{
    WaitFunction fn = current(g_delay_override);
    if (fn)
        fn(ms);
    else
        real_delay(ms);
}

void sleep_ms(int ms)
{
    // Unlike delay_ms, the real sleep here is a single msleep and is not re-measured.
    WaitFunction fn = current(g_sleep_override);
    if (fn)
        fn(ms);
    else if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

WaitFunction set_delay_function(WaitFunction fn)
{
    return swap_in(g_delay_override, std::move(fn));
}

WaitFunction set_sleep_function(WaitFunction fn)
{
    return swap_in(g_sleep_override, std::move(fn));
}
