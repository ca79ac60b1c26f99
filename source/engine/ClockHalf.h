#pragma once

/** Which part of a sample's clocking BBDSampledT::runClocks executes: all of it, tick
    by tick; the input half (the input network at each tick, coupling, saturation,
    loss, ring writes); or the output half (ring reads, saturation, gain, noise, the
    output network and the preparation of its followers' solve). Within a sample the
    output half does not depend on the input half while the reads stay clear of the
    sample's writes, so the engine can run it first, beside the input side's work. */
enum class ClockHalf
{
    both,
    input,
    output
};
