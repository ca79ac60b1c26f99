#pragma once

/** Tag of the delay path: its compressor also takes the feedback input. */
struct ORVEXShippedPolicy {};

/** Tag of the dark-dry path: the same circuit without feedback, delay and noise. */
struct ORVEXDarkDryPolicy {};
