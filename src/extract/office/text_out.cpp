// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/office/text_out.h"

#include "extract/office/refusal.h"

namespace orv::office {

namespace {

// Builds lines in one buffer, where a separator waits in pending_ until text follows it, so that
// leading, trailing and doubled separators vanish. Incoming text is split at line breaks and soft
// hyphens, charged to the shared budget and then appended. Finished text leaves through the
// receiver in pieces, or stays until it is taken. line_start_ has to be reset whenever the front
// of the buffer is removed, since trimming and take_line() rely on it.
constexpr std::size_t kPieceBytes = 8 * 1024;
constexpr std::size_t kLongLineBytes = 64 * 1024;

bool is_soft_hyphen(std::string_view s, std::size_t i)
{
    return s[i] == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xAD';
}

bool is_separator(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

void TextBudget::spend(std::uint64_t bytes)
{
    require(bytes);
    left_ -= bytes;
}

void TextBudget::require(std::uint64_t bytes) const
{
    if (bytes > left_)
        refuse();
}

void TextBudget::require_copies(std::uint64_t copies, std::uint64_t bytes_each) const
{
    // Dividing avoids the overflow that copies * bytes_each could run into. With 100 bytes left
    // and 3 copies, 100 / 3 is 33, so 33 bytes each pass and 34 refuse.
    if (copies != 0 && bytes_each > left_ / copies)
        refuse();
}

template <typename IsBreak> void TextOut::put_broken(std::string_view utf8, IsBreak is_break)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (is_break(utf8[i])) {
            put(utf8.substr(start, i - start));
            space();
            start = i + 1;
        } else if (is_soft_hyphen(utf8, i)) {
            put(utf8.substr(start, i - start));
            // A soft hyphen is two bytes long: start moves past both, and the extra ++i keeps the
            // loop from looking at the second.
            start = i + 2;
            ++i;
        }
    }
    put(utf8.substr(start));
}

void TextOut::text(std::string_view utf8)
{
    put_broken(utf8, [](char c) { return c == '\n' || c == '\r'; });
}

void TextOut::collapsed(std::string_view utf8)
{
    put_broken(utf8, [](char c) { return is_separator(c) || c == '\n' || c == '\r'; });
}

void TextOut::spaces(std::uint64_t count)
{
    if (count == 0)
        return;
    // Checked before the string is made, so that a huge count refuses instead of allocating; put()
    // does the actual charging.
    budget_.require(count);
    put(std::string(static_cast<std::size_t>(count), ' '));
}

void TextOut::space()
{
    // The size test comes first because a hand-out within a line can leave out_ empty while the
    // line still counts as having text.
    if (line_has_text_ && pending_ == 0 && !(out_.size() > line_start_ && is_separator(out_.back())))
        pending_ = ' ';
}

void TextOut::tab()
{
    if (line_has_text_)
        pending_ = '\t';
}

void TextOut::line_end()
{
    pending_ = 0;
    if (!line_has_text_)
        return;
    trim_line_end();
    budget_.spend(1);
    out_ += '\n';
    line_start_ = out_.size();
    line_has_text_ = false;
    if (receiver_ && out_.size() >= kPieceBytes)
        hand_out();
}

void TextOut::boundary()
{
    if (receiver_ && !out_.empty())
        hand_out();
}

void TextOut::finish()
{
    line_end();
    boundary();
}

std::string TextOut::take_lines()
{
    line_end();
    std::string lines;
    lines.swap(out_);
    line_start_ = 0;
    return lines;
}

std::string TextOut::take_line()
{
    // Lines before the current one stay in out_. The bytes taken remain charged, which is why they
    // can be added elsewhere uncounted.
    trim_line_end();
    std::string line = out_.substr(line_start_);
    out_.resize(line_start_);
    line_has_text_ = false;
    pending_ = 0;
    return line;
}

void TextOut::add_lines(std::string_view lines, bool counted)
{
    if (lines.empty())
        return;
    line_end();
    if (counted)
        budget_.spend(lines.size());
    out_ += lines;
    line_start_ = out_.size();
    if (receiver_ && out_.size() >= kPieceBytes)
        hand_out();
}

void TextOut::add_line_text(std::string_view text, bool counted)
{
    if (counted)
        put(text);
    else
        put_uncounted(text);
}

void TextOut::put(std::string_view clean)
{
    if (clean.empty())
        return;
    // Charges the waiting separator too, and does so before anything is appended.
    budget_.spend(clean.size() + (pending_ != 0 ? 1 : 0));
    put_uncounted(clean);
}

void TextOut::put_uncounted(std::string_view clean)
{
    if (clean.empty())
        return;
    if (receiver_ && out_.size() >= kLongLineBytes)
        hand_out();
    if (pending_ != 0) {
        out_ += pending_;
        pending_ = 0;
    }
    out_ += clean;
    line_has_text_ = true;
}

void TextOut::hand_out()
{
    // Within a line the text may end inside a character, should the parser
    // have split one between two calls; that character waits for the next
    // piece, so that every piece is valid UTF-8 on its own.
    std::size_t cut = out_.size();
    std::size_t lead = cut;
    while (lead > 0 && cut - lead < 4 && (static_cast<unsigned char>(out_[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const auto byte = static_cast<unsigned char>(out_[lead - 1]);
        // The lead byte tells the character's full length. If 10 bytes end in E2 82, the lead is
        // at index 8 and needs 3 bytes, up to 11, so the cut moves to 8 and two bytes stay behind.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (lead - 1 + length > cut)
            cut = lead - 1;
    }
    (*receiver_)(std::string_view(out_).substr(0, cut));
    out_.erase(0, cut);
    line_start_ = 0;
}

void TextOut::trim_line_end()
{
    while (out_.size() > line_start_ && is_separator(out_.back()))
        out_.pop_back();
}

} // namespace orv::office
