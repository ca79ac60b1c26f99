#pragma once

/** The two quality variants of every per-sample stage, chosen once per audio block. */
namespace bbdq
{
    /** Lighter stages: closed-form compressor, fixed input sections, single-precision de-emphasis. */
    struct Normal {};

    /** Circuit-level stages: follower models, compressor network, coupling sections. */
    struct HQ {};
}
