// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/search_text.h"

#include "store/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace orv::search {

// Prepares the texts that a search compares. A typed query is shortened, split into words and
// joined into an FTS5 expression, while a candidate's name and content become one lowered buffer
// of code points. Content given as UTF-8 is lowered directly, and one malformed byte sends it
// through the slower QString path, so both paths have to lower alike. The only state kept between
// calls is a cache of lowered characters, one for each thread.
bool is_blank(const QString &query)
{
    return std::all_of(query.begin(), query.end(), [](QChar c) { return c.isSpace(); });
}

QStringList query_words(const QString &query)
{
    QStringList words;
    QString word;
    for (const QChar c : query) {
        // A quote is dropped without ending the word: ab"cd gives the single word abcd.
        if (c == u'"')
            continue;
        if (c.isSpace()) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

// Inside quotes a word such as OR or a-b is plain text to FTS5, not syntax; the star after the
// closing quote makes it a prefix.
QString full_text_expression(const QStringList &words)
{
    QString expression;
    for (const QString &word : words) {
        if (!expression.isEmpty())
            expression += u" OR ";
        // The words hold no double quote, so each is one FTS5 string as it stands.
        expression += u'"' + word + u"\"*";
    }
    return expression;
}

std::u32string to_code_points(QStringView text)
{
    std::u32string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text[i].unicode();
        // The pair D83D DE00 becomes the one code point U+1F600. A high surrogate that ends the
        // text has no partner and falls to the next branch.
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.push_back(QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            out.push_back(QChar::ReplacementCharacter);
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

QString from_code_points(std::u32string_view text)
{
    QString out;
    out.reserve(qsizetype(text.size()));
    for (const char32_t c : text)
        out += QChar::fromUcs4(c);
    return out;
}

// Counts a lone surrogate as one, as to_code_points does, so both agree on lengths. A pair is
// never split: two code points of "a😀b" are three units. A count beyond the text gives its whole
// length.
qsizetype code_point_prefix(QStringView text, qsizetype count)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    for (qsizetype seen = 0; seen < count && i < n; ++seen) {
        if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
            i += 2;
        else
            ++i;
    }
    return i;
}

namespace {

// Where the characters that count towards the cut begin: white space before
// the first word is not cut, nor counted.
qsizetype first_non_space(const QString &typed)
{
    qsizetype i = 0;
    while (i < typed.size() && typed[i].isSpace())
        ++i;
    return i;
}

} // namespace

QString searched_query(const QString &typed)
{
    const qsizetype from = first_non_space(typed);
    const QStringView rest = QStringView(typed).mid(from);
    const qsizetype cut = from + code_point_prefix(rest, kMaxQueryCharacters);
    // Also taken for a query of white space alone. Past this line cut is below the size, so
    // typed[cut] exists.
    if (cut == typed.size())
        return typed;
    QStringView kept = QStringView(typed).left(cut);
    // A word cut in two would search as a prefix of itself.
    if (!typed[cut].isSpace()) {
        // Goes back to just after the last white space. With a space at 195 and the cut at 200,
        // end stops at 196 and four letters go.
        qsizetype end = kept.size();
        while (end > from && !kept[end - 1].isSpace())
            --end;
        // When the first word alone exceeds the limit, end comes back to from; the cut word is
        // then kept, as otherwise nothing would be left to search.
        if (end > from)
            kept = kept.left(end);
    }
    return kept.toString();
}

bool query_was_cut(const QString &typed)
{
    const QString searched = searched_query(typed);
    // The searched text is a prefix of the typed one, so its size is where the dropped part
    // begins.
    const QStringView dropped = QStringView(typed).mid(searched.size());
    return !std::all_of(dropped.begin(), dropped.end(), [](QChar c) { return c.isSpace(); });
}

LoweredCandidate lower_candidate(const QString &filename, QStringView content)
{
    // Lower-casing maps each character on its own, so lowering name and
    // content apart equals lowering them joined.
    const QString checked = content.left(code_point_prefix(content, kContentCodePoints)).toString();
    LoweredCandidate candidate;
    candidate.name_and_content = to_code_points(filename.toLower());
    // Taken after lowering, which can lengthen a name, and before the content is added.
    candidate.name_length = candidate.name_and_content.size();
    candidate.name_and_content += to_code_points(checked.toLower());
    return candidate;
}

namespace {

// A character beyond ASCII lowered as QString::toLower lowers it, remembered
// on each thread: a text repeats few such characters, and going through a
// QString costs two allocations.
const std::u32string &lowered(char32_t c)
{
    struct Known
    {
        char32_t character = 0; // never beyond ASCII: nothing known
        std::u32string lower;
    };
    thread_local std::array<Known, 256> known;
    // Characters that share a slot replace each other: U+0416 goes to slot 0x12, as 0x16 ^ 0x04.
    Known &k = known[(c ^ (c >> 8)) & 0xFF];
    if (k.character != c) {
        k.lower = to_code_points(QStringView(QChar::fromUcs4(c)).toString().toLower());
        k.character = c;
    }
    // The reference holds only until this thread's next call, which may refill the slot; the
    // caller copies it at once.
    return k.lower;
}

LoweredCandidate lowered_name(const QString &filename, qsizetype content_bytes)
{
    LoweredCandidate candidate;
    candidate.name_and_content = to_code_points(filename.toLower());
    candidate.name_length = candidate.name_and_content.size();
    candidate.name_and_content.reserve(candidate.name_length + std::size_t(content_bytes));
    return candidate;
}

} // namespace

bool lower_utf8(const unsigned char *&in, const unsigned char *stop, const unsigned char *end,
                std::u32string &out)
{
    while (in < stop) {
        const unsigned char lead = *in;
        if (lead < 0x80) {
            // A run of ASCII in one loop, which the compiler vectorizes.
            const unsigned char *run = in;
            while (run < stop && *run < 0x80)
                ++run;
            const std::size_t at = out.size();
            out.resize(at + std::size_t(run - in));
            char32_t *to = out.data() + at;
            // One unsigned comparison tests both ends of the range: '@' - 'A' is -1, which wraps
            // to a huge value, so '@' stays.
            for (; in < run; ++in, ++to)
                *to = unsigned(*in - 'A') < 26 ? *in + ('a' - 'A') : *in;
            continue;
        }
        int length = 0;
        char32_t c = 0;
        // The smallest value that needs this length; C0 AF decodes to 0x2F, below 0x80, and is
        // refused as overlong.
        char32_t min = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // Measured against end, not stop: a character that begins before stop may finish beyond
        // it.
        if (end - in < length)
            return false;
        for (int k = 1; k < length; ++k) {
            if ((in[k] & 0xC0) != 0x80)
                return false;
            // For C3 89, c goes from 3 to (3 << 6) | 9 = 0xC9.
            c = (c << 6) | (in[k] & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out += lowered(c);
        in += length;
    }
    return true;
}

LoweredCandidate lower_candidate(const QString &filename, QByteArrayView content)
{
    LoweredCandidate candidate = lowered_name(filename, content.size());
    const auto *in = reinterpret_cast<const unsigned char *>(content.data());
    const auto *const end = in + content.size();
    // On failure the buffer may be partly filled; it is dropped and the work starts again from the
    // untouched content.
    if (!lower_utf8(in, end, end, candidate.name_and_content))
        return lower_candidate(filename, orv::from_utf8(content));
    return candidate;
}

} // namespace orv::search
