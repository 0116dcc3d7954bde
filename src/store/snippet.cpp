// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/snippet.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace orv::snippet {

namespace {

// 0: by version, 1: yes, 2: no.
std::atomic<int> forced_answer{0};

constexpr char kOpen[] = "<b>";
constexpr char kClose[] = "</b>";
constexpr char kEllipsis[] = "...";

// Appends at most `length` bytes of `text`, stopping at a NUL byte: SQLite
// builds the snippet with "%.*s", and the finished text ends at its first NUL.
void append(QByteArray &out, const char *text, qsizetype length)
{
    const void *nul = std::memchr(text, 0, static_cast<std::size_t>(length));
    out.append(text, nul ? static_cast<const char *>(nul) - text : length);
}

// Instances of the content column, with the lookups snippet() makes on them.
class Matches
{
public:
    Matches(const fts5::RowMatches &row, const std::vector<int> &phrase_sizes)
        : instances_(row.instances), phrase_sizes_(phrase_sizes),
          sorted_(std::is_sorted(
              instances_.begin(), instances_.end(),
              [](const fts5::Instance &a, const fts5::Instance &b) { return a.offset < b.offset; }))
    {}

    const std::vector<fts5::Instance> &instances() const { return instances_; }
    int phrase_size(int phrase) const { return phrase_sizes_.at(static_cast<std::size_t>(phrase)); }

    // The instances whose offset lies in [first, end), in FTS5's order. FTS5
    // reports them by position, so the range is found by search; the scan is
    // kept for any other order.
    std::pair<std::size_t, std::size_t> window(std::int64_t first, std::int64_t end) const
    {
        if (!sorted_)
            return {0, instances_.size()};
        const auto by_offset = [](const fts5::Instance &i, std::int64_t offset) { return i.offset < offset; };
        const auto begin = std::lower_bound(instances_.begin(), instances_.end(), first, by_offset);
        const auto stop = std::lower_bound(begin, instances_.end(), end, by_offset);
        return {static_cast<std::size_t>(begin - instances_.begin()),
                static_cast<std::size_t>(stop - instances_.begin())};
    }

private:
    const std::vector<fts5::Instance> &instances_;
    const std::vector<int> &phrase_sizes_;
    const bool sorted_;
};

// The score of the window of kTokens tokens from `position`: 1000 for each
// phrase seen first, 1 for each repeat; and the start of the window centred
// on what it holds.
int window_score(const Matches &matches, int doc_tokens, std::vector<unsigned char> &seen, int position,
                 int *adjusted)
{
    std::fill(seen.begin(), seen.end(), 0);
    const std::int64_t end = std::int64_t(position) + kTokens;
    int score = 0;
    int first = -1;
    int last = 0;
    const auto [from, to] = matches.window(position, end);
    for (std::size_t i = from; i < to; ++i) {
        const fts5::Instance &instance = matches.instances()[i];
        if (instance.offset < position || instance.offset >= end)
            continue;
        score += seen[static_cast<std::size_t>(instance.phrase)] ? 1 : 1000;
        seen[static_cast<std::size_t>(instance.phrase)] = 1;
        if (first < 0)
            first = instance.offset;
        last = instance.offset + matches.phrase_size(instance.phrase);
    }
    if (adjusted) {
        std::int64_t start = first - (kTokens - (last - first)) / 2;
        if (start + kTokens > doc_tokens)
            start = doc_tokens - kTokens;
        if (start < 0)
            start = 0;
        *adjusted = static_cast<int>(start);
    }
    return score;
}

// Runs of overlapping instances, each marked as one match.
class CoalescedInstances
{
public:
    explicit CoalescedInstances(const Matches &matches) : matches_(matches) { next(); }

    int start = -1;
    int end = -1;

