// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orv::office {

// The bytes of text one document may still produce; refuses the document
// when it wants more. Shared by every TextOut of one read, so that text held
// back for later counts as soon as it is made.
class TextBudget
{
public:
    explicit TextBudget(std::uint64_t bytes) : left_(bytes) {}
    void spend(std::uint64_t bytes);
    // Refuses unless `bytes` more would still fit.
    void require(std::uint64_t bytes) const;
    // Refuses unless `copies` times `bytes_each` more would still fit.
    void require_copies(std::uint64_t copies, std::uint64_t bytes_each) const;

private:
    std::uint64_t left_;
};

// Text built up line by line, as UTF-8. Separators are written lazily: a
// space or tab asked for at the start or end of a line, or twice, is written
// not at all or once, and a line without text ends without a line feed, so
// empty paragraphs and empty cells leave no trace. Soft hyphens (U+00AD) are
// dropped, so that a hyphenated word is found as one word.
//
// With a receiver, the text is handed to it whenever a line ends with 8 kB
// or more at hand, and within a line of 64 kB or more; without, it is kept
// until taken (for text that goes elsewhere later: notes, text boxes, cells).
class TextOut
{
public:
    explicit TextOut(TextBudget &budget, const std::function<void(std::string_view)> *receiver = nullptr)
        : budget_(budget), receiver_(receiver)
    {}

    // Text as written; a line feed or carriage return in it becomes a space.
    void text(std::string_view utf8);
    // Text whose white space runs (space, tab, line feed, carriage return)
    // each become one separating space, as in HTML and ODF paragraphs.
    void collapsed(std::string_view utf8);
    // `count` spaces as written (ODF's text:s).
    void spaces(std::uint64_t count);
    // A break between words.
    void space();
    // A break between cells; wins over a space asked for at the same place.
    void tab();
    void line_end();
    bool line_empty() const { return !line_has_text_; }

    // Hands out what there is (with a receiver).
    void boundary();
    // Ends the line and hands out the rest (with a receiver).
    void finish();

    // All text, its last line ended, and starts afresh.
    std::string take_lines();
    // The current line without its trailing separators, for text that is
    // one line by construction (a cell); starts afresh.
    std::string take_line();
    // Whole lines taken from another TextOut, after the current line ends.
    // `counted` when the bytes are copies not yet paid for.
    void add_lines(std::string_view lines, bool counted);
    // Text of one line taken from another TextOut, within the current line.
    void add_line_text(std::string_view text, bool counted);

private:
    // Puts `utf8` with each character that `is_break` names as a space
    // between words, and soft hyphens dropped.
    template <typename IsBreak> void put_broken(std::string_view utf8, IsBreak is_break);
    void put(std::string_view clean);
    void put_uncounted(std::string_view clean);
    void hand_out();
    void trim_line_end();

    TextBudget &budget_;
    const std::function<void(std::string_view)> *receiver_;
    std::string out_;
    std::size_t line_start_ = 0; // where the current line begins in out_
    bool line_has_text_ = false;
    char pending_ = 0; // a separator to write before the line's next text
};

} // namespace orv::office
