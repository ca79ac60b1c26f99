#pragma once

#include "BBDBucketNoise.h"
#include "BBDBucketRing.h"
#include "BBDSampled.h"
#include "DeEmphasisShelf.h"
#include "InputFollowerQ1.h"

#include <cmath>

/**
    The stage designs that depend on nothing but the sample rate: the HQ input
    follower with its fitted section, the line's input network and its 14 output
    networks, and the de-emphasis with its fitted section.

    They are the costly part of preparing a channel chain and come out the same in
    all four chains of an engine, so the engine designs them here once per rate and
    every chain takes a copy. A copy holds exactly the numbers a chain's own design
    would, and the copies of an exponential table share its entries.

    Only the host's preparation thread uses it; nothing here runs audio.
*/
class SampleRateDesigns
{
public:
    /** The rate designed for (Hz); 0 before the first prepare. */
    double sampleRate = 0.0;

    /** The HQ input stage. */
    InputFollowerQ1 inputFollower;

    /** A line without ring or noise that never runs: it holds the designs of the
        line's input network and of its output networks. */
    BBDSampledT<BBDNoBucketDelay, BBDNoNoise, BBDInputC15> line;

    /** The de-emphasis. */
    DeEmphasisShelf deEmphasis;

    //==============================================================================
    /** Designs every stage for a positive, finite rate fs; the designs of the rate
        already held are kept. Returns false, designing nothing, for any other rate. */
    bool prepare (double fs)
    {
        if (! (fs > 0.0 && std::isfinite (fs)))
            return false;

        if (fs == sampleRate)
            return true;

        inputFollower.prepare (fs);
        line.prepare (fs);
        deEmphasis.prepare (fs);
        sampleRate = fs;
        return true;
    }
};
