#include "TavrinEngine_Juce.h"

// One instantiation for the whole plug-in keeps the engine's code in one object file.
template class TavrinEngineT<ORVEXShippedPolicy>;
