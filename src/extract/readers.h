// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extract/protocol.h"

#include <functional>
#include <string_view>

namespace orv::extract {

using Format = extract_protocol::Format;

// Receives a document's text piece by piece, in UTF-8; an empty piece
// reports progress only.
using TextSink = std::function<void(std::string_view utf8)>;

// Reads the document of format `format` held in `document` (the whole file,
// in memory) and hands its text to `piece` in document order. False when the
// document gives nothing (damaged, locked, not of this format, an unknown
// format): pieces handed out before count for nothing. Touches no file, no
// network, no environment. Throws only std::bad_alloc.
bool read_document(Format format, std::string_view document, const TextSink &piece);

// Sets up what the readers need once per process, before the first
// document and before the helper enters its sandbox (see readers.cpp). Sets
// TZ for this process.
void prepare_readers();

} // namespace orv::extract
