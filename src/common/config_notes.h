#ifndef KXDIAG_COMMON_CONFIG_NOTES_H
#define KXDIAG_COMMON_CONFIG_NOTES_H

#include <kxdiag/log.h>

#include <string>
#include <vector>

namespace kxcommon {

// Records that a configuration reader skipped an element (its value is not
// used) or fell back to a default for it. Safe from static initialisers and
// from any thread; never throws. The same note twice is kept once, and only
// the first maxConfigNotes distinct notes are kept, the rest are counted.
void noteConfig(const std::string& file, const std::string& element, const std::string& why,
    const std::string& instead, bool skipped) noexcept;

constexpr std::size_t maxConfigNotes = 256;

std::vector<kxlog::api::ConfigNote> configNotes();
std::size_t droppedConfigNotes();
void clearConfigNotes();

} // namespace kxcommon

#endif
