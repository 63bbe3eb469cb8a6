/*
 * Filters a block in place through the side chain's low-pass and high-pass, picking the
 * filterBlock instantiation once per block so that a stage switched off costs nothing per sample.
 */
#include "SidechainFilter.h"
#include "DynamicsEngine.h"
#include "EngineSettings.h"
#include "Lanes.h"

#if defined(__GNUC__)
    #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
    #pragma warning(disable : 4996)
#endif

using namespace EngineKernels;

void DynamicsEngine::filterSidechain (juce::AudioBuffer<float>& block, int firstChannel) noexcept
{
    const auto& low = *lowPassFilter.state;
    const auto& high = *highPassFilter.state;
    const auto runLowPass = lowPassHz < lowPassOffFromHz;
    const auto runHighPass = highPassHz > highPassOffUpToHz;

    if (! juce::isPositiveAndBelow (firstChannel, (int) sidechainIntegrators.size()))
        return;

    auto* integrators = sidechainIntegrators.data() + firstChannel;
    // With 4 stored states and firstChannel 2 this is 2: filterBlock leaves further channels of
    // the block unfiltered.
    const auto numIntegrators = (int) sidechainIntegrators.size() - firstChannel;

    // With both stages off, samples and integrators stay untouched; a stage that is off keeps its
    // old integrators.
    if (runLowPass && runHighPass)
        filterBlock<true, true> (block, integrators, numIntegrators, low, high);
    else if (runLowPass)
        filterBlock<true, false> (block, integrators, numIntegrators, low, high);
    else if (runHighPass)
        filterBlock<false, true> (block, integrators, numIntegrators, low, high);
}
