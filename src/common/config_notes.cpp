#include "common/config_notes.h"

#include <exception>
#include <mutex>

namespace kxcommon {
namespace {

struct NoteList {
    std::mutex mutex;
    std::vector<kxlog::api::ConfigNote> notes;
    std::size_t dropped = 0;
};

// Readers run from the library's static initialisers, and may first run during
// static destruction (a tool file opened at teardown), so the list exists from
// the first note on and is never destroyed.
NoteList& noteList()
{
    static NoteList* list = new NoteList();
    return *list;
}

bool sameNote(const kxlog::api::ConfigNote& note, const std::string& file, const std::string& element,
    const std::string& why)
{
    return note.file == file && note.element == element && note.why == why;
}

} // namespace

void noteConfig(const std::string& file, const std::string& element, const std::string& why,
    const std::string& instead, bool skipped) noexcept
{
    try {
        NoteList& list = noteList();
        std::lock_guard<std::mutex> lock(list.mutex);
        // Both readers of tools.json, and a second kxctrlInit, see the same faults.
        for (const auto& note : list.notes) {
            if (sameNote(note, file, element, why)) {
                return;
            }
        }
        if (list.notes.size() >= maxConfigNotes) {
            ++list.dropped;
            return;
        }
        list.notes.push_back(kxlog::api::ConfigNote{ file, element, why, instead, skipped });
    } catch (const std::exception&) {
        // Out of memory while describing a fault: the reader's own fallback still holds.
    }
}

std::vector<kxlog::api::ConfigNote> configNotes()
{
    NoteList& list = noteList();
    std::lock_guard<std::mutex> lock(list.mutex);
    return list.notes;
}

std::size_t droppedConfigNotes()
{
    NoteList& list = noteList();
    std::lock_guard<std::mutex> lock(list.mutex);
    return list.dropped;
}

void clearConfigNotes()
{
    NoteList& list = noteList();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.notes.clear();
    list.dropped = 0;
}

} // namespace kxcommon
