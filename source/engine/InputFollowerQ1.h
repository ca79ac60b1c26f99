#pragma once

#include "FastMath.h"
#include "FollowerInjectionModes.h"
#include "HighPoleSection.h"
#include "NodalNetwork.h"
#include "PoleResidueForm.h"
#include "RationalTransfer.h"
#include "TwoLanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

/**
    The HQ model of the input buffer stage: an emitter follower Q1 and its network.

    The input reaches Q1's base through 10 kOhm and a 47 nF coupling capacitor (470 kOhm
    base bias); the emitter has a 10 kOhm load and drives 1 uF into 47 kOhm with a
    6.8 nF + 10 kOhm branch. The stage's output is V3 + 4.7 V4 of that network.

    prepare() analyses the linear network into three real-pole sections driven by the
    input voltage and by an injection current that carries the follower's departure
    from its small-signal law; each section is discretised with the bilinear transform.
    A fitted HighPoleSection then undoes the warping of that discretisation and adds
    the band limits of the amplifier behind the network. The output is slew limited.

    Per sample: predict (the base-emitter voltage without injection), solve (Newton
    steps on the injection current) and finish (output, state update, section, slew).
*/
class InputFollowerQ1
{
public:
    using Modes = FollowerInjectionModes<2, 2>;
    using Network = NodalNetwork<5>;
    using Complex = std::complex<double>;

    /** Analysis radius of the network, rad/s (2 pi 100). */
    static constexpr double kRadius = 628.3185307179587;

    /** Q1 collector current, A. */
    static constexpr double kBiasCurrent = 0.0003358954024915655;

    /** 1/Vt with Vt = 0.026 V. */
    static constexpr double kInvVt = 38.46153846153846;

    /** Exponent above which the follower's exponential continues along its tangent. */
    static constexpr double kExponentLimit = 13.461538461538462;

    //==============================================================================
    /** Poles and couplings of the four paths: sources (input voltage, injection
        current), outputs (vbe, out). */
    Modes modes;

    /** The design gave exactly three real poles. */
    bool usable = false;

    /** Q1 collector current, A. */
    double biasCurrent = kBiasCurrent;

    /** 1/Vt, 1/V. */
    double invVt = kInvVt;

    /** Per section: the discrete pole. */
    std::array<double, 3> poleStep {};

    /** Per section: weight of the section state in vbe. */
    std::array<double, 3> vbeFromState {};

    /** Per section: weight of the section state in the output. */
    std::array<double, 3> outFromState {};

    /** Per section: state gain of the input voltage. */
    std::array<double, 3> stateFromInput {};

    /** Per section: state gain of the injection current. */
    std::array<double, 3> stateFromInjection {};

    /** Direct terms into vbe and into the output. */
    double vbeFromInput = 0.0, vbeFromInjection = 0.0, outFromInput = 0.0, outFromInjection = 0.0;

    /** Correction section of the output. */
    HighPoleSection section;

    /** 1 when the design is usable, else 0 (the stage then outputs silence). */
    double outputGain = 0.0;

    /** Slew limit per sample, volts (1 V/us). */
    double maxStep = 0.0;

    /** State: the slew-limited output. */
    double lastOutput = 0.0;

    /** State: the three section states. */
    std::array<double, 3> state {};

    /** State: the current input sample. */
    double input = 0.0;

    /** State: vbe predicted without the injection current. */
    double predictedVbe = 0.0;

    /** State: the solved injection current, A. */
    double injection = 0.0;

    //==============================================================================
    /** The linear network of the stage, stamped from its component values. */
    static Network makeNetwork() noexcept
    {
        Network net;

        // Input through 10 kOhm into node 0.
        net.G[0][0] += 1e-4;
        net.source = { 1e-4, 0.0, 0.0, 0.0, 0.0 };

        net.addCapacitor (0, 1, 4.7e-8);                  // input coupling
        net.G[1][1] += 2.1276595744680853e-6;             // 470 kOhm base bias

        // Q1 small-signal: g_pi base to emitter, (gm + g_pi) vbe into the emitter.
        const double gPi = 4.306351313994429e-5;
        const double gTotal = 0.012962117455123233;
        net.G[1][1] += gPi;
        net.G[1][2] -= gPi;
        net.G[2][1] -= gTotal;
        net.G[2][2] += gTotal;

        net.G[2][2] += 1e-4;                              // 10 kOhm emitter load
        net.addCapacitor (2, 3, 1e-6);                    // output coupling
        net.G[3][3] += 2.1276595744680852e-5;             // 47 kOhm
        net.addCapacitor (3, 4, 6.8e-9);                  // emphasis branch
        net.G[4][4] += 1e-4;                              // its 10 kOhm
        return net;
    }

    /** Weights of vbe = V1 - V2. */
    static Network::Vector vbeWeights() noexcept   { return { 0.0, 1.0, -1.0, 0.0, 0.0 }; }

