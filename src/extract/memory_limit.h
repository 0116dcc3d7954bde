// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The helper's cap on its address space (--memory-limit): an allocation past
// it fails, and the helper ends. Nothing on Windows, where a job object
// would do it.

namespace orv::extract {

// Caps the address space at `bytes` beyond what is mapped now; 0 for no
// cap. Once, at start, before limit_memory.
void set_memory_limit(unsigned long long bytes);

// Applies the cap, with room for a document of `document_bytes` mapped
// beside it (0 once it is unmapped).
void limit_memory(unsigned long long document_bytes);

} // namespace orv::extract
