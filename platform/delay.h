#pragma once

#include <functional>

// Waits of a given number of milliseconds. Both sleep rather than spin, so a
// long erase or reboot wait costs no processor time. Tests swap the wait for
// one of their own through the setters below.

// Returns once at least ms milliseconds have passed (measured, not assumed).
// A value of 0 or less returns at once.
void delay_ms(int ms);

// A plain sleep of ms milliseconds (the pauses between flash sector erases).
void sleep_ms(int ms);

using WaitFunction = std::function<void(int ms)>;

// Replace the wait; an empty function restores the real one. Returns the
// function that was in place. Set it only while no worker runs.
WaitFunction set_delay_function(WaitFunction fn);
WaitFunction set_sleep_function(WaitFunction fn);
