/*
 * Supplies the default search for several patterns by running findFirst once per pattern, in
 * order. next drains the current inner search, skipping names that belong to an earlier pattern,
 * then opens the search for the following pattern. name and moveTo pass through to the inner
 * search, so they concern the entry at which next stopped.
 */
#include "platform/FileSystem.h"

#include "platform/text/Wildcard.h"

namespace {

// One search per pattern, each leaving out what an earlier pattern fits: the
// order and the owners of findByPatterns, for a file system that lists no better.
class PerPatternSearch final : public DirectorySearch {
public:
    PerPatternSearch(FileSystem& fileSystem, std::string folder, const std::vector<std::string>& patterns,
                     std::unique_ptr<DirectorySearch> first)
        : m_fileSystem(fileSystem)
        , m_folder(std::move(folder))
        , m_patterns(patterns)
        , m_inner(std::move(first))
    {
        m_matchers.reserve(m_patterns.size());
        for (const std::string& pattern : m_patterns)
            m_matchers.emplace_back(pattern);
    }

    bool next() override
    {
        while (m_pattern < m_patterns.size()) {
            // With "*.jpg" and "a*", the entry a.jpg comes with index 0 and is skipped under index
            // 1.
            while (m_inner && m_inner->next())
                if (!fitsEarlier(m_inner->name()))
                    return true;
            // A null search here counts as one without entries, and the loop goes on to the next
            // pattern.
            if (++m_pattern < m_patterns.size())
                m_inner = m_fileSystem.findFirst(m_folder + FileSystem::separator + m_patterns[m_pattern]);
        }
        // From here on name is empty, moveTo fails and patternIndex equals the number of patterns.
        m_inner.reset();
        return false;
    }

    std::string_view name() const override { return m_inner ? m_inner->name() : std::string_view(); }
    size_t patternIndex() const override { return m_pattern; }

    MoveOutcome moveTo(const std::string& targetFolder, bool knownFailure, StopFlag stop, OnClash onClash) override
    {
        if (!m_inner)
            return MoveOutcome{MoveResult::Failed, {}, 0, "no current entry"};
        return m_inner->moveTo(targetFolder, knownFailure, stop, onClash);
    }

private:
    bool fitsEarlier(std::string_view name) const
    {
        for (size_t i = 0; i < m_pattern; ++i)
            if (m_matchers[i].matches(name))
                return true;
        return false;
    }

    // Held by reference, so the file system must outlive the search; the patterns are copied.
    FileSystem& m_fileSystem;
    std::string m_folder;
    std::vector<std::string> m_patterns;
    std::vector<WildcardPattern> m_matchers;
    std::unique_ptr<DirectorySearch> m_inner;
    size_t m_pattern = 0;
};

} // namespace

std::unique_ptr<DirectorySearch> FileSystem::findByPatterns(const std::string& folder,
                                                            const std::vector<std::string>& namePatterns)
{
    std::unique_ptr<DirectorySearch> first;
    // The first search is opened at once, so that an unreadable folder gives null here. With no
    // patterns nothing is opened, and the first call of next returns false.
    if (!namePatterns.empty()) {
        first = findFirst(folder + separator + namePatterns.front());
        if (!first)
            return nullptr;
    }
    return std::make_unique<PerPatternSearch>(*this, folder, namePatterns, std::move(first));
}