    void next()
    {
        start = -1;
        end = -1;
        const auto &instances = matches_.instances();
        while (index_ < instances.size()) {
            const fts5::Instance &instance = instances[index_];
            const int instance_end = instance.offset - 1 + matches_.phrase_size(instance.phrase);
            if (start < 0) {
                start = instance.offset;
                end = instance_end;
            } else if (instance.offset <= end) {
                end = std::max(end, instance_end);
            } else {
                break;
            }
            ++index_;
        }
    }

private:
    const Matches &matches_;
    std::size_t index_ = 0;
};

bool is_blank_byte(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

bool matches_linked_sqlite()
{
    if (const int forced = forced_answer.load())
        return forced == 1;
    const int version = sqlite3_libversion_number();
    return version >= 3040000 && version < 3041000;
}

void force_matches_linked_sqlite(std::optional<bool> answer)
{
    forced_answer = answer ? (*answer ? 1 : 2) : 0;
}

QByteArray full_text_snippet(const ColumnText &content, const fts5::RowMatches &row,
                             const std::vector<int> &phrase_sizes, fts5::Tokenizer &tokenizer)
{
    if (!content.data)
        return {};
    const char *text = content.data;
    const Matches matches(row, phrase_sizes);
    const auto &instances = matches.instances();
    const int doc_tokens = row.content_tokens;

    // Token positions that begin a sentence: the first token, and each token
    // after white space that follows a '.' or ':'. Only positions up to the
    // last instance are ever looked at.
    std::vector<int> sentence_starts;
    if (!instances.empty()) {
        int last_offset = 0;
        for (const fts5::Instance &i : instances)
            last_offset = std::max(last_offset, i.offset);
        int position = 0;
        tokenizer.tokenize(text, content.bytes, [&](int start, int) {
            if (position > 0) {
                int i = start - 1;
                char c = 0;
                for (; i >= 0; --i) {
                    c = text[i];
                    if (!is_blank_byte(c))
                        break;
                }
                if (i != start - 1 && (c == '.' || c == ':'))
                    sentence_starts.push_back(position);
            } else {
                sentence_starts.push_back(0);
            }
            return position++ < last_offset;
        });
    }

    std::vector<unsigned char> seen(phrase_sizes.size());
    int best_score = 0;
    int best_start = 0;
    for (const fts5::Instance &instance : instances) {
        int adjusted = 0;
        int score = window_score(matches, doc_tokens, seen, instance.offset, &adjusted);
        if (score > best_score) {
            best_score = score;
            best_start = adjusted;
        }
        if (!sentence_starts.empty() && doc_tokens > kTokens) {
            std::size_t j = 0;
            for (; j + 1 < sentence_starts.size(); ++j) {
                if (sentence_starts[j + 1] > instance.offset)
                    break;
            }
            if (sentence_starts[j] < instance.offset) {
                score = window_score(matches, doc_tokens, seen, sentence_starts[j], nullptr);
                score += sentence_starts[j] == 0 ? 120 : 100;
                if (score > best_score) {
                    best_score = score;
                    best_start = sentence_starts[j];
                }
            }
        }
    }
    QByteArray out;
    const int range_start = best_start;
    const int range_end = best_start + kTokens - 1;
    if (best_start > 0)
        out.append(kEllipsis);
    CoalescedInstances match(matches);
    while (match.start >= 0 && match.start < best_start)
        match.next();

    int position = 0;
    int copied = 0; // offset in text up to which the output is written
    tokenizer.tokenize(text, content.bytes, [&](int start, int end) {
        const int here = position++;
        if (here < range_start)
            return true;
        if (here > range_end)
            return false;
        if (range_start && here == range_start)
            copied = start;
        if (here == match.start) {
            append(out, text + copied, start - copied);
            out.append(kOpen);
            copied = start;
        }
        if (here == match.end) {
            if (match.start < range_start)
                out.append(kOpen);
            append(out, text + copied, end - copied);
            out.append(kClose);
            copied = end;
            match.next();
        }
        if (here == range_end) {
            append(out, text + copied, end - copied);
            copied = end;
            if (here >= match.start && here < match.end)
                out.append(kClose);
        }
        return true;
    });
    if (range_end >= doc_tokens - 1)
        append(out, text + copied, content.bytes - copied);
    else
        out.append(kEllipsis);
    return out;
}

std::optional<QByteArray> plain_snippet(const ColumnText &content, bool complete, fts5::Tokenizer &tokenizer)
{
    if (!content.data)
        return QByteArray();
    // With no match, snippet() copies the text up to the end of token 15 and
    // adds "..." when the column holds more tokens, or else copies it all.
    int tokens = 0;
    int end_of_last = 0;
    tokenizer.tokenize(content.data, content.bytes, [&](int, int end) {
        if (tokens < kTokens)
            end_of_last = end;
        return ++tokens <= kTokens;
    });
    QByteArray out;
    if (tokens > kTokens) {
        append(out, content.data, end_of_last);
        out.append(kEllipsis);
        return out;
    }
    if (!complete)
        return std::nullopt;
    if (tokens == kTokens) {
        append(out, content.data, end_of_last);
        append(out, content.data + end_of_last, content.bytes - end_of_last);
    } else {
        append(out, content.data, content.bytes);
    }
    return out;
}

} // namespace orv::snippet
