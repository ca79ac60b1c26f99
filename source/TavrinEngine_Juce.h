#pragma once

#include "TavrinEngine.h"

/** The engine as the processor holds it. */
using ORVEXEngine = TavrinEngineT<ORVEXShippedPolicy>;
