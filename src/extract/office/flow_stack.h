// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extract/office/text_out.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::office {

// Where the text of a document's body goes while it is read: the main text,
// or a table cell, table row, text box or aside (a note, a comment) opened
// inside it, each of which collects its own text and hands it on when it
// closes.
//
// - A paragraph ends a line, except in a cell, where it is a space: a table
//   row is one line, its cells separated by tabs (empty cells leave none).
// - A text box's lines follow the paragraph it is anchored in (or come at
//   once when it stands between paragraphs).
// - A row or cell may stand for several equal ones (ODF's repeated rows and
//   cells); its text is then written that often, every copy counted.
// - An aside's lines are returned to the reader, which puts them where the
//   format wants them (notes at the end, speaker notes after the slide).
class FlowStack
{
public:
    FlowStack(TextOut &main, TextBudget &budget);

    TextOut &out() { return *flows_.back().out; }
    bool in_cell() const { return flows_.back().kind == Kind::Cell; }

    void paragraph_end();
    void line_break();

    void begin_box();
    void end_box();
    void begin_aside();
    std::string end_aside();
    void begin_row(std::uint64_t repeat = 1);
    void end_row();
    void begin_cell(std::uint64_t repeat = 1);
    void end_cell();

    // Closes whatever is open (a part that ended early) and writes the main
    // flow's waiting text boxes.
    void close_all();

private:
    enum class Kind { Main, Box, Aside, Row, Cell };
    struct Flow
    {
        Kind kind;
        TextOut *out;
        std::unique_ptr<TextOut> owned;
        std::string boxes; // lines of text boxes waiting for the line to end
        std::uint64_t repeat = 1;
    };

    void push(Kind kind, std::uint64_t repeat);
    // Pops the top flow, returning its TextOut for reuse.
    void pop();
    // Lines of text boxes, handed to the flow now on top.
    void hand_boxes_down(std::string &&lines);

    TextBudget &budget_;
    std::vector<Flow> flows_;
    std::vector<std::unique_ptr<TextOut>> spare_;
};

} // namespace orv::office
