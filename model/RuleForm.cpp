// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/RuleForm.h"

#include "model/IniGrammar.h"

#include <QMimeDatabase>
#include <QMimeType>

#include <charconv>
#include <ctime>

namespace {

// Turns the text of a move rule into something that can be matched against entries, and checks
// such text when it is typed. A key goes through readRuleKey, which splits off the age and the
// exclusion mark and picks a form; ruleKeyProblem builds on the same reading to explain a refusal.
// RuleMatcher prepares a list of keys once and then tests entries in list order, cheapest part
// first: name pattern, age, kind. Kind verdicts reached by name are kept in the entry's
// KindVerdicts under the rule's position. The target functions read where a match goes and fill in
// date folders.
constexpr std::string_view placeholders[] = {"{year}", "{month}", "{day}"};

bool isBlankChar(char c)
{
    return c == ' ' || c == '\t';
}

// ">30d": the age it names, or nothing.
std::optional<std::chrono::seconds> readAge(std::string_view text)
{
    // The shortest age is three characters, such as ">5d": the mark, one digit and the unit.
    if (text.size() < 3 || text.front() != '>')
        return std::nullopt;
    const char unit = text.back();
    const std::string_view digits = text.substr(1, text.size() - 2);
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // Parsing must use up all the digits, so ">3x0d" is refused; from_chars accepts a minus sign,
    // which is why zero and negative counts are turned away here.
    if (error != std::errc() || end != digits.data() + digits.size() || count <= 0)
        return std::nullopt;
    std::int64_t unitSeconds = 0;
    switch (unit) {
    case 'm': unitSeconds = 60; break;
    case 'h': unitSeconds = 3600; break;
    case 'd': unitSeconds = 86400; break;
    default: return std::nullopt;
    }
    // A thousand years is "never" enough; beyond it the nanoseconds would overflow.
    if (count > 365000LL * 86400 / unitSeconds)
        return std::nullopt;
    return std::chrono::seconds(count * unitSeconds);
}

// The age after the last blank run, when the text ends in one: its start, or npos.
size_t ageStart(std::string_view key)
{
    // Only the last '>' can start an age, and everything after it must read as one; otherwise the
    // '>' stays part of the subject.
    const size_t gt = key.rfind('>');
    if (gt == std::string_view::npos || !readAge(key.substr(gt)))
        return std::string_view::npos;
    return gt;
}

bool isKindChar(char c)
{
    // '*' and '/' are left out on purpose of the check: "image/x*" and "a/b/c" fail in kindShaped,
    // which accepts a star only as the whole subtype.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+'
        || c == '-' || c == '_';
}

// "type/subtype" or "type/*".
bool kindShaped(std::string_view kind)
{
    const size_t slash = kind.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == kind.size())
        return false;
    for (size_t i = 0; i < slash; ++i)
        if (!isKindChar(kind[i]))
            return false;
    const std::string_view subtype = kind.substr(slash + 1);
    if (subtype == "*")
        return true;
    for (const char c : subtype)
        if (!isKindChar(c))
            return false;
    return true;
}

QMimeDatabase& mimeDatabase()
{
    // Built on first use and shared by validation and matching, so its loaded data is reused
    // between calls.
    static QMimeDatabase database;
    return database;
}

bool kindKnown(std::string_view kind)
{
    const QString name = QString::fromUtf8(kind.data(), qsizetype(kind.size()));
    if (!name.endsWith(QLatin1String("/*")))
        return mimeDatabase().mimeTypeForName(name).isValid();
    const QString prefix = name.chopped(1);
    for (const QMimeType& type : mimeDatabase().allMimeTypes())
        if (type.name().startsWith(prefix))
            return true;
    return false;
}

} // namespace

std::string RuleMatch::namePattern() const
{
    // A kind gets "*" because its name pattern must let every entry through to kindFits, where the
    // kind is decided.
    switch (form) {
    case Form::Extension: return "*." + subject;
    case Form::Pattern: return subject;
    case Form::Kind: return "*";
    }
    return subject;
}

