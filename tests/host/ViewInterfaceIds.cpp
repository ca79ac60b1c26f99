// The ids of the SDK's view interfaces, which the SDK's own sources leave to each program
// to define once (its core and Vst interfaces are defined by coreiids.cpp and
// vstinitiids.cpp, built into the same program).
#include <pluginterfaces/gui/iplugview.h>

namespace Steinberg
{
    DEF_CLASS_IID (IPlugView)
    DEF_CLASS_IID (IPlugFrame)
    DEF_CLASS_IID (Linux::IEventHandler)
    DEF_CLASS_IID (Linux::ITimerHandler)
    DEF_CLASS_IID (Linux::IRunLoop)
}
