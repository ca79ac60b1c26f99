#pragma once

#include "TwoLanes.h"

/** What an output network shows its emitter followers at the end of a sample,
    from the linear network alone: both base-emitter voltages and the output. */
struct FollowerOutputs
{
    /** Base-emitter voltage of Q3 (V, deviation from the operating point). */
    double vbeQ3 = 0.0;

    /** Base-emitter voltage of Q4 (V, deviation from the operating point). */
    double vbeQ4 = 0.0;

    /** The network output (V, deviation from the operating point). */
    double output = 0.0;
};

/** FollowerOutputs of two networks, the left and the right one as two lanes. */
struct FollowerOutputLanes
{
    twolanes::Double2 vbeQ3, vbeQ4, output;
};