// Peels the key from the end, then from the front. "!iso >30d" loses ">30d" (2592000 seconds) and
// the blank before it, then the '!', leaving the subject "iso" as an extension. The age has to go
// first so that the form is chosen from the subject alone.
RuleMatch readRuleKey(std::string_view key)
{
    RuleMatch match;
    std::string_view rest = key;
    if (const size_t age = ageStart(rest); age != std::string_view::npos) {
        std::string_view before = rest.substr(0, age);
        while (!before.empty() && isBlankChar(before.back()))
            before.remove_suffix(1);
        // An age needs something before it to apply to. For ">30d" or "! >30d" the age is left in
        // the text and stays 0, which ruleKeyProblem uses to refuse the key.
        if (!before.empty() && before != "!") {
            match.age = *readAge(rest.substr(age));
            rest = before;
        }
    }
    // A lone "!" is not an exclusion but remains the subject.
    if (rest.size() > 1 && rest.front() == '!') {
        match.exclusion = true;
        rest.remove_prefix(1);
    }
    match.subject = std::string(rest);
    if (rest.find('/') != std::string_view::npos)
        match.form = RuleMatch::Form::Kind;
    else if (rest != "*" && rest.find_first_of("*?") != std::string_view::npos)
        match.form = RuleMatch::Form::Pattern;
    return match;
}

std::string ruleKeyProblem(std::string_view key)
{
    if (std::string problem = IniGrammar::extensionProblem(key); !problem.empty())
        return problem;
    // What cannot be read as a rule says why, then every form there is.
    const auto unread = [](std::string why) { return why.append(":\n").append(ruleFormsHint); };
    const size_t gt = key.rfind('>');
    if (gt != std::string_view::npos && !readAge(key.substr(gt)))
        return unread(std::string("an age is > with a number and m, h or d"));
    const RuleMatch match = readRuleKey(key);
    // The check above has shown that the text after the last '>' is a valid age, so an age of 0
    // here means readRuleKey found nothing in front of it.
    if (match.age.count() == 0 && gt != std::string_view::npos)
        return unread(std::string("an age follows what the rule matches"));
    // "!!" arrives here as an exclusion whose subject is "!", and "!" as a plain subject; "!!zip"
    // goes on to the next check. This test must come first, since front() needs a subject that is
    // not empty.
    if (match.subject.empty() || match.subject == "!")
        return unread(std::string("an exclusion names what stays"));
    if (match.subject.front() == '!')
        return unread(std::string("an exclusion starts with one !"));
    if (match.subject.find_first_of(" \t") != std::string::npos)
        return unread(std::string("a rule cannot contain a blank but before its age"));
    if (match.form == RuleMatch::Form::Kind) {
        if (!kindShaped(match.subject))
            return unread(std::string("an extension cannot contain /, and a kind is type/subtype"));
        if (!kindKnown(match.subject))
            return unread(std::string("the desktop knows no kind ") + match.subject);
    }
    return {};
}

bool hasDatePlaceholder(std::string_view text)
{
    for (const std::string_view placeholder : placeholders)
        if (text.find(placeholder) != std::string_view::npos)
            return true;
    return false;
}

RuleTarget readRuleTarget(std::string_view value)
{
    RuleTarget target;
    if (value == trashTarget) {
        target.kind = RuleTarget::Kind::Trash;
        return target;
    }
    size_t first = std::string_view::npos;
    // npos is the largest size_t, so min ignores placeholders that are absent and keeps the
    // earliest one present.
    for (const std::string_view placeholder : placeholders)
        first = std::min(first, value.find(placeholder));
    if (first == std::string_view::npos) {
        target.base = std::string(value);
        return target;
    }
    target.kind = RuleTarget::Kind::DateFolders;
    // Goes back to the slash before the first placeholder, because a folder name holding one is
    // not fixed: "/pics/a-{year}/{month}" has the base "/pics".
    const size_t slash = value.rfind('/', first);
    // "/{year}": the root; "{year}" alone has no base at all, and so is missing.
    target.base = slash == std::string_view::npos ? std::string() : slash == 0 ? std::string("/")
                                                                               : std::string(value.substr(0, slash));
    return target;
}