    /** Weights of out = V3 + 4.7 V4. */
    static Network::Vector outWeights() noexcept   { return { 0.0, 0.0, 0.0, 1.0, 4.7 }; }

    /** Source vector of the injection current: it leaves the base and enters the emitter. */
    static Network::Vector injectionSource() noexcept
    {
        return { 0.0, -0.0033333333333333335, 1.0033333333333334, 0.0, 0.0 };
    }

    /** The amplifier's band limits behind the network at frequency f (Hz): a 3 MHz
        gain-bandwidth at the noise gain of its feedback network, and the 47 kOhm with
        100 pF corner.
    */
    static Complex amplifierResponse (double f) noexcept
    {
        const Complex j (0.0, 1.0);
        const double w = 6.283185307179586 * f;
        Complex a (1.0, 0.0);

        if (w != 0.0)
        {
            const Complex z1 = 1.0 / (2.1276595744680852e-5 + j * w * 1e-10);
            const Complex zc = 1.0 / (j * w * 1e-6);
            const Complex z2 = 1.0 / (2.1276595744680852e-5 + 1.0 / (10000.0 + 1.0 / (j * w * 6.8e-9)));
            const Complex h = z1 / (zc + z2);
            a = 1.0 / (1.0 + j * w * (1.0 + h) / 18849555.92153876);
        }

        return a / (1.0 + j * f / 33862.75384933943);
    }

    //==============================================================================
    /** Designs every coefficient for sample rate fs and clears the state. Allocates
        nothing. A rate that is not a positive finite number designs a silent stage.
    */
    void prepare (double fs) noexcept
    {
        const Network net = makeNetwork();
        const auto inputSource = net.source;
        const auto injected = injectionSource();

        // Poles: the denominator of the input -> vbe transfer.
        RationalTransfer poleTransfer = net.transferOfCombination (inputSource, vbeWeights(), kRadius);
        poleTransfer.num = {};
        poleTransfer.num[0] = 1.0;
        poleTransfer.numDegree = 0;
        const auto form = PoleResidueForm::fromTransfer (poleTransfer, kRadius);

        Modes::Paths paths;
        paths[0][0] = net.transferOfCombination (inputSource, vbeWeights(), kRadius);
        paths[0][1] = net.transferOfCombination (injected, vbeWeights(), kRadius);
        paths[1][0] = net.transferOfCombination (inputSource, outWeights(), kRadius);
        paths[1][1] = net.transferOfCombination (injected, outWeights(), kRadius);
        modes = Modes::fromPaths (form, paths);

        const bool rateUsable = fs > 0.0 && std::isfinite (fs);

        usable = form.valid && modes.valid && modes.count == 3
                 && modes.kinds[0] < 1.5 && modes.kinds[1] < 1.5 && modes.kinds[2] < 1.5;

        const bool active = usable && rateUsable;
        const double halfT = rateUsable ? 0.5 / fs : 0.0;

        vbeFromInput     = active ? modes.direct[0][0] : 0.0;
        vbeFromInjection = active ? modes.direct[0][1] : 0.0;
        outFromInput     = active ? modes.direct[1][0] : 0.0;
        outFromInjection = active ? modes.direct[1][1] : 0.0;

        for (size_t k = 0; k < 3; ++k)
        {
            const double p    = active ? modes.poles[k].real() : -1.0;
            const double bIn  = active ? modes.in[k][0].real() : 0.0;
            const double bInj = active ? modes.in[k][1].real() : 0.0;
            const double cVbe = active ? modes.out[0][k].real() : 0.0;
            const double cOut = active ? modes.out[1][k].real() : 0.0;

            // Bilinear image of c b / (s - p): g (1 + z^-1) / (1 - lambda z^-1).
            const double lambda = (1.0 + p * halfT) / (1.0 - p * halfT);
            const double g = halfT / (1.0 - p * halfT);

            poleStep[k] = lambda;
            vbeFromState[k] = cVbe;
            outFromState[k] = cOut;
            stateFromInput[k] = (lambda + 1.0) * g * bIn;
            stateFromInjection[k] = (lambda + 1.0) * g * bInj;

            vbeFromInput     += (cVbe * g) * bIn;
            vbeFromInjection += (cVbe * g) * bInj;
            outFromInput     += (g * cOut) * bIn;
            outFromInjection += (g * cOut) * bInj;
        }

        const RationalTransfer& outFromInputPath = paths[1][0];
        section.designFor ([&outFromInputPath, fs] (double f)
                           {
                               return correctionTarget (outFromInputPath, f, fs);
                           }, fs);

        outputGain = active ? 1.0 : 0.0;
        maxStep = rateUsable ? 1.0e6 / fs : 0.0;
        biasCurrent = kBiasCurrent;
        invVt = kInvVt;

        reset();
    }

