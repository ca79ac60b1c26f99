/*
 * Keeps a mutex-guarded map from path to the last judged identity and verdict; a lookup answers
 * only while the identity still matches.
 */
#include "PresetVerdictCache.h"

#include <map>
#include <mutex>
#include <utility>

namespace
{
    struct Verdicts
    {
        std::mutex lock;
        std::map<juce::String, std::pair<PresetFolder::FileIdentity, bool>> byPath;
    };

    Verdicts& verdicts()
    {
        // Built once, on first use, even when several threads arrive together.
        static Verdicts instance;
        return instance;
    }
}

std::optional<bool> PresetVerdictCache::find (const juce::String& path, const PresetFolder::FileIdentity& identity)
{
    auto& v = verdicts();
    const std::lock_guard<std::mutex> guard (v.lock);
    const auto known = v.byPath.find (path);

    // A changed file counts as unjudged; its stale entry stays until remember overwrites it.
    if (known == v.byPath.end() || known->second.first != identity)
        return std::nullopt;

    return known->second.second;
}

void PresetVerdictCache::remember (const juce::String& path, const PresetFolder::FileIdentity& identity, bool loads)
{
    auto& v = verdicts();
    const std::lock_guard<std::mutex> guard (v.lock);
    v.byPath[path] = { identity, loads };
}
