#pragma once

#include "EmitterFollowerBias.h"
#include "FollowerInjectionModes.h"
#include "NodalNetwork.h"
#include "OutputNetworkMap.h"
#include "PoleResidueForm.h"

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <mutex>

/**
    The sample-rate-independent design of one output network: an input RC section
    and two second-order low-pass sections around the emitter followers Q3 and Q4,
    fed from the line's output behind the bias source's Thevenin resistance.

    It holds what OutputFilterCT and OutputFollowerInjection take from the circuit
    analysis (poles, residues, capacitor maps and the follower injection modes);
    both then add the tables and step terms of their sample rate. A design depends
    only on the bias, so designs are kept in a small process-wide store and shared
    by every line and every later preparation.
*/
class OutputNetworkDesign
{
public:
    using Complex = std::complex<double>;
    using Bias = EmitterFollowerBias::OutputBias;
    using Network = NodalNetwork<7>;
    using Weights = Network::Vector;
    using Modes = FollowerInjectionModes<2, 8>;

    /** Analysis radius of the network, 2π·3000 rad/s. */
    static constexpr double kRadius = 18849.55592153876;

    /** Output indices of the follower injection: vbeQ3, vbeQ4, output, vC1 … vC5. */
    enum Output { vbeQ3Output = 0, vbeQ4Output = 1, networkOutput = 2, firstCapacitorOutput = 3 };

    /** Path indices of the filter's residues: output, vbeQ3, vbeQ4. */
    enum FilterPath { outputPath = 0, vbeQ3Path = 1, vbeQ4Path = 2 };

    //==============================================================================
    /** Weights of the network output, V6 (Q4's emitter). */
    static constexpr Weights kOutput { 0, 0, 0, 0, 0, 0, 1 };
    /** Weights of Q3's base-emitter voltage, V2 − V3. */
    static constexpr Weights kVbeQ3 { 0, 0, 1, -1, 0, 0, 0 };
    /** Weights of Q4's base-emitter voltage, V5 − V6. */
    static constexpr Weights kVbeQ4 { 0, 0, 0, 0, 0, 1, -1 };
    /** Weights of the five capacitor voltages: V0, V1 − V3, V2, V4 − V6, V5. */
    static constexpr std::array<Weights, 5> kCapacitors { { { 1, 0, 0, 0, 0, 0, 0 },
                                                            { 0, 1, 0, -1, 0, 0, 0 },
                                                            { 0, 0, 1, 0, 0, 0, 0 },
                                                            { 0, 0, 0, 0, 1, 0, -1 },
                                                            { 0, 0, 0, 0, 0, 1, 0 } } };
    /** A unit current injected at Q3: its base share leaves N2, the emitter current enters N3. */
    static constexpr Weights kInjectQ3 { 0, 0, -0.0033333333333333335, 1.0033333333333334, 0, 0, 0 };
    /** A unit current injected at Q4: its base share leaves N5, the emitter current enters N6. */
    static constexpr Weights kInjectQ4 { 0, 0, 0, 0, 0, -0.0033333333333333335, 1.0033333333333334 };

    //==============================================================================
    /** The poles of the transfer from the input to the output. */
    PoleResidueForm form;

    /** The network has exactly one real pole and two conjugate pairs. */
    bool accepted = false;

    /** The real pole (rad/s); −1 when not accepted. */
    double realPole = -1.0;

    /** Real-pole residues of the paths output, vbeQ3, vbeQ4. */
    std::array<double, 3> realRes {};

    /** The two pairs' upper poles (rad/s); −1 + 1i each when not accepted. */
    std::array<Complex, 2> pairPoles { Complex (-1.0, 1.0), Complex (-1.0, 1.0) };

    /** Pair residues, path-major in the order of realRes. */
    std::array<std::array<Complex, 2>, 3> pairRes {};

    /** Real-pole residues of the paths to vC1 … vC5. */
    std::array<double, 5> capRealRes {};

    /** Pair residues of the paths to vC1 … vC5, pair-major. */
    std::array<std::array<Complex, 5>, 2> capPairRes {};

    /** Modal state → capacitor voltages of the filter's modes. */
    OutputNetworkMap filterMap;

    /** The factorised injection paths, outputs vbeQ3, vbeQ4, output, vC1 … vC5,
        sources injQ3, injQ4. */
    Modes modes;

    //==============================================================================
    /** Stamps the output network for a bias into a zeroed network. */
    static void stamp (Network& network, const Bias& bias) noexcept
    {
        network.addInputThrough (0, bias.rth + 10000.0);
        network.addConductance (0, 1, 1e-4);
        network.addCapacitor (0, Network::ground, 2.2e-9);      // C1
        network.addCapacitor (1, 3, 3.3e-8);                    // C2
        network.addConductance (1, 2, 1e-4);
        network.addCapacitor (2, Network::ground, 1e-9);        // C3
        network.addFollower (2, 3, bias.gmQ3, 1.0 / bias.rpiQ3);
        network.addConductance (3, Network::ground, 1e-4);      // Q3 emitter load
        network.addConductance (3, 4, 1e-4);
        network.addCapacitor (4, 6, 3.9e-8);                    // C4
        network.addConductance (4, 5, 1e-4);
        network.addCapacitor (5, Network::ground, 3.3e-10);    // C5
        network.addFollower (5, 6, bias.gmQ4, 1.0 / bias.rpiQ4);
        network.addConductance (6, Network::ground, 1e-4);      // Q4 emitter load
        network.addConductance (6, Network::ground, 1e-4 + 5e-5); // further load
    }

    /** True for a sample rate the designs can be prepared at: positive and finite. */
    static bool usableRate (double sampleRate) noexcept
    {
        return sampleRate > 0.0 && std::isfinite (sampleRate);
    }

