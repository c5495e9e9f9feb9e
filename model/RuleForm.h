// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/text/Wildcard.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QList>

class QMimeType;

// What a rule's key says it matches. The key is kept as typed; this is how
// it reads:
//   zip, tar.gz, *       an extension (or every entry), as always;
//   invoice*.pdf, *.mp?  a pattern over the whole name: the text holds '*' or '?' and is not "*";
//   image/*, text/plain  a kind from the shared MIME database: the text holds '/';
//   !*.torrent           an exclusion: what it matches stays where it is;
//   iso >30d             any of these, then an age: only entries that last
//                        changed (written or arrived) longer ago match (m, h, d).
// A key that reads as none of them (an age in a unit that does not exist) is
// an extension, as it always was, and fits no name that a file can have.
struct RuleMatch {
    enum class Form { Extension, Pattern, Kind };

    Form form = Form::Extension;
    bool exclusion = false;
    /** The extension, pattern or kind, without the '!' and the age. */
    std::string subject;
    /** 0: any age. */
    std::chrono::seconds age {0};

    /** The name pattern that a listing keeps entries by ("*.zip", "invoice*.pdf"; "*" for a kind). */
    std::string namePattern() const;
    /** True when the name alone decides (no kind, no age). */
    bool nameDecides() const { return form != Form::Kind && age.count() == 0; }
};

/** How a key reads (see RuleMatch); never fails. */
RuleMatch readRuleKey(std::string_view key);

/**
 * Why a typed rule cannot be used, the first reason found; empty when it can.
 * A plain extension is refused for a character no extension can hold.
 */
std::string ruleKeyProblem(std::string_view key);

/** What the dialog shows beside a refusal: every form with an example. */
inline constexpr std::string_view ruleFormsHint =
    "enter an extension (zip), a name pattern (invoice*.pdf), a kind (image/*) or an exclusion "
    "(!*.torrent), each optionally followed by an age (iso >30d)";

/** What a rule's value says of where a match goes. */
struct RuleTarget {
    enum class Kind { Folder, DateFolders, Trash };
    Kind kind = Kind::Folder;
    /** Folder: the folder; DateFolders: the folder that must exist, above the first placeholder. */
    std::string base;
};

/** The value of a rule that sends its matches to the desktop's trash. */
inline constexpr std::string_view trashTarget = "trash:";

/** How a value reads: "trash:", a path with {year}, {month} or {day}, or a plain folder. */
RuleTarget readRuleTarget(std::string_view value);

/** True when text holds {year}, {month} or {day}. */
bool hasDatePlaceholder(std::string_view text);

/**
 * The folder a value with date placeholders names for an entry last modified
 * at modifiedSeconds (local time): {year} 4 digits, {month} and {day} 2.
 */
std::string expandDateFolders(std::string_view value, std::int64_t modifiedSeconds);

/**
 * What a kind rule found for one name, kept by the caller from one sweep to
 * the next: the name alone decides it, so a folder at rest asks the MIME
 * database once per name, not once per tick.
 */
struct KindVerdicts {
    std::uint64_t known = 0; ///< bit r: rule r's kind was decided by the name
    std::uint64_t fits = 0;  ///< bit r: and it fits
    bool nameSaysNothing = false;
};

/** What the matcher asks of an entry beyond its name, each at most once and only when a rule needs it. */
class EntryFacts {
public:
    virtual ~EntryFacts() = default;
    virtual std::string_view name() const = 0;
    /** True when the entry is a folder. */
    virtual bool isFolder() = 0;
    /**
     * When it last changed (written or arrived), nanoseconds since the epoch;
     * nullopt: not known. exact false: a time it changed at, perhaps not the
     * last, which is enough to tell that it is young (a later change makes
     * it younger still).
     */
    virtual std::optional<std::chrono::nanoseconds> changed(bool exact) = 0;
    /** Its first bytes, for a kind that its name does not tell; empty when it cannot be read. */
    virtual std::string head(size_t bytes) = 0;
    /** Where the verdicts on its name are kept; null: nowhere. */
    virtual KindVerdicts* kindVerdicts() { return nullptr; }
};

/**
 * The rules of one folder, prepared once for a sweep: which rule an entry
 * belongs to, the first whose every part fits. Matching by name allocates
 * nothing; a kind asks the MIME database by name, and reads content only for
 * a name that says nothing.
 */
class RuleMatcher final {
public:
    explicit RuleMatcher(const std::vector<std::string>& keys);
    ~RuleMatcher();
    RuleMatcher(RuleMatcher&&) noexcept;
    RuleMatcher& operator=(RuleMatcher&&) noexcept;

    size_t size() const { return m_rules.size(); }
    const RuleMatch& rule(size_t index) const { return m_rules[index].match; }
    /** The listing's patterns, one per rule (RuleMatch::namePattern). */
    std::vector<std::string> namePatterns() const;
    /** True when every rule's name alone decides. */
    bool namesDecide() const { return m_namesDecide; }

    /**
     * The first rule from `from` on that entry fits, its name pattern
     * included; size() when none does. now: for the age (CLOCK_REALTIME ns).
     */
    size_t ruleFor(EntryFacts& entry, size_t from, std::chrono::nanoseconds now) const;
    /** The same, where the caller knows that rule `from`'s name pattern fits. */
    size_t ruleForNameFitting(EntryFacts& entry, size_t from, std::chrono::nanoseconds now) const;

    /**
     * For an entry that no rule from `from` on fits now: until when none can
     * (an age still to be reached), as far as what is kept of it tells
     * (its name's kinds, a time it changed at); zero when that is not known
     * (its kind is read from its content), nanoseconds::max() for never.
     */
    std::chrono::nanoseconds quietUntil(EntryFacts& entry, size_t from) const;
    /** True when some rule is an exclusion whose name alone decides. */
    bool hasNameExclusion() const { return m_nameExclusion; }

private:
    struct Prepared {
        RuleMatch match;
        WildcardPattern pattern;
        std::string kindPrefix; // "image/" for "image/*"; empty for a whole kind
    };
    bool restFits(const Prepared& rule, EntryFacts& entry, std::chrono::nanoseconds now) const;
    bool kindFits(const Prepared& rule, EntryFacts& entry) const;
    bool typesFit(const Prepared& rule, const QList<QMimeType>& types) const;

    std::vector<Prepared> m_rules;
    bool m_namesDecide = true;
    bool m_nameExclusion = false;
};