std::string expandDateFolders(std::string_view value, std::int64_t modifiedSeconds)
{
    const time_t seconds = time_t(modifiedSeconds);
    tm local {};
    if (!localtime_r(&seconds, &local))
        local = tm{};
    char year[16], month[16], day[16];
    std::snprintf(year, sizeof year, "%04d", local.tm_year + 1900);
    std::snprintf(month, sizeof month, "%02d", local.tm_mon + 1);
    std::snprintf(day, sizeof day, "%02d", local.tm_mday);
    // Same order as placeholders, since one index serves both arrays. With a March 2024 time,
    // "/pics/{year}/{month}" becomes "/pics/2024/03".
    const std::string_view values[] = {year, month, day};
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
        bool replaced = false;
        for (size_t p = 0; p < std::size(placeholders) && !replaced; ++p) {
            if (value.substr(i).starts_with(placeholders[p])) {
                out.append(values[p]);
                i += placeholders[p].size();
                replaced = true;
            }
        }
        if (!replaced)
            out.push_back(value[i++]);
    }
    return out;
}

// Keeps the keys' order and one entry per key, so a position in the list is both the rule's index
// for callers and its priority.
RuleMatcher::RuleMatcher(const std::vector<std::string>& keys)
{
    m_rules.reserve(keys.size());
    for (const std::string& key : keys) {
        RuleMatch match = readRuleKey(key);
        // Taken before match is moved into the prepared rule below, which would leave its subject
        // unusable.
        const std::string pattern = match.namePattern();
        std::string prefix;
        if (match.form == RuleMatch::Form::Kind && match.subject.ends_with("/*"))
            prefix = match.subject.substr(0, match.subject.size() - 1);
        m_namesDecide = m_namesDecide && match.nameDecides();
        m_nameExclusion = m_nameExclusion || (match.exclusion && match.nameDecides());
        m_rules.push_back(Prepared{std::move(match), WildcardPattern(pattern), std::move(prefix)});
    }
}

RuleMatcher::~RuleMatcher() = default;
RuleMatcher::RuleMatcher(RuleMatcher&&) noexcept = default;
RuleMatcher& RuleMatcher::operator=(RuleMatcher&&) noexcept = default;

std::vector<std::string> RuleMatcher::namePatterns() const
{
    std::vector<std::string> patterns;
    patterns.reserve(m_rules.size());
    for (const Prepared& rule : m_rules)
        patterns.push_back(rule.match.namePattern());
    return patterns;
}

size_t RuleMatcher::ruleFor(EntryFacts& entry, size_t from, std::chrono::nanoseconds now) const
{
    for (size_t r = from; r < m_rules.size(); ++r)
        if (m_rules[r].pattern.matches(entry.name()) && restFits(m_rules[r], entry, now))
            return r;
    return m_rules.size();
}

// Skips the pattern test for the first candidate only; later rules go through ruleFor in full.
size_t RuleMatcher::ruleForNameFitting(EntryFacts& entry, size_t from, std::chrono::nanoseconds now) const
{
    if (from < m_rules.size() && restFits(m_rules[from], entry, now))
        return from;
    return ruleFor(entry, from + 1, now);
}