    /** Designs the network of a bias from scratch. */
    static OutputNetworkDesign compute (const Bias& bias) noexcept
    {
        Network network;
        stamp (network, bias);

        OutputNetworkDesign design;
        const auto& input = network.source;
        const auto determinant = network.detPoly (-1, input, kRadius);
        const auto inputColumns = network.columnPolys (input, kRadius);
        const auto transfer = [&] (const Weights& weights)
        {
            return network.transferOfCombination (weights, kRadius, determinant, inputColumns);
        };

        const auto output = transfer (kOutput);
        design.form = PoleResidueForm::fromTransfer (output, kRadius);

        const auto& form = design.form;
        const std::array<PoleResidueForm::Residues, 3> pathRes {
            form.residuesFor (output),
            form.residuesFor (transfer (kVbeQ3)),
            form.residuesFor (transfer (kVbeQ4))
        };

        std::array<PoleResidueForm::Residues, 5> capRes;

        for (size_t i = 0; i < 5; ++i)
            capRes[i] = form.residuesFor (transfer (kCapacitors[i]));

        design.takeGroups (pathRes, capRes);
        design.designInjection (network, determinant);
        return design;
    }

    /** The design of a bias, computed on first use and shared afterwards.
        Thread-safe; runs at preparation time only. */
    static OutputNetworkDesign shared (const Bias& bias);

private:
    //==============================================================================
public:
    /** True when two biases are the same bit for bit. */
    static bool sameBias (const Bias& a, const Bias& b) noexcept
    {
        return std::memcmp (&a, &b, sizeof (Bias)) == 0;
    }

private:
    /** Walks the first three pole groups into one real pole and two pairs; anything
        else leaves the fixed fallback poles with every residue and map zero. */
    void takeGroups (const std::array<PoleResidueForm::Residues, 3>& pathRes,
                     const std::array<PoleResidueForm::Residues, 5>& capRes) noexcept
    {
        int reals = 0, pairs = 0;
        const int groups = form.count < 3 ? form.count : 3;

        for (int k = 0; k < groups; ++k)
        {
            const auto ks = (size_t) k;

            if (form.kinds[ks] < 1.5)
            {
                realPole = form.poles[ks].real();

                for (size_t path = 0; path < 3; ++path)
                    realRes[path] = pathRes[path][ks].real();

                for (size_t i = 0; i < 5; ++i)
                    capRealRes[i] = capRes[i][ks].real();

                ++reals;
            }
            else if (pairs < 2)
            {
                const auto j = (size_t) pairs;
                pairPoles[j] = form.poles[ks];

                for (size_t path = 0; path < 3; ++path)
                    pairRes[path][j] = pathRes[path][ks];

                for (size_t i = 0; i < 5; ++i)
                    capPairRes[j][i] = capRes[i][ks];

                ++pairs;
            }
        }

        accepted = form.valid && form.count == 3 && reals == 1 && pairs == 2;

        if (! accepted)
        {
            realPole = -1.0;
            pairPoles = { Complex (-1.0, 1.0), Complex (-1.0, 1.0) };
            realRes = {};
            pairRes = {};
            capRealRes = {};
            capPairRes = {};
            filterMap = OutputNetworkMap();
            return;
        }

        for (size_t i = 0; i < 5; ++i)
            filterMap.forward[i] = { capRealRes[i],
                                     2.0 * capPairRes[0][i].real(), -2.0 * capPairRes[0][i].imag(),
                                     2.0 * capPairRes[1][i].real(), -2.0 * capPairRes[1][i].imag() };

        filterMap.finish();
    }

    /** The sixteen paths from the two injected currents to the eight outputs,
        factorised at the poles of the input-to-output transfer (every path of the
        network shares its denominator). */
    void designInjection (const Network& network, const Network::Polynomial& determinant) noexcept
    {
        const std::array<Weights, 8> outputs { kVbeQ3, kVbeQ4, kOutput,
                                               kCapacitors[0], kCapacitors[1], kCapacitors[2],
                                               kCapacitors[3], kCapacitors[4] };
        const std::array<Weights, 2> sources { kInjectQ3, kInjectQ4 };

        Modes::Paths paths;

        for (size_t s = 0; s < sources.size(); ++s)
        {
            const auto columns = network.columnPolys (sources[s], kRadius);

            for (size_t o = 0; o < outputs.size(); ++o)
                paths[o][s] = network.transferOfCombination (outputs[o], kRadius, determinant, columns);
        }

        modes = Modes::fromPaths (form, paths);
    }
};

//==============================================================================
/** The process-wide store of output network designs, keyed by bias. */
struct OutputNetworkDesignStore
{
    struct Entry
    {
        bool used = false;
        OutputNetworkDesign::Bias bias;
        OutputNetworkDesign design;
    };

    std::mutex lock;
    std::array<Entry, 32> entries;
    size_t next = 0;

    static OutputNetworkDesignStore& get()
    {
        static OutputNetworkDesignStore store;
        return store;
    }
};

inline OutputNetworkDesign OutputNetworkDesign::shared (const Bias& bias)
{
    auto& store = OutputNetworkDesignStore::get();

    {
        const std::lock_guard<std::mutex> guard (store.lock);

        for (const auto& entry : store.entries)
            if (entry.used && sameBias (entry.bias, bias))
                return entry.design;
    }

    const auto design = compute (bias);

    const std::lock_guard<std::mutex> guard (store.lock);
    auto& entry = store.entries[store.next];
    store.next = (store.next + 1) % store.entries.size();
    entry.used = true;
    entry.bias = bias;
    entry.design = design;
    return design;
}
