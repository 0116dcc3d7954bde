// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/office/flow_stack.h"

namespace orv::office {

FlowStack::FlowStack(TextOut &main, TextBudget &budget) : budget_(budget)
{
    flows_.push_back(Flow{Kind::Main, &main, nullptr, {}, 1});
}

void FlowStack::paragraph_end()
{
    Flow &flow = flows_.back();
    if (flow.kind == Kind::Cell || flow.kind == Kind::Row) {
        flow.out->space();
        return;
    }
    flow.out->line_end();
    if (!flow.boxes.empty()) {
        flow.out->add_lines(flow.boxes, false);
        flow.boxes.clear();
    }
}

void FlowStack::line_break()
{
    Flow &flow = flows_.back();
    if (flow.kind == Kind::Cell || flow.kind == Kind::Row)
        flow.out->space();
    else
        flow.out->line_end();
}

void FlowStack::push(Kind kind, std::uint64_t repeat)
{
    std::unique_ptr<TextOut> out;
    if (spare_.empty()) {
        out = std::make_unique<TextOut>(budget_);
    } else {
        out = std::move(spare_.back());
        spare_.pop_back();
    }
    TextOut *raw = out.get();
    flows_.push_back(Flow{kind, raw, std::move(out), {}, repeat == 0 ? 1 : repeat});
}

void FlowStack::pop()
{
    Flow &flow = flows_.back();
    flow.out->take_lines(); // leaves it empty for its next use
    spare_.push_back(std::move(flow.owned));
    flows_.pop_back();
}

void FlowStack::hand_boxes_down(std::string &&lines)
{
    if (lines.empty())
        return;
    Flow &flow = flows_.back();
    if (flow.kind == Kind::Cell || flow.kind == Kind::Row || !flow.out->line_empty()) {
        flow.boxes += lines;
    } else {
        flow.out->add_lines(lines, false);
    }
}

void FlowStack::begin_box()
{
    push(Kind::Box, 1);
}

void FlowStack::end_box()
{
    if (flows_.back().kind != Kind::Box)
        return;
    std::string lines = flows_.back().out->take_lines();
    lines += flows_.back().boxes;
    pop();
    hand_boxes_down(std::move(lines));
}

void FlowStack::begin_aside()
{
    push(Kind::Aside, 1);
}

std::string FlowStack::end_aside()
{
    if (flows_.back().kind != Kind::Aside)
        return {};
    std::string lines = flows_.back().out->take_lines();
    lines += flows_.back().boxes;
    pop();
    return lines;
}

void FlowStack::begin_row(std::uint64_t repeat)
{
    push(Kind::Row, repeat);
}

void FlowStack::end_row()
{
    if (flows_.back().kind != Kind::Row)
        return;
    std::string line = flows_.back().out->take_line();
    std::string boxes = std::move(flows_.back().boxes);
    const std::uint64_t repeat = flows_.back().repeat;
    pop();
    Flow &parent = flows_.back();
    if (!line.empty()) {
        // Every copy beyond the first is new text; a row repeated a million
        // times is refused before any of it is written.
        budget_.require_copies(repeat - 1, line.size() + 1);
        const bool nested = parent.kind == Kind::Cell || parent.kind == Kind::Row;
        if (!nested)
            line += '\n';
        for (std::uint64_t i = 0; i < repeat; ++i) {
            if (nested) {
                parent.out->space();
                parent.out->add_line_text(line, i > 0);
            } else {
                parent.out->add_lines(line, i > 0);
            }
        }
    }
    hand_boxes_down(std::move(boxes));
}

void FlowStack::begin_cell(std::uint64_t repeat)
{
    push(Kind::Cell, repeat);
}

void FlowStack::end_cell()
{
    if (flows_.back().kind != Kind::Cell)
        return;
    const std::string text = flows_.back().out->take_line();
    std::string boxes = std::move(flows_.back().boxes);
    const std::uint64_t repeat = flows_.back().repeat;
    pop();
    Flow &parent = flows_.back();
    if (!text.empty()) {
        budget_.require_copies(repeat - 1, text.size() + 1);
        for (std::uint64_t i = 0; i < repeat; ++i) {
            parent.out->tab();
            parent.out->add_line_text(text, i > 0);
        }
    }
    hand_boxes_down(std::move(boxes));
}

void FlowStack::close_all()
{
    while (flows_.size() > 1) {
        switch (flows_.back().kind) {
        case Kind::Box:
            end_box();
            break;
        case Kind::Aside:
            end_aside();
            break;
        case Kind::Row:
            end_row();
            break;
        case Kind::Cell:
            end_cell();
            break;
        case Kind::Main:
            break;
        }
    }
    paragraph_end();
}

} // namespace orv::office
