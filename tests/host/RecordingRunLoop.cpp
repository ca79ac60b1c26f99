/*
 * Keeps the registered handlers in two lists under one mutex and calls them from the dispatching
 * thread. dispatchOnce does the work: it copies the descriptor registrations, polls, and calls
 * handlers with the lock released, checking before each call that the handler is still registered.
 * dispatchFor and dispatchUntil repeat it in short slices until a time is up or a condition holds.
 * Handler pointers are kept without counting references, so a handler must be unregistered before
 * it is deleted.
 */
#include "RecordingRunLoop.h"

#include <algorithm>

#include <poll.h>

using namespace Steinberg;

std::set<Linux::FileDescriptor> RecordingRunLoop::getFileDescriptors() const
{
    const std::lock_guard<std::mutex> guard (lock);
    std::set<Linux::FileDescriptor> fds;

    for (const auto& registration : eventHandlers)
        fds.insert (registration.fd);

    return fds;
}

size_t RecordingRunLoop::getNumEventHandlers() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return eventHandlers.size();
}

size_t RecordingRunLoop::getNumTimers() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return timers.size();
}

// Asked before each descriptor handler is called, as an earlier handler in the same round may have
// unregistered this one and deleted it.
bool RecordingRunLoop::isRegistered (const EventRegistration& wanted) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::any_of (eventHandlers.begin(), eventHandlers.end(), [&] (const EventRegistration& r)
    {
        return r.handler == wanted.handler && r.fd == wanted.fd;
    });
}

void RecordingRunLoop::dispatchOnce (std::chrono::milliseconds timeout)
{
    // The handlers run without the lock held: they may register and unregister.
    std::vector<EventRegistration> registrations;
    auto wakeUp = Clock::now() + timeout;
    {
        const std::lock_guard<std::mutex> guard (lock);
        registrations = eventHandlers;

        // The earliest due timer shortens the wait: with a timeout of 10 ms and a timer due in 4
        // ms, poll waits at most 4.
        for (const auto& timer : timers)
            wakeUp = std::min (wakeUp, timer.due);
    }

    std::vector<pollfd> fds;
    // One entry for each descriptor, however many handlers share it; with a second entry, two
    // handlers sharing it would make four calls in a round.
    for (const auto& registration : registrations)
        if (std::none_of (fds.begin(), fds.end(), [&] (const pollfd& p) { return p.fd == registration.fd; }))
            fds.push_back ({ registration.fd, POLLIN, 0 });

    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (wakeUp - Clock::now()).count();
    // An overdue timer makes the wait negative, which poll takes as waiting without end, so it is
    // raised to 0.
    const int ready = ::poll (fds.data(), fds.size(), static_cast<int> (std::max<decltype (wait)> (0, wait)));

    if (ready > 0)
        for (const auto& p : fds)
            if (p.revents != 0)
                for (const auto& registration : registrations)
                    if (registration.fd == p.fd && isRegistered (registration))
                        registration.handler->onFDIsSet (p.fd);

    std::vector<Linux::ITimerHandler*> due;
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto now = Clock::now();

        for (auto& timer : timers)
        {
            if (timer.due <= now)
            {
                due.push_back (timer.handler);
                // Counted from now, so missed ticks are dropped: a 10 ms timer reached 35 ms late
                // runs once and is next due in 10 ms.
                timer.due = now + timer.interval;
            }
        }
    }

    for (auto* handler : due)
    {
        // The lock is given up again before onTimer, which may itself register or unregister; a
        // std::mutex cannot be locked twice by one thread.
        const bool stillRegistered = [&]
        {
            const std::lock_guard<std::mutex> guard (lock);
            return std::any_of (timers.begin(), timers.end(), [&] (const TimerRegistration& t) { return t.handler == handler; });
        }();

        if (stillRegistered)
            handler->onTimer();
    }
}

void RecordingRunLoop::dispatchFor (std::chrono::milliseconds duration)
{
    dispatchUntil ([] { return false; }, duration);
}

bool RecordingRunLoop::dispatchUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;

    while (! condition())
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now());
        if (left.count() <= 0)
            return condition();

        // Slices of at most 10 ms let a condition that changes without a descriptor or timer
        // firing be noticed soon.
        dispatchOnce (std::min (left, std::chrono::milliseconds (10)));
    }

    return true;
}

//==============================================================================
tresult PLUGIN_API RecordingRunLoop::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr || fd < 0)
        return kInvalidArgument;

    const std::lock_guard<std::mutex> guard (lock);
    eventHandlers.push_back ({ handler, fd });
    return kResultTrue;
}

tresult PLUGIN_API RecordingRunLoop::unregisterEventHandler (Linux::IEventHandler* handler)
{
    if (handler == nullptr)
        return kInvalidArgument;

    const std::lock_guard<std::mutex> guard (lock);
    // Takes the handler off every descriptor it was registered for, and succeeds even when there
    // was none.
    eventHandlers.erase (std::remove_if (eventHandlers.begin(), eventHandlers.end(),
                                         [handler] (const EventRegistration& r) { return r.handler == handler; }),
                         eventHandlers.end());
    return kResultTrue;
}

tresult PLUGIN_API RecordingRunLoop::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    // A timer with an interval of 0 would be due on each round, and poll would never wait.
    if (handler == nullptr || milliseconds == 0)
        return kInvalidArgument;

    const std::lock_guard<std::mutex> guard (lock);
    const std::chrono::milliseconds interval (static_cast<std::chrono::milliseconds::rep> (milliseconds));
    timers.push_back ({ handler, interval, Clock::now() + interval });
    return kResultTrue;
}

tresult PLUGIN_API RecordingRunLoop::unregisterTimer (Linux::ITimerHandler* handler)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto before = timers.size();
    timers.erase (std::remove_if (timers.begin(), timers.end(),
                                  [handler] (const TimerRegistration& t) { return t.handler == handler; }),
                  timers.end());
    // A shorter list means that something was removed; an unknown or null handler gives
    // kInvalidArgument.
    return timers.size() < before ? kResultTrue : kInvalidArgument;
}

tresult PLUGIN_API RecordingRunLoop::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid.toTUID())
        || FUnknownPrivate::iidEqual (iid, FUnknown::iid.toTUID()))
    {
        *obj = this;
        return kResultOk;
    }

    *obj = nullptr;
    return kNoInterface;
}
