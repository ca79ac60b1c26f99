#pragma once

/** The bucket-brigade chip's per-clock transfer loss. */
namespace BBDChipLoss
{
    /** Loss filter coefficient when only a fraction d of the stages is in use:
        entry i for d = 0.05 × 20^(i/20), from 5 % to all stages. */
    constexpr float kShortAlpha[21] = { 0.979316f, 0.975994f, 0.972143f, 0.967679f, 0.962507f, 0.956519f, 0.94959f,
                                        0.941576f, 0.932318f, 0.921632f, 0.909316f, 0.895144f, 0.878867f, 0.860219f,
                                        0.83892f, 0.814679f, 0.787217f, 0.756275f, 0.721644f, 0.683191f, 0.640902f };
}
