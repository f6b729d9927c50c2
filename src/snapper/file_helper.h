#pragma once

#include "common/spdlog_config.h"

#include <kxdiag/snapper.h>

#include <spdlog/details/file_helper.h>

#include <optional>
#include <string>

namespace kxsnapper {
namespace impl {

// The result of creating dir with its missing parents and checking that the
// process may write there.
enum class DirStatus { OK, NOT_CREATED, NOT_WRITABLE };

DirStatus prepareDir(const std::string& dir);

spdlog::file_event_handlers toFileEventHandlers(const FileHelperEventHandlers& handlers);

// The same handlers for a file that a child of fork may have to let go of:
// they record the open stream in *stream and none of them runs while *quiet is
// set. Both must outlive the file object.
spdlog::file_event_handlers toFileEventHandlers(
    const FileHelperEventHandlers& handlers, std::FILE** stream, const bool* quiet);

// In a child of fork, closes the file it inherited open (handlers made as
// above) without writing to it: its buffered bytes, if any, are the parent's
// to write, and a closing handler would write into the parent's file (the tail
// of a JSON array). The stream was flushed before fork, so dropping its buffer
// loses nothing.
void dropInherited(spdlog::details::file_helper& file, std::FILE*& stream, bool& quiet);

// What the variable named says of recording: "enable" (any case) is true,
// "disable" false; nothing for another value, an unset variable or no name.
std::optional<bool> recordSwitch(const std::string& variableName);

// Marks an output file as being opened or switched for its lifetime, so that
// calls from the file's own event handlers can tell; clears the mark however
// the open or close ends (they may throw).
class SwitchMark final {
public:
    explicit SwitchMark(bool& switching_arg) : switching(switching_arg) { switching = true; }
    ~SwitchMark() { switching = false; }
    SwitchMark(const SwitchMark&) = delete;
    SwitchMark& operator=(const SwitchMark&) = delete;

private:
    bool& switching;
};

} // namespace impl
} // namespace kxsnapper
