#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    While one of these lives, every event that the X library takes into its own queue is
    handed to the framework at once.

    The framework reads the X connection only when the connection has something new to
    read. But any request that waits for the X server's answer (where the focus is, where
    the pointer is, a window's attributes; the framework makes such requests all the time,
    and so does the plug-in) has the X library read whatever else has arrived meanwhile,
    a key press or a click, into a queue of its own. The connection then has nothing new,
    and those events wait there until the next event arrives: an Escape pressed on a box
    would leave it open until the pointer moved.

    So while a reader lives, the X library tells it of each event as it queues one, and the
    framework's reader of the connection runs in a message of its own. Nothing runs while
    no event arrives. The boxes and dialogs that the plug-in opens over its editor each
    hold one for as long as they are open.

    Message thread only. Without an X connection (a run without a display) it does nothing.
*/
class QueuedEventReader
{
public:
    /** Starts watching the X library's queue, unless another reader already does. */
    QueuedEventReader();

    /** Stops watching once the last reader goes. */
    ~QueuedEventReader();

    JUCE_DECLARE_NON_COPYABLE (QueuedEventReader)
    JUCE_DECLARE_NON_MOVEABLE (QueuedEventReader)
};
