#pragma once

/**
    The output networks behind the bucket-brigade line and how the tones use them.
*/
namespace BbdRout
{
    /** Number of output networks a line designs. */
    constexpr int kNetworkCount = 14;

    /** Source resistance (Ω) in front of each output network's bias divider; the
        four entries past the networks are not read. */
    constexpr double kNetworkOhms[kNetworkCount + 4] = { 0.0, 10000.0, 20000.0, 60000.0, 50000.0, 42000.0, 35000.0,
                                                         29000.0, 24000.0, 16000.0, 13000.0, 7000.0, 4000.0, 2000.0,
                                                         1.0, 1.0, 1.0, 1.0 };

    /** Network of each tone (CLEAR, WARM, DARK, BRIGHT); BRIGHT takes its network
        from kBrightStepNetwork instead. */
    constexpr int kNetworkOf[4] = { 0, 1, 2, 3 };

    /** Tones whose network and time scale follow the clock rate. */
    constexpr bool kCapScaled[4] = { false, false, false, true };

    /** Network of each BRIGHT step 0 … 12, from the fastest clock to the slowest. */
    constexpr int kBrightStepNetwork[13] = { 3, 4, 5, 6, 7, 8, 2, 9, 10, 1, 11, 12, 13 };
}