    /** The response the section is fitted to at f (Hz): the network's own response over
        that of its bilinear discretisation, times the amplifier's band limits.
    */
    static Complex correctionTarget (const RationalTransfer& outFromInputPath, double f, double fs) noexcept
    {
        Complex ratio (1.0, 0.0);

        if (f >= 1.0)
        {
            const double w = 6.283185307179586 * f;
            const double warped = 2.0 * fs * std::tan (3.141592653589793 * f / fs);
            ratio = outFromInputPath.evaluate ({ 0.0, w }) / outFromInputPath.evaluate ({ 0.0, warped });
        }

        return amplifierResponse (f) * ratio;
    }

    /** Clears the run states and the section's states. */
    void reset() noexcept
    {
        lastOutput = 0.0;
        state = {};
        input = 0.0;
        predictedVbe = 0.0;
        injection = 0.0;
        section.reset();
    }

    //==============================================================================
    /** Takes the input sample and predicts vbe without the injection current. */
    void predict (double x) noexcept
    {
        input = x;
        predictedVbe = vbeFromState[0] * state[0] + vbeFromState[1] * state[1]
                     + vbeFromState[2] * state[2] + vbeFromInput * x;
    }

    /** Three Newton steps on the injection current, the part of Q1's exponential
        collector current that the small-signal network does not carry; starts from the
        previous sample's solution. `exponential` is the engine's exponential function.
    */
    template <typename Exponential>
    void solve (Exponential&& exponential) noexcept
    {
        const double slope = biasCurrent * invVt;
        double u = injection;

        for (int step = 0; step < 3; ++step)
        {
            const double vbe = vbeFromInjection * u + predictedVbe;
            const double f = invVt * vbe;
            const double e = exponential (std::min (f, kExponentLimit)) - 1.0;

            const double h = f <= kExponentLimit
                               ? biasCurrent * (e - f)
                               : (vbe - kExponentLimit / invVt) * (slope * e) + (e - kExponentLimit) * biasCurrent;

            u -= (u - h) / std::max (1.0 - slope * e * vbeFromInjection, 0.001);
        }

        injection = u;
    }

    /** The three Newton steps of solve for two stages at once, the left and the right
        one as the two lanes of one computation, with the left stage's constants for
        both (the two are designed alike). Each lane gives the bits of solve with
        fastexp::exp. */
    static void solveStereo (InputFollowerQ1& left, InputFollowerQ1& right) noexcept
    {
        StereoSolve solve (left, right);

        for (int step = 0; step < 3; ++step)
            solve.step();

        solve.store (left, right);
    }

    /** solveStereo one Newton step at a time, for a caller that runs the steps side by
        side with another, independent solve: the two chains of dependent steps then
        overlap. Construct, call step three times, store. */
    struct StereoSolve
    {
        twolanes::Double2 ic, a, k, slope, knee, limit, floor, predicted, u;

        StereoSolve (const InputFollowerQ1& left, const InputFollowerQ1& right) noexcept
        {
            using twolanes::Double2;
            ic = Double2::all (left.biasCurrent);
            a = Double2::all (left.invVt);
            k = Double2::all (left.vbeFromInjection);
            slope = Double2::all (left.biasCurrent * left.invVt);
            knee = Double2::all (kExponentLimit / left.invVt);
            limit = Double2::all (kExponentLimit);
            floor = Double2::all (0.001);
            predicted = Double2::of (left.predictedVbe, right.predictedVbe);
            u = Double2::of (left.injection, right.injection);
        }

        /** One Newton step of both lanes. */
        ORVEX_ALWAYS_INLINE void step() noexcept
        {
            using twolanes::Double2;

            const Double2 vbe = k * u + predicted;
            const Double2 f = a * vbe;
            const Double2 e = fastexp::exp (twolanes::minOf (f, limit)) - Double2::all (1.0);

            const auto below = twolanes::lessEqual (f, limit);
            Double2 h = ic * (e - f);

            if (! twolanes::allOf (below))
                h = twolanes::select (below, h, (vbe - knee) * (slope * e) + (e - limit) * ic);

            u = u - (u - h) / twolanes::maxOf (Double2::all (1.0) - (slope * e) * k, floor);
        }

        /** Hands the solved currents to the two stages. */
        void store (InputFollowerQ1& left, InputFollowerQ1& right) const noexcept
        {
            left.injection = u.left();
            right.injection = u.right();
        }
    };

    /** Output from the old states and the solved current, state update, correction
        section and slew limit. Returns the stage's output.
    */
    double finish() noexcept
    {
        const double u = injection;
        const double y = (outFromState[0] * state[0] + outFromState[1] * state[1] + outFromState[2] * state[2]
                          + outFromInput * input + outFromInjection * u) * outputGain;

        for (size_t k = 0; k < 3; ++k)
            state[k] = poleStep[k] * state[k] + stateFromInput[k] * input + stateFromInjection[k] * u;

        const double z = section.process (y);
        lastOutput += std::min (std::max (z - lastOutput, -maxStep), maxStep);
        return lastOutput;
    }
};
