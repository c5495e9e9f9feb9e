#pragma once

#include <string>
#include <string_view>

/**
 * Replaces the file at path with data only once data is wholly written and
 * flushed: written to a temporary file beside it, then renamed over it. On
 * any failure the old file is left as it was and no temporary stays behind.
 * (QSaveFile in Qt 6.4 commits a file whose write failed half-way.)
 */
class AtomicFile final {
public:
    enum class Result { Ok, CannotCreate, WriteFailed };
    static Result write(const std::string& path, std::string_view data);
};
