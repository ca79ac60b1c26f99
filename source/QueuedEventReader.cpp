// The reader reaches the X connection through the framework's own X layer.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "QueuedEventReader.h"

#if JUCE_LINUX || JUCE_BSD
 #include <atomic>

 #include <dlfcn.h>
 #include <X11/Xproto.h>

 #include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace
{
    /** How the X library turns one event read off the connection into a queued event; false
        when the event is dropped instead. */
    using EventConverter = Bool (*) (::Display*, XEvent*, xEvent*);

    /** The X library's XESetWireToEvent: sets the converter of one event type and returns the
        one it replaces. */
    using SetEventConverter = EventConverter (*) (::Display*, int, EventConverter);

    // The core event types, from KeyPress (2: the framework's headers take the name KeyPress
    // for a class of their own) to MappingNotify. GenericEvent and the extensions' events have
    // converters of their own kind, and none of them is input that a box waits for.
    constexpr int kFirstEventType = 2;
    constexpr int kLastEventType = MappingNotify;

    /** What the readers share. Written on the message thread, and, for the converters, only
        while the X connection is locked; the converter reads it under that lock. */
    struct Watch
    {
        int readers = 0;
        ::Display* display = nullptr;
        void* library = nullptr;
        SetEventConverter setConverter = nullptr;
        EventConverter previous[kLastEventType + 1] {};
    };

    Watch watch;

    /** Set while a read of the queue is posted and has not run yet: one message serves
        every event that arrives before it runs. */
    std::atomic<bool> readPosted { false };

    ::Display* frameworkDisplay()
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    }

    /** Runs the framework's reader of the X connection when the X library holds events. A
        message of its own: what it reads may answer a box, and the box takes its reader
        with it. */
    void readQueuedEvents()
    {
        readPosted = false;

        // The connection as it is now: it may have closed since the event came.
        auto* display = frameworkDisplay();

        if (display == nullptr)
            return;

        int queued = 0;
        {
            juce::XWindowSystemUtilities::ScopedXLock xLock;
            queued = juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready);
        }

        if (queued > 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (display));
    }

    /** Converts the event as the X library would, and has the queue read when it was queued. */
    Bool convertEvent (::Display* display, XEvent* event, xEvent* wire)
    {
        const auto type = wire->u.u.type & 0x7f;
        const auto previous = (type >= kFirstEventType && type <= kLastEventType) ? watch.previous[type] : nullptr;
        const Bool queued = previous != nullptr ? previous (display, event, wire) : False;

        // Whoever read it (a request waiting for its answer, or the framework's own reader,
        // which then reads on and makes the posted read find nothing) may be on any thread.
        if (queued && ! readPosted.exchange (true))
            juce::MessageManager::callAsync (readQueuedEvents);

        return queued;
    }

    void startWatching()
    {
        auto* display = frameworkDisplay();

        if (display == nullptr)
            return;

        // The framework loaded the X library for its own use; this takes the same one, and
        // only when it is there.
        auto* library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);

        if (library == nullptr)
            return;

        const auto setConverter = reinterpret_cast<SetEventConverter> (::dlsym (library, "XESetWireToEvent"));

        if (setConverter == nullptr)
        {
            ::dlclose (library);
            return;
        }

        // A read posted for an earlier connection may have been dropped with its message queue.
        readPosted = false;

        // Locked throughout, so no event is converted before the converter it replaces is known.
        juce::XWindowSystemUtilities::ScopedXLock xLock;

        for (int type = kFirstEventType; type <= kLastEventType; ++type)
            watch.previous[type] = setConverter (display, type, convertEvent);

        watch.display = display;
        watch.library = library;
        watch.setConverter = setConverter;
    }

    void stopWatching()
    {
        if (watch.setConverter == nullptr)
            return;

        // A connection closed meanwhile took the converters with it.
        if (frameworkDisplay() == watch.display)
        {
            juce::XWindowSystemUtilities::ScopedXLock xLock;

            for (int type = kFirstEventType; type <= kLastEventType; ++type)
                watch.setConverter (watch.display, type, watch.previous[type]);
        }

        ::dlclose (watch.library);
        watch.display = nullptr;
        watch.library = nullptr;
        watch.setConverter = nullptr;
    }
}

QueuedEventReader::QueuedEventReader()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (watch.readers++ == 0)
        startWatching();
}

QueuedEventReader::~QueuedEventReader()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (--watch.readers == 0)
        stopWatching();
}

#else

QueuedEventReader::QueuedEventReader() = default;
QueuedEventReader::~QueuedEventReader() = default;

#endif
