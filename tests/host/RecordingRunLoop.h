#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include <pluginterfaces/gui/iplugview.h>

//==============================================================================
/**
    A host's run loop for plug-in views on Linux, as one host hands the same one to every
    view it shows: it keeps the file descriptors and timers that the plug-ins register,
    tells what is registered, and runs the handlers from the thread that dispatches it
    (readable descriptors first, then the timers that are due).

    Any thread may register and unregister, also from inside a handler that it runs.
    The test owns it: reference counting leaves it alone.
*/
class RecordingRunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    RecordingRunLoop() = default;

    /** The descriptors that some handler is registered for. */
    std::set<Steinberg::Linux::FileDescriptor> getFileDescriptors() const;

    /** The number of handler registrations for descriptors, counting each handler and descriptor. */
    size_t getNumEventHandlers() const;

    /** The number of timers registered. */
    size_t getNumTimers() const;

    /** Waits at most the given time for a registered descriptor to become readable or a timer
        to fall due, then runs the handlers of every readable descriptor and every due timer. */
    void dispatchOnce (std::chrono::milliseconds timeout);

    /** Dispatches for the given time. */
    void dispatchFor (std::chrono::milliseconds duration);

    /** Dispatches until the condition holds or the time is up; returns the condition. */
    bool dispatchUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout);

    //==============================================================================
    /** @internal */
    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor) override;
    /** @internal */
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler*) override;
    /** @internal */
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler*, Steinberg::Linux::TimerInterval) override;
    /** @internal */
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler*) override;
    /** @internal */
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void**) override;
    /** @internal */
    Steinberg::uint32 PLUGIN_API addRef() override   { return 1; }
    /** @internal */
    Steinberg::uint32 PLUGIN_API release() override  { return 1; }

private:
    using Clock = std::chrono::steady_clock;

    struct EventRegistration
    {
        Steinberg::Linux::IEventHandler* handler;
        Steinberg::Linux::FileDescriptor fd;
    };

    struct TimerRegistration
    {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };

    bool isRegistered (const EventRegistration&) const;

    mutable std::mutex lock;
    std::vector<EventRegistration> eventHandlers;
    std::vector<TimerRegistration> timers;
};