// Gives the earliest time at which one of the name-fitting rules could come of age. For an entry
// changed at 100 s under ">1m" and ">1h" that is 160 s. Zero means there is no basis for leaving
// the entry alone.
std::chrono::nanoseconds RuleMatcher::quietUntil(EntryFacts& entry, size_t from) const
{
    using std::chrono::nanoseconds;
    nanoseconds until = nanoseconds::max();
    for (size_t r = from; r < m_rules.size(); ++r) {
        const Prepared& rule = m_rules[r];
        if (!rule.pattern.matches(entry.name()))
            continue;
        if (rule.match.form == RuleMatch::Form::Kind) {
            if (entry.isFolder())
                continue;
            // The verdict masks have 64 bits, so kind rules from index 64 on have no kept verdict
            // and give zero here. The & 63 keeps the shift in range for them.
            const KindVerdicts* verdicts = r < 64 ? entry.kindVerdicts() : nullptr;
            const std::uint64_t bit = std::uint64_t(1) << (r & 63);
            if (!verdicts || !(verdicts->known & bit))
                return nanoseconds {0};
            if (!(verdicts->fits & bit))
                continue;
        }
        if (rule.match.age.count() == 0)
            return nanoseconds {0};
        const std::optional<nanoseconds> changed = entry.changed(false);
        if (!changed)
            return nanoseconds {0};
        until = std::min(until, *changed + nanoseconds(rule.match.age));
    }
    return until;
}

// The parts beyond the name: the age first, as it costs a stat at most; a kind may read content.
bool RuleMatcher::restFits(const Prepared& rule, EntryFacts& entry, std::chrono::nanoseconds now) const
{
    if (rule.match.age.count() != 0) {
        // What is known to be young needs no fresh look; what seems old is looked at again.
        std::optional<std::chrono::nanoseconds> changed = entry.changed(false);
        // The age must be exceeded, not just reached. A change time in the future gives a negative
        // difference and so counts as young; an unknown time never fits.
        if (!changed || now - *changed <= rule.match.age)
            return false;
        changed = entry.changed(true);
        if (!changed || now - *changed <= rule.match.age)
            return false;
    }
    return rule.match.form != RuleMatch::Form::Kind || kindFits(rule, entry);
}

bool RuleMatcher::kindFits(const Prepared& rule, EntryFacts& entry) const
{
    if (entry.isFolder())
        return false;
    // The index comes from the rule's address, so rule must be an element of m_rules and not a
    // copy.
    const size_t index = size_t(&rule - m_rules.data());
    KindVerdicts* verdicts = index < 64 ? entry.kindVerdicts() : nullptr;
    const std::uint64_t bit = std::uint64_t(1) << (index & 63);
    if (verdicts && (verdicts->known & bit))
        return verdicts->fits & bit;
    QMimeDatabase& database = mimeDatabase();
    QList<QMimeType> types;
    // Once the name is known to match no type, later calls skip that lookup and go straight to the
    // content.
    if (!verdicts || !verdicts->nameSaysNothing) {
        const std::string_view name = entry.name();
        types = database.mimeTypesForFileName(QString::fromUtf8(name.data(), qsizetype(name.size())));
        if (verdicts && types.isEmpty())
            verdicts->nameSaysNothing = true;
    }
    const bool byName = !types.isEmpty();
    if (!byName) {
        // The name says nothing: the content decides. An empty file is of no kind that a rule names.
        const std::string head = entry.head(4096);
        if (head.empty())
            return false;
        const QMimeType type = database.mimeTypeForData(QByteArray(head.data(), qsizetype(head.size())));
        if (!type.isValid() || type.isDefault())
            return false;
        types = {type};
    }
    const bool fits = typesFit(rule, types);
    // Only the name's verdict keeps: content may change under the same name.
    if (verdicts && byName) {
        // A known bit without its fits bit records a "no". Bits stand for rule positions, so
        // verdicts are only meaningful with the same list of rules.
        verdicts->known |= bit;
        if (fits)
            verdicts->fits |= bit;
    }
    return fits;
}

bool RuleMatcher::typesFit(const Prepared& rule, const QList<QMimeType>& types) const
{
    const QString kind = QString::fromStdString(rule.match.subject);
    const QString prefix = QString::fromStdString(rule.kindPrefix);
    for (const QMimeType& type : types) {
        if (prefix.isEmpty()) {
            if (type.inherits(kind))
                return true;
            continue;
        }
        if (type.name().startsWith(prefix))
            return true;
        for (const QString& ancestor : type.allAncestors())
            if (ancestor.startsWith(prefix))
                return true;
    }
    return false;
}
