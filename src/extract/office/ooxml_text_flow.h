// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extract/office/flow_stack.h"
#include "extract/office/readers.h"

#include <string_view>

namespace orv::office {

// The text of an OOXML part's paragraphs and tables, which WordprocessingML
// (DOCX) and DrawingML (PPTX) name alike, each in its own namespace: text
// stands in <t>, a paragraph ends with </p>, a table's rows and cells are
// <tr> and <tc>. A part's reader hands it the elements of its namespace and
// asks it for the flows of what else it reads.
class OoxmlTextFlow
{
public:
    explicit OoxmlTextFlow(const Document &document) : flows_(document.out, document.budget) {}

    FlowStack &flows() { return flows_; }

    // True when the element `name` of the part's namespace, just begun, is
    // one of these.
    bool start(std::string_view name)
    {
        if (name == "t")
            ++in_text_;
        else if (name == "tr")
            flows_.begin_row();
        else if (name == "tc")
            flows_.begin_cell();
        else
            return false;
        return true;
    }

    // True when the element `name`, just ended, is one of these.
    bool end(std::string_view name)
    {
        if (name == "t")
            --in_text_;
        else if (name == "p")
            flows_.paragraph_end();
        else if (name == "tr")
            flows_.end_row();
        else if (name == "tc")
            flows_.end_cell();
        else
            return false;
        return true;
    }

    // Text of another namespace's element that holds text as <t> does (the
    // runs of Office Math in DOCX).
    void begin_text() { ++in_text_; }
    void end_text() { --in_text_; }

    void text(std::string_view chars)
    {
        if (in_text_ > 0)
            flows_.out().text(chars);
    }

    void finish() { flows_.close_all(); }

private:
    FlowStack flows_;
    int in_text_ = 0;
};

} // namespace orv::office
