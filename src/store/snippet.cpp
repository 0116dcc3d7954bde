// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/snippet.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace orv::snippet {

namespace {

// 0: by version, 1: yes, 2: no.
std::atomic<int> forced_answer{0};

constexpr char kOpen[] = "<b>";
constexpr char kClose[] = "</b>";
constexpr char kEllipsis[] = "...";

bool is_continuation_byte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool is_blank_byte(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Appends at most `length` bytes of `text`, stopping at a NUL byte: SQLite
// builds the snippet with "%.*s", and the finished text ends at its first NUL.
// True when a NUL byte ended it.
bool append(QByteArray &out, const char *text, qsizetype length)
{
    const void *nul = std::memchr(text, 0, static_cast<std::size_t>(length));
    out.append(text, nul ? static_cast<const char *>(nul) - text : length);
    return nul != nullptr;
}

// The tokens of a text, with offsets in the whole text, found chunk by chunk.
// A chunk ends before a character, and a token that reaches the end of a
// chunk is looked at again from its start in the next one; the tokenizer
// treats each character by itself, so this finds the tokens of the whole.
// Every byte is also handed to on_bytes once, in order, before the token that
// follows it.
class TokenStream
{
public:
    TokenStream(TextSource &text, fts5::Tokenizer &tokenizer, qsizetype chunk_bytes)
        : text_(text), tokenizer_(tokenizer), chunk_bytes_(std::max<qsizetype>(chunk_bytes, 16))
    {}

    // on_token(start, end) returns false to stop.
    template <typename OnToken, typename OnBytes> void run(const OnToken &on_token, const OnBytes &on_bytes)
    {
        const qsizetype size = text_.size();
        qsizetype position = 0;
        qsizetype wanted = chunk_bytes_;
        QByteArray chunk;
        while (position < size) {
            chunk.clear();
            text_.read(position, std::min(size - position, wanted + 3), chunk);
            qsizetype length = chunk.size();
            const bool last = position + length == size;
            if (!last) {
                length = std::min(length, wanted);
                while (length > 0 && is_continuation_byte(chunk[length]))
                    --length;
                if (length == 0)
                    length = std::min<qsizetype>(chunk.size(), wanted); // no UTF-8 here: cut anyway
            }
            qsizetype fed = 0; // bytes of the chunk handed to on_bytes
            qsizetype next = length;
            bool stopped = false;
            tokenizer_.scan(chunk.constData(), length, [&](int start, int end) {
                if (!last && end >= length) {
                    next = start; // may go on in the next chunk
                    return false;
                }
                on_bytes(chunk.constData() + fed, start - fed);
                fed = start;
                if (!on_token(position + start, position + end)) {
                    stopped = true;
                    return false;
                }
                return true;
            });
            if (stopped)
                return;
            if (next == 0 && !last) {
                wanted *= 2; // one token longer than the chunk
                continue;
            }
            on_bytes(chunk.constData() + fed, next - fed);
            position += next;
            wanted = chunk_bytes_;
        }
    }

private:
    TextSource &text_;
    fts5::Tokenizer &tokenizer_;
    const qsizetype chunk_bytes_;
};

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
    bool sorted() const { return sorted_; }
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

// Which phrases a window holds. Cleared for each window in constant time: a
// pasted passage has hundreds of phrases and thousands of instances.
class SeenPhrases
{
public:
    explicit SeenPhrases(std::size_t phrases) : marks_(phrases) {}

    void clear()
    {
        if (++window_ == 0) {
            std::fill(marks_.begin(), marks_.end(), 0);
            window_ = 1;
        }
    }
    // True the first time since clear() for `phrase`.
    bool first(int phrase)
    {
        unsigned &mark = marks_[static_cast<std::size_t>(phrase)];
        return std::exchange(mark, window_) != window_;
    }

private:
    std::vector<unsigned> marks_;
    unsigned window_ = 0;
};

// The score of the window of kTokens tokens from `position`: 1000 for each
// phrase seen first, 1 for each repeat; and the start of the window centred
// on what it holds.
int window_score(const Matches &matches, int doc_tokens, SeenPhrases &seen, int position, int *adjusted)
{
    seen.clear();
    const std::int64_t end = std::int64_t(position) + kTokens;
    int score = 0;
    int first = -1;
    int last = 0;
    const auto [from, to] = matches.window(position, end);
    for (std::size_t i = from; i < to; ++i) {
        const fts5::Instance &instance = matches.instances()[i];
        if (instance.offset < position || instance.offset >= end)
            continue;
        score += seen.first(instance.phrase) ? 1000 : 1;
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

// The most that window_score() gives any window that begins at an instance,
// for instances in text order: the windows slid along them.
int best_instance_window_score(const Matches &matches, std::size_t phrases)
{
    const auto &instances = matches.instances();
    std::vector<int> held(phrases, 0);
    int distinct = 0;
    int most = 0;
    std::size_t from = 0;
    std::size_t to = 0;
    for (const fts5::Instance &start : instances) {
        const std::int64_t end = std::int64_t(start.offset) + kTokens;
        for (; to < instances.size() && instances[to].offset < end; ++to)
            distinct += held[static_cast<std::size_t>(instances[to].phrase)]++ == 0;
        for (; instances[from].offset < start.offset; ++from)
            distinct -= --held[static_cast<std::size_t>(instances[from].phrase)] == 0;
        // 1000 for each phrase, 1 for each repeat.
        most = std::max(most, 999 * distinct + int(to - from));
    }
    return most;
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

struct Token
{
    qsizetype start;
    qsizetype end;
};

// Tokens from the first that a snippet keeps for writing its window, at
// most: a long text's window is tokenized again.
constexpr std::size_t kKeptTokens = 4096;

// Records in `starts` the token positions that begin a sentence: the first
// token, and each token after white space that follows a '.' or ':'; and in
// `kept` the first kKeptTokens tokens. Calls after(position) once each
// token's position is looked at, and stops when it returns false.
template <typename After>
void sentence_starts(TokenStream &tokens, std::vector<int> &starts, std::vector<Token> &kept,
                     const After &after)
{
    char last_not_blank = 0;
    bool blank_before = false;
    int position = 0;
    tokens.run(
        [&](qsizetype start, qsizetype end) {
            if (kept.size() < kKeptTokens)
                kept.push_back({start, end});
            if (position == 0)
                starts.push_back(0);
            else if (blank_before && (last_not_blank == '.' || last_not_blank == ':'))
                starts.push_back(position);
            return after(position++);
        },
        [&](const char *bytes, qsizetype length) {
            // Only the last byte and the last one not blank count: looked
            // for from the end.
            if (length == 0)
                return;
            blank_before = is_blank_byte(bytes[length - 1]);
            for (qsizetype i = length - 1; i >= 0; --i) {
                if (!is_blank_byte(bytes[i])) {
                    last_not_blank = bytes[i];
                    break;
                }
            }
        });
}

// The tokens at positions [first, last], and how many tokens the text has,
// counting up to last + 1.
std::vector<Token> tokens_between(TokenStream &tokens, int first, int last, int *counted)
{
    std::vector<Token> found;
    int position = 0;
    tokens.run(
        [&](qsizetype start, qsizetype end) {
            if (position >= first && position <= last)
                found.push_back({start, end});
            return position++ < last;
        },
        [](const char *, qsizetype) {});
    *counted = position;
    return found;
}

// Writes the window of tokens [range_start, range_start + kTokens) with its
// matches marked, as the highlighting step of snippet() does. `kept` holds
// the text's first tokens, when they are known.
QByteArray write_window(TextSource &text, TokenStream &tokens, const Matches &matches, int range_start,
                        int doc_tokens, const std::vector<Token> &kept = {})
{
    const int range_end = range_start + kTokens - 1;
    QByteArray out;
    if (range_start > 0)
        out.append(kEllipsis);
    CoalescedInstances match(matches);
    while (match.start >= 0 && match.start < range_start)
        match.next();

    std::vector<Token> window;
    if (std::size_t(range_end) < kept.size()) {
        window.assign(kept.begin() + range_start, kept.begin() + range_end + 1);
    } else {
        int counted = 0;
        window = tokens_between(tokens, range_start, range_end, &counted);
    }
    // The bytes the window covers, from the start of the text when it begins
    // with the first token.
    const qsizetype span_start = range_start > 0 && !window.empty() ? window.front().start : 0;
    const qsizetype span_end = window.empty() ? span_start : window.back().end;
    QByteArray span;
    text.read(span_start, span_end - span_start, span);
    const char *base = span.constData() - span_start; // offsets of the text, into span

    qsizetype copied = span_start;
    int here = range_start;
    for (const Token &token : window) {
        if (here == match.start) {
            append(out, base + copied, token.start - copied);
            out.append(kOpen);
            copied = token.start;
        }
        if (here == match.end) {
            if (match.start < range_start)
                out.append(kOpen);
            append(out, base + copied, token.end - copied);
            out.append(kClose);
            copied = token.end;
            match.next();
        }
        if (here == range_end) {
            append(out, base + copied, token.end - copied);
            copied = token.end;
            if (here >= match.start && here < match.end)
                out.append(kClose);
        }
        ++here;
    }
    if (range_end >= doc_tokens - 1) {
        // The rest of the text, up to its first NUL byte.
        const qsizetype size = text.size();
        QByteArray rest;
        while (copied < size) {
            rest.clear();
            const qsizetype length = std::min(size - copied, kChunkBytes);
            text.read(copied, length, rest);
            if (append(out, rest.constData(), rest.size()))
                break;
            copied += length;
        }
    } else {
        out.append(kEllipsis);
    }
    return out;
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

QByteArray full_text_snippet(TextSource &content, const fts5::RowMatches &row,
                             const std::vector<int> &phrase_sizes, fts5::Tokenizer &tokenizer,
                             qsizetype chunk_bytes)
{
    if (content.is_null())
        return {};
    const Matches matches(row, phrase_sizes);
    const auto &instances = matches.instances();
    const int doc_tokens = row.content_tokens;
    TokenStream tokens(content, tokenizer, chunk_bytes);
    SeenPhrases seen(phrase_sizes.size());

    // The best window: the one around an instance, or from the start of its
    // sentence, with the most distinct phrases; the first of the best.
    std::vector<int> starts;
    std::vector<Token> kept;
    int best_score = 0;
    int best_start = 0;
    const auto consider = [&](const fts5::Instance &instance) {
        int adjusted = 0;
        int score = window_score(matches, doc_tokens, seen, instance.offset, &adjusted);
        if (score > best_score) {
            best_score = score;
            best_start = adjusted;
        }
        if (!starts.empty() && doc_tokens > kTokens) {
            // The last sentence that starts at or before the instance (the
            // first always does, at 0).
            const std::size_t j = std::max<std::ptrdiff_t>(
                std::upper_bound(starts.begin(), starts.end(), instance.offset) - starts.begin() - 1, 0);
            if (starts[j] < instance.offset) {
                score = window_score(matches, doc_tokens, seen, starts[j], nullptr);
                score += starts[j] == 0 ? 120 : 100;
                if (score > best_score) {
                    best_score = score;
                    best_start = starts[j];
                }
            }
        }
    };

    if (matches.sorted()) {
        // Instances in text order, each looked at as soon as the sentence
        // starts before it are known, and the text tokenized only until no
        // later window can score more than the best so far. No window scores
        // more than the best window that begins at an instance (moved on to
        // its first instance, a window loses none), so only a sentence's
        // window can beat that, by at most 100 for a later sentence. The
        // first sentence's window, 120 more, is one and the same for every
        // instance in it: a best that came from it or from a later sentence
        // is beaten by nothing after.
        const int most = best_instance_window_score(matches, phrase_sizes.size());
        const auto settled = [&] { return best_score >= most + 100; };
        // Once settled, on to the end of the best window, whose tokens are
        // then known.
        std::size_t next = 0;
        sentence_starts(tokens, starts, kept, [&](int position) {
            while (next < instances.size() && instances[next].offset <= position && !settled())
                consider(instances[next++]);
            return (next < instances.size() && !settled()) || position < best_start + kTokens - 1;
        });
        // Instances beyond the text's last token.
        while (next < instances.size() && !settled())
            consider(instances[next++]);
    } else {
        // Only sentence starts up to the last instance are ever looked at.
        if (!instances.empty()) {
            int last_offset = 0;
            for (const fts5::Instance &i : instances)
                last_offset = std::max(last_offset, i.offset);
            sentence_starts(tokens, starts, kept, [&](int position) { return position < last_offset; });
        }
        for (const fts5::Instance &instance : instances)
            consider(instance);
    }
    return write_window(content, tokens, matches, best_start, doc_tokens, kept);
}

qsizetype token_start(TextSource &content, fts5::Tokenizer &tokenizer, int token, qsizetype chunk_bytes)
{
    if (content.is_null())
        return -1;
    TokenStream tokens(content, tokenizer, chunk_bytes);
    int position = 0;
    qsizetype found = -1;
    tokens.run(
        [&](qsizetype start, qsizetype) {
            if (position++ < token)
                return true;
            found = start;
            return false;
        },
        [](const char *, qsizetype) {});
    return found;
}

QByteArray plain_snippet(TextSource &content, fts5::Tokenizer &tokenizer, qsizetype chunk_bytes)
{
    if (content.is_null())
        return {};
    // With no match, snippet() copies the text up to the end of token 15 and
    // adds "..." when the column holds more tokens, or else copies it all;
    // whether there are more than 15 is all it needs of the token count.
    TokenStream tokens(content, tokenizer, chunk_bytes);
    int counted = 0;
    tokens_between(tokens, kTokens, kTokens, &counted);
    const fts5::RowMatches none;
    const std::vector<int> no_phrases;
    return write_window(content, tokens, Matches(none, no_phrases), 0, counted);
}

} // namespace orv::snippet
